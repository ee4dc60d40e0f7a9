#include "presets/IExtPresetMenuNew.h"

#include "framework/IPlugBase.h"
#include "graphics/IGraphics.h"
#include "graphics/IPopupMenu.h"
#include "presets/PresetFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int kMaxShownName = 255;
constexpr int kMaxTooltip = 79;
// The message box with "Yes" and "No", and the answer for "Yes".
constexpr int kYesNo = 4;
constexpr int kYes = 1;

IRECT FrameRect(int x, int y, const IBitmap& bitmap) {
  return IRECT(x, y, x + bitmap.FrameWidth(), y + bitmap.FrameHeight());
}

// Byte offsets at which the characters of text start (UTF-8 continuation bytes belong
// to the character before them).
std::vector<size_t> CharacterStarts(const char* text) {
  std::vector<size_t> starts;
  for (size_t i = 0; text[i]; ++i)
    if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  return starts;
}

// The first n characters of text.
std::string CharacterPrefix(const char* text, size_t n) {
  const std::vector<size_t> starts = CharacterStarts(text);
  if (starts.size() <= n)
    return text;
  return std::string(text, starts[n]);
}

} // namespace

IExtPresetMenuNew::IExtPresetMenuNew(IPlugBase* plug, int presetsX, int presetsY,
                                     IBitmap* presetsBitmap, int prevX, IRECTResize controlRect,
                                     IRECT nameRect, IText nameText, int prevY, IBitmap* prevBitmap,
                                     int nextX, int nextY, IBitmap* nextBitmap, int saveDefaultIdx,
                                     const char* startFolder, const char* fileExt, int maxNameLen,
                                     IPresetEntry* factoryDefault, int blendMethod)
    : IControl(plug, controlRect, DEFAULT_PARAM_IDX, IChannelBlend(blendMethod, 1.0f)),
      mPresetsBitmap(presetsBitmap ? *presetsBitmap : IBitmap()),
      mPrevBitmap(prevBitmap ? *prevBitmap : IBitmap()),
      mNextBitmap(nextBitmap ? *nextBitmap : IBitmap()),
      mPresetsRect(FrameRect(presetsX, presetsY, mPresetsBitmap)), mNameRect(nameRect),
      mPrevRect(FrameRect(prevX, prevY, mPrevBitmap)),
      mNextRect(FrameRect(nextX, nextY, mNextBitmap)), mSaveDefaultIdx(saveDefaultIdx),
      mStartFolder(startFolder ? startFolder : ""), mFileExt(fileExt ? fileExt : ""),
      mNameText(nameText), mMaxNameLen(maxNameLen), mFactoryDefault(factoryDefault) {
  // User item paths are start folder + name: the folder must end in "/".
  const int n = mStartFolder.GetLength();
  if (n > 0 && mStartFolder.Get()[n - 1] != '/')
    mStartFolder.Append("/");
  mDotExt.Set(".");
  mDotExt.Append(mFileExt.Get());
}

IExtPresetMenuNew::~IExtPresetMenuNew() = default;

// ----- drawing -----------------------------------------------------------------------

std::string IExtPresetMenuNew::OneLine(const char* name) {
  std::string line(name ? name : "");
  // A line break or tab in a name (a file's, a preset's) would draw over the next line.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  return line;
}

WDL_String IExtPresetMenuNew::ShortenName(const char* name, int maxLen) {
  if (!name)
    name = "";
  const std::vector<size_t> starts = CharacterStarts(name);
  const int count = static_cast<int>(starts.size());
  if (count < maxLen || maxLen < 7)
    return WDL_String(name);
  const int head = maxLen / 2 - 2;
  const int tail = maxLen - maxLen / 2 - 3;
  std::string shown(name, starts[head]);
  shown += " ... ";
  shown += name + starts[count - tail];
  return WDL_String(shown.c_str());
}

bool IExtPresetMenuNew::Draw(IGraphics* pGraphics) {
  pGraphics->DrawBitmap(&mPresetsBitmap, &mPresetsRect, mPresetsPressed ? 2 : 1, &mBlend);
  pGraphics->DrawBitmap(&mPrevBitmap, &mPrevRect, mPrevPressed ? 2 : 1, &mBlend);
  pGraphics->DrawBitmap(&mNextBitmap, &mNextRect, mNextPressed ? 2 : 1, &mBlend);

  WDL_String full;
  full.SetFormatted(kMaxShownName, "%s", mPlug ? mPlug->PresetName(mPlug->CurrentPresetIdx()) : "");
  mNameBuf = ShortenName(OneLine(full.Get()).c_str(), mMaxNameLen);
  pGraphics->DrawIText(&mNameText, mNameBuf.Get(), &mNameRect);
  SetTooltip(CharacterPrefix(full.Get(), kMaxTooltip).c_str());
  return true;
}

// ----- mouse -------------------------------------------------------------------------

void IExtPresetMenuNew::OnMouseDown(int x, int y, IMouseMod* /*pMod*/) {
  if (!mPlug)
    return;
  const IRECT presetsArea = mPresetsRect.Union(&mNameRect);
  if (presetsArea.Contains(x, y)) {
    mPresetsPressed = true;
    SetDirty(false);
    RunMenu();
    mPresetsPressed = false;
    SetDirty(false);
  }

  const int n = mPlug->PresetCount();
  if (mPrevRect.Contains(x, y) && !mPrevPressed) {
    if (n <= 1 || mFactoryIdx <= 0)
      return;
    const int target = mFactoryIdx >= n ? n - 1 : (mFactoryIdx >= 2 ? mFactoryIdx - 1 : 1);
    if (target != mFactoryIdx) {
      mPrevPressed = true;
      SetDirty(false);
      ApplyFactoryPreset(target);
    }
  }
  if (mNextRect.Contains(x, y) && !mNextPressed) {
    if (n <= 1)
      return;
    int target = 1;
    if (mFactoryIdx != -1) {
      target = std::min(mFactoryIdx + 1, n - 1);
      if (target <= 0)
        target = 1;
    }
    if (target != mFactoryIdx) {
      mNextPressed = true;
      SetDirty(false);
      ApplyFactoryPreset(target);
    }
  }
}

void IExtPresetMenuNew::OnMouseUp(int /*x*/, int /*y*/, IMouseMod* /*pMod*/) {
  mPrevPressed = false;
  mNextPressed = false;
  SetDirty(false);
}

// ----- the menu ----------------------------------------------------------------------

std::vector<std::string> IExtPresetMenuNew::ListUserPresets(const char* folder,
                                                            const char* dotExt) {
  std::vector<std::string> names;
  if (!folder || !folder[0])
    return names;
  dirent** entries = nullptr;
  const int n = ::scandir(folder, &entries, nullptr, alphasort);
  if (n < 0)
    return names;

  std::string dir(folder);
  if (dir.back() != '/')
    dir += '/';
  const size_t extLen = dotExt ? std::strlen(dotExt) : 0;
  for (int i = 0; i < n; ++i) {
    const char* file = entries[i]->d_name;
    const size_t fileLen = std::strlen(file);
    // An item loads <folder><item><dotExt>, so only names ending in dotExt can be items:
    // "a.tps~" or "a.tps.bak" would show as a second "a" or load "a.tps.tps".
    if (n >= 2 && static_cast<int>(names.size()) < kMaxUserPresets && fileLen > extLen &&
        std::strcmp(file + fileLen - extLen, dotExt ? dotExt : "") == 0) {
      // stat follows links: a link to a preset counts, a dangling link or a loop does not.
      struct stat st {};
      if (::stat((dir + file).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.emplace_back(file, fileLen - extLen);
    }
    std::free(entries[i]);
  }
  std::free(entries);
  return names;
}

void IExtPresetMenuNew::BuildFactoryMenu(IPopupMenu* menu) {
  for (int i = 1; i < mPlug->PresetCount(); ++i) {
    IPopupMenuItem* item = menu->AddItem(mPlug->PresetName(i));
    if (item && i == mFactoryIdx)
      item->SetChecked(true);
  }
}

void IExtPresetMenuNew::RunMenu() {
  IGraphics* g = GetGUI();
  if (!g)
    return;

  // The submenus are not owned by their items: they live here until the menu is done.
  IPopupMenu menu, factory, user;
  menu.AddItem("Load Preset...");
  menu.AddItem("Reset to Default");
  menu.AddSeparator();
  menu.AddItem("Save Preset...");
  menu.AddItem("Save as Default");
  menu.AddSeparator();
  BuildFactoryMenu(&factory);
  menu.AddItem("Factory", &factory);
  const std::vector<std::string> userNames = ListUserPresets(mStartFolder.Get(), mDotExt.Get());
  if (!userNames.empty()) {
    for (const std::string& name : userNames)
      user.AddItem(OneLine(name.c_str()).c_str()); // the item still loads the file's own name
    menu.AddSeparator();
    menu.AddItem("User", &user);
  }

  IRECT area = mRECT;
  IPopupMenu* chosen = g->CreateIPopupMenu(&menu, &area);
  if (!chosen)
    return;
  const int idx = chosen->GetChosenItemIdx();
  if (chosen == &menu) {
    switch (idx) {
    case kLoadItem:
      LoadWithDialog();
      break;
    case kResetItem:
      ResetToDefault();
      break;
    case kSaveItem:
      SaveWithDialog();
      break;
    case kSaveDefaultItem:
      SaveAsDefault();
      break;
    default:
      break;
    }
  } else if (chosen == &factory) {
    if (idx >= 0 && idx < factory.GetNItems())
      ApplyFactoryPreset(idx + 1);
  } else if (chosen == &user) {
    if (idx >= 0 && idx < static_cast<int>(userNames.size())) {
      const std::string path = std::string(mStartFolder.Get()) + userNames[idx] + mDotExt.Get();
      LoadFromPath(path.c_str());
    }
  }
}

// ----- actions -----------------------------------------------------------------------

void IExtPresetMenuNew::CopyPreset(const IPresetEntry* src, IPresetEntry* dst, bool copyName) {
  if (!src || !dst || src == dst)
    return;
  dst->mChunk.Clear();
  dst->mChunk.PutBytes(src->mChunk.GetBytes(), src->mChunk.Size());
  if (copyName && src->mName[0])
    dst->SetName(src->mName);
}

void IExtPresetMenuNew::CopyPreset(IPlugBase* plug, int src, int dst, bool copyName) {
  if (plug)
    CopyPreset(plug->Preset(src), plug->Preset(dst), copyName);
}

void IExtPresetMenuNew::RecallWorkingPreset() {
  // The recall keeps entry 0's name even where it would otherwise rename the entry.
  const WDL_String name(mPlug->PresetName(0));
  mPlug->RecallPreset(0, true);
  mPlug->RenamePreset(0, name.Get());
  mPlug->HostPresetChanged();
  mPlug->PushAllParamsToHost();
}

void IExtPresetMenuNew::ApplyFactoryPreset(int k) {
  if (k < 1 || k >= mPlug->PresetCount())
    return;
  CopyPreset(mPlug, k, 0, true);
  RecallWorkingPreset();
  mFactoryIdx = k;
}

void IExtPresetMenuNew::ResetToDefault() {
  // An unfilled factory default would wipe the working preset's values.
  if (!mFactoryDefault || !mFactoryDefault->mInitialized || mFactoryDefault->mChunk.Size() == 0)
    return;
  CopyPreset(mFactoryDefault, mPlug->Preset(0), true);
  RecallWorkingPreset();
  mFactoryIdx = -1;
}

void IExtPresetMenuNew::LoadWithDialog() {
  IGraphics* g = GetGUI();
  if (!g)
    return;
  WDL_String file, dir(mStartFolder);
  g->PromptForFile(&file, kFileOpen, &dir, mFileExt.Get());
  if (file.GetLength() > 0)
    LoadFromPath(file.Get());
}

void IExtPresetMenuNew::SaveWithDialog() {
  IGraphics* g = GetGUI();
  if (!g)
    return;
  WDL_String file, dir(mStartFolder);
  g->PromptForFile(&file, kFileSave, &dir, mFileExt.Get());
  if (file.GetLength() == 0)
    return;
  // The base name is what follows the last "/", so the file lands in the chosen folder;
  // the typed extension gives way to ".tps".
  const presets::PresetPath path = presets::SplitPath(file.Get());
  if (path.folder.GetLength() == 0 || !presets::IsUsableBaseName(path.base.Get()))
    return;
  // The typed name may differ from the file written ("vocal.xml" saves vocal.tps), so the
  // panel cannot have asked: a preset that is there already is replaced only when confirmed.
  const std::string target = std::string(path.folder.Get()) + path.base.Get() + presets::kExtension;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    const std::string question =
        "A preset named \"" + OneLine(path.base.Get()) + "\" exists already. Replace it?";
    if (g->ShowMessageBox(question.c_str(), "Save Preset", kYesNo) != kYes)
      return;
  }
  presets::SavePresetFileAs(mPlug, path.folder, path.base, path.base.Get());
  mFactoryIdx = -1;
}

void IExtPresetMenuNew::SaveAsDefault() {
  if (mSaveDefaultIdx < 0)
    return;
  // The plug-in answers this pseudo-parameter by writing its default file.
  mPlug->OnParamChange(mSaveDefaultIdx);
  mFactoryIdx = -1;
}

void IExtPresetMenuNew::LoadFromPath(const char* path) {
  if (!mPlug)
    return;
  const presets::PresetPath parts = presets::SplitPath(path);
  if (std::strcmp(parts.ext.Get(), presets::kExtension) != 0 || parts.folder.GetLength() == 0 ||
      parts.base.GetLength() == 0)
    return;

  // A refused file must not cost the edits made since the working preset was stored,
  // so it is checked before anything is recalled.
  IPresetEntry probe;
  if (!mPlug->LoadPresetFileToEntry(WDL_String(presets::kVendor), WDL_String(presets::kPluginName),
                                    WDL_String(presets::kVersion), &probe, parts.folder, parts.base,
                                    WDL_String(presets::kExtension), true))
    return;
  // Preset members the file does not name take the working preset's stored values.
  mPlug->RecallPreset(0, true);
  if (mPlug->CurrentPresetIdx() != 0)
    return; // the file would otherwise be stored into another entry
  WDL_String name;
  if (!presets::LoadPresetFileOrKeep(mPlug, parts.folder, parts.base, true, &name))
    return;
  mPlug->ModifyCurrentPreset(name.Get());
  // The host hears of the file's values as of any other preset's: otherwise its displays
  // and automation stay behind, and its next answer reverts the preset.
  RecallWorkingPreset();
  mFactoryIdx = -1;
}
