/*
 * Hosts one AAX plug-in on a headless window backend and works it as a user would: parameters by
 * name and text, presets and the About box by scripted clicks in the plug-in's own editor.
 * Construction runs in a fixed order: private folder, backend, bundle, instance, then the
 * parameter table that lookups and conversions use. Conversions move the live parameter object and
 * put it back, so nothing else may use that parameter meanwhile. Menu work queues the answer
 * first, clicks, then compares run counts to learn whether anything opened. Teardown closes the
 * editor first and removes the backend after the bundle.
 */
#include "tools/velomark/plugin.h"

#include "plugin/editor/Layout.h"
#include "tools/velomark/paramsymbols.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

constexpr const char* kBundleName = "Velomark.aaxplugin";

// stat follows links, so a link to a folder counts; a path that cannot be read counts as no
// folder.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // An executable directly under the root gives an empty folder, which still joins correctly with
  // a "/" after it.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? separator : "") + items[i];
  }
  return out;
}

// The host's own view that the editor opens in; it draws nothing itself.
HostViewDelegate gHostViewDelegate;

// Editor point inside the preset menu's button.
constexpr layout::Point kPresetButton = layout::kPresetsMenuButton.Inside();
constexpr layout::Point kHelpButton = layout::kHelpArea.Centre();

} // namespace

// The first source that answers wins: the option, the environment, folders near the executable,
// the installed layout. The option and the environment are returned unchecked, so a wrong path
// fails at loading instead of silently picking another bundle.
std::string ResolveBundlePath(const std::string& option) {
  if (!option.empty()) {
    return option;
  }
  if (const char* env = std::getenv("VELOMARK_BUNDLE"); env && *env) {
    return env;
  }
  std::string folder = ExecutableFolder();
  // Looks beside the executable and in up to two folders above it: from /w/build/tools these are
  // /w/build/tools, /w/build and /w. The root itself is not searched.
  for (int up = 0; up < 3; ++up) {
    std::string candidate = folder + "/" + kBundleName;
    if (IsDirectory(candidate)) {
      return candidate;
    }
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) {
      break;
    }
    folder.resize(slash);
  }
  // Installed: bin/velomark and lib/velomark/Velomark.aaxplugin.
  const std::string exe = ExecutableFolder();
  // An executable in /usr/bin looks in /usr/lib/velomark.
  std::string installed =
      exe.substr(0, exe.rfind('/')) + "/lib/velomark/" + std::string(kBundleName);
  if (IsDirectory(installed)) {
    return installed;
  }
  // Nothing was found; the path beside the executable is still returned so that the load error can
  // name a concrete place.
  return ExecutableFolder() + "/" + kBundleName;
}

namespace {

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  char cwd[PATH_MAX];
  // Only the working folder is put in front; ".." and links stay as written. If the working folder
  // cannot be read, the path stays relative.
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// "NUMBER UNIT" with the unit spelled as the parameter's own display spells it ("-20 dB" for
// a parameter shown in "db"), so a unit is taken in any case; anything else as it is.
std::string WithParamsUnit(const ParamInfo& param, const std::string& value) {
  auto unitOf = [](const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // Text that does not start with a number has no unit; otherwise the unit is all that follows
    // the number, trimmed.
    return end == text.c_str() ? std::string() : Trim(end);
  };
  const std::string unit = unitOf(value), own = unitOf(param.defaultText);
  // Only a difference in case is repaired. A different unit is left for the plug-in to read or
  // refuse.
  if (unit.empty() || own.empty() || unit == own || Lower(unit) != Lower(own)) {
    return value;
  }
  // Cuts the unit off the end, so the value must come without trailing blanks, as SetValue passes
  // it: "-20 dB" keeps "-20 " and gains "db".
  return value.substr(0, value.size() - unit.size()) + own;
}

} // namespace

// The plug-in's rule: $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string UserDefaultFile() {
  // A relative XDG_DATA_HOME is passed over in favour of HOME. With no absolute folder in either,
  // the result is empty.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string support;
  if (xdg && xdg[0] == '/') {
    support = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    support = std::string(home) + "/.local/share";
  } else {
    return "";
  }
  while (support.size() > 1 && support.back() == '/') {
    support.pop_back();
  }
  // The root becomes an empty prefix so that the path does not begin with two slashes.
  return (support == "/" ? "" : support) + "/Velomark/AAX/default.tps";
}

namespace {
// Where a private support folder goes: a folder in memory where there is one, since the
// plug-in saves its files durably and a flush to disk is wasted on a folder that goes
// with the command.
std::string PrivateFolderParent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  for (const char* folder : {runtime, "/dev/shm"}) {
    // Making an entry in a folder needs both write and search permission on it. An unset runtime
    // folder is a null pointer and is skipped.
    if (folder && folder[0] == '/' && access(folder, W_OK | X_OK) == 0) {
      return folder;
    }
  }
  return "/tmp";
}
} // namespace

Plugin::Plugin(const std::string& bundlePath, int channels, double sampleRate,
               const SupportFolder& support) {
  std::optional<std::string> privateXdg;
  if (support.isPrivate) {
    std::string pattern = PrivateFolderParent() + "/velomark-support-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) {
      throw CliError{std::string("cannot make a private folder: ") + std::strerror(errno)};
    }
    // Stored at once: if a later step of this constructor throws, ~Plugin does not run, but this
    // member's own destructor does and removes the folder.
    mPrivateFolder.path = pattern;
    // The same path below the data folder as in UserDefaultFile, so the plug-in finds the copy as
    // its default.
    const std::string api = mPrivateFolder.path + "/Velomark/AAX";
    mkdir((mPrivateFolder.path + "/Velomark").c_str(), 0700);
    mkdir(api.c_str(), 0700);
    // A copy, not a link: the plug-in may save over its default, and the user's file is
    // only read.
    if (!support.defaultFile.empty()) {
      std::error_code error;
      std::filesystem::copy_file(support.defaultFile, api + "/default.tps", error);
      if (error) {
        throw CliError{"cannot read preset file " + support.defaultFile + ": " + error.message()};
      }
    }
    privateXdg = mPrivateFolder.path;
  }
  // A backend of our own that we can tick and script; the bundle's editor binds to it.
  auto backend = std::make_unique<ak::HeadlessBackend>();
  // Drawing stays off until DrawEditor needs a picture.
  backend->SetDrawing(false);
  // Install takes ownership, so the plain pointer is taken before the move. It is good until the
  // destructor installs null.
  mBackend = backend.get();
  ak::Install(std::move(backend));

  std::string error;
  mBundle = aaxhost::Bundle::Load(bundlePath, &error);
  if (!mBundle) {
    throw CliError{"cannot load the plug-in: " + error};
  }
  if (mBundle->Description().effects.empty()) {
    throw CliError{"the bundle " + bundlePath + " declares no effect"};
  }
  // Only the first effect is considered, and a type must have the wanted count on both sides: for
  // 2 channels a mono-to-stereo type is passed over.
  const auto& types = mBundle->Description().effects[0].types;
  std::optional<size_t> typeIndex;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].InputChannels() == channels && types[i].OutputChannels() == channels) {
      typeIndex = i;
      break;
    }
  }
  if (!typeIndex) {
    throw CliError{"the plug-in has no " + std::to_string(channels) + "-channel type"};
  }
  aaxhost::InstanceOptions options;
  options.typeIndex = *typeIndex;
  options.sampleRate = sampleRate;
  {
    // The plug-in finds its folders while it is constructed, once.
    const char* userXdg = std::getenv("XDG_DATA_HOME");
    // A copy is needed because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved =
        userXdg ? std::optional<std::string>(userXdg) : std::nullopt;
    if (privateXdg) {
      // The environment belongs to the whole process, so the change lasts only for the instance's
      // creation, and no other thread should touch the environment meanwhile.
      setenv("XDG_DATA_HOME", privateXdg->c_str(), 1);
    }
    mInstance = mBundle->CreateInstance(options, &error);
    // Restored before the result is checked, so a failed creation leaves the variable as it was,
    // including unset when it was unset.
    if (privateXdg && saved) {
      setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else if (privateXdg) {
      unsetenv("XDG_DATA_HOME");
    }
  }
  if (!mInstance) {
    throw CliError{"cannot create a plug-in instance: " + error};
  }
  CollectParams();
}

// The order matters: the editor needs the instance and the backend, the instance runs code from
// the bundle, and the bundle's editor is bound to the backend. The private folder is a member and
// goes after this body, when the plug-in no longer uses it.
Plugin::~Plugin() {
  CloseEditor();
  mInstance.reset();
  mBundle.reset();
  ak::Install(nullptr);
}

Plugin::OwnedFolder::~OwnedFolder() {
  if (!path.empty()) {
    // A destructor must not throw, so removal errors are dropped. An empty path means that no
    // private folder was made.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

// Empty when the plug-in was given the user's own support folder.
std::string Plugin::PrivateDefaultFile() const {
  return mPrivateFolder.path.empty() ? "" : mPrivateFolder.path + "/Velomark/AAX/default.tps";
}

// Fills mParams once, at construction. Each parameter is moved through its ends, its steps and its
// default to record what it shows there, then put back. Parameters that cannot be fetched are
// skipped, so a position in mParams need not be the plug-in's index.
void Plugin::CollectParams() {
  AAX_IEffectParameters* effect = mInstance->Effect();
  int32_t count = 0;
  effect->GetNumberOfParameters(&count);
  for (int32_t i = 0; i < count; ++i) {
    AAX_CString id;
    if (effect->GetParameterIDFromIndex(i, &id) != AAX_SUCCESS) {
      continue;
    }
    AAX_IParameter* p = effect->GetParameter(id.c_str());
    if (!p) {
      continue;
    }
    ParamInfo info;
    info.id = id;
    info.name = p->Name();
    info.steps = p->GetNumberOfSteps();
    info.discrete = p->GetType() == AAX_eParameterType_Discrete;
    const double current = p->GetNormalizedValue();
    // Leaves the parameter at the probed position; the caller restores it. The typed getters are
    // tried in turn, and the first that accepts the parameter's type supplies the number, with a
    // boolean as 1 or 0.
    auto realAt = [&](double normalized) {
      p->UpdateNormalizedValue(normalized);
      double d = 0.0;
      int32_t n = 0;
      bool b = false;
      if (p->GetValueAsDouble(&d)) {
        return d;
      }
      if (p->GetValueAsInt32(&n)) {
        return static_cast<double>(n);
      }
      return p->GetValueAsBool(&b) && b ? 1.0 : 0.0;
    };
    info.minValue = realAt(0.0);
    info.maxValue = realAt(1.0);
    // Two steps at least, as the division below is by steps - 1: three steps are read at 0, 0.5
    // and 1.
    if (info.discrete && info.steps >= 2) {
      for (uint32_t k = 0; k < info.steps; ++k) {
        p->UpdateNormalizedValue(static_cast<double>(k) / (info.steps - 1));
        AAX_CString text;
        p->GetValueString(-1, &text);
        info.texts.push_back(text);
      }
    }
    // Must come right before the text is read: it leaves the parameter at its default, which is
    // what defaultText then describes.
    info.defaultValue = realAt(p->GetNormalizedDefaultValue());
    AAX_CString text;
    p->GetValueString(-1, &text);
    info.defaultText = text;
    p->UpdateNormalizedValue(current);
    mParams.push_back(std::move(info));
  }
}

// The chunks are joined without ids or lengths, so the result suits comparing two states, not
// restoring one; Chunks() keeps them apart. A chunk that cannot be read is left out.
std::vector<char> Plugin::State() {
  std::vector<char> state;
  for (const AAX_CTypeID id : mInstance->ChunkIDs()) {
    std::vector<char> chunk;
    if (mInstance->GetChunk(id, &chunk) == AAX_SUCCESS) {
      state.insert(state.end(), chunk.begin(), chunk.end());
    }
  }
  return state;
}

std::vector<std::pair<AAX_CTypeID, std::vector<char>>> Plugin::Chunks() {
  std::vector<std::pair<AAX_CTypeID, std::vector<char>>> chunks;
  for (const AAX_CTypeID id : mInstance->ChunkIDs()) {
    std::vector<char> chunk;
    if (mInstance->GetChunk(id, &chunk) == AAX_SUCCESS) {
      chunks.emplace_back(id, std::move(chunk));
    }
  }
  return chunks;
}

// An exact name wins over looser spellings, so names that differ only in case stay reachable. The
// pointer is into mParams, which does not change after construction. Null means no match.
const ParamInfo* Plugin::Find(const std::string& name) const {
  for (const ParamInfo& p : mParams) {
    if (p.name == name) {
      return &p;
    }
  }
  // A script's spellings: the name in any case, or the parameter's port symbol.
  const std::string symbolOf = ParamNameOfSymbol(name);
  for (const ParamInfo& p : mParams) {
    if (Lower(p.name) == Lower(name) || p.name == symbolOf) {
      return &p;
    }
  }
  return nullptr;
}

// Asks the plug-in itself what the position means, so any curve between the ends is honoured. The
// parameter is moved for the question and put back.
double Plugin::RealFromNormalized(const ParamInfo& param, double normalized) const {
  AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
  const double current = p->GetNormalizedValue();
  p->UpdateNormalizedValue(normalized);
  double d = 0.0;
  int32_t n = 0;
  bool b = false;
  double real = p->GetValueAsDouble(&d)  ? d
                : p->GetValueAsInt32(&n) ? n
                                         : (p->GetValueAsBool(&b) && b ? 1.0 : 0.0);
  p->UpdateNormalizedValue(current);
  return real;
}

double Plugin::NormalizedFromReal(const ParamInfo& param, double real) const {
  if (param.discrete) {
    // Discrete values are spread evenly: with a range of 0 to 4, 3 becomes 0.75. A range without
    // width gives 0 instead of dividing by zero.
    const double span = param.maxValue - param.minValue;
    return span > 0 ? std::clamp((std::round(real) - param.minValue) / span, 0.0, 1.0) : 0.0;
  }
  AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
  char text[64];
  // Continuous values go through the plug-in's own text reader, which knows its curve. Seventeen
  // significant digits carry a double without loss.
  std::snprintf(text, sizeof text, "%.17g", real);
  double normalized = 0.0;
  if (!p->GetNormalizedValueFromString(text, &normalized)) {
    throw CliError{"the plug-in cannot read the value " + std::string(text) + " of \"" +
                   param.name + "\""};
  }
  return normalized;
}

std::string Plugin::TextAt(const ParamInfo& param, double normalized) const {
  AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
  const double current = p->GetNormalizedValue();
  p->UpdateNormalizedValue(normalized);
  AAX_CString text;
  p->GetValueString(-1, &text);
  p->UpdateNormalizedValue(current);
  return text;
}

// The position comes from the instance and is converted by moving the parameter object, while
// Text() reads that object where it stands.
double Plugin::Value(const ParamInfo& param) const {
  double normalized = 0.0;
  mInstance->GetParameter(param.id.c_str(), &normalized);
  return RealFromNormalized(param, normalized);
}

std::string Plugin::Text(const ParamInfo& param) const {
  AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
  AAX_CString text;
  p->GetValueString(-1, &text);
  return text;
}

void Plugin::Set(const std::string& assignment) {
  // Split at the first "=", so the value may contain more of them. The name is taken as typed,
  // blanks included.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    throw CliError{"--set \"" + assignment + "\": expected NAME=VALUE", 2};
  }
  const std::string name = assignment.substr(0, eq);
  const ParamInfo* param = Find(name);
  if (!param) {
    std::vector<std::string> names;
    for (const ParamInfo& p : mParams) {
      names.push_back("\"" + p.name + "\"");
    }
    throw CliError{"unknown parameter \"" + name + "\"; the parameters are " + Join(names, ", ") +
                       " (or their LV2 symbols: velomark info lists both)",
                   2};
  }
  SetValue(*param, assignment.substr(eq + 1));
}

// Reads the value as a discrete label, then as a plain number, then as text with a unit. Each
// refusal throws before SetParameter is reached, so a bad value leaves the parameter unchanged.
void Plugin::SetValue(const ParamInfo& param, const std::string& rawValue) {
  const std::string value = WithParamsUnit(param, Trim(rawValue));
  double normalized = 0.0;
  bool found = false;
  if (param.discrete) {
    // Labels come before numbers, so a label that looks like a number is matched as a label. The
    // third of four labels becomes 2/3.
    for (size_t k = 0; k < param.texts.size() && !found; ++k) {
      if (Lower(param.texts[k]) == Lower(value)) {
        normalized = param.texts.size() > 1
                         ? static_cast<double>(k) / static_cast<double>(param.texts.size() - 1)
                         : 0;
        found = true;
      }
    }
  }
  if (!found) {
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an old ERANGE would spoil the test
    // below.
    errno = 0;
    const double number = std::strtod(value.c_str(), &end);
    const bool isNumber =
        !value.empty() && end && Trim(end).empty() && errno != ERANGE && std::isfinite(number);
    // A continuous value may carry its unit ("10 ms"); the plug-in's display reads it.
    AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
    double fromText = 0.0;
    // A parameter may run downwards, with its larger value at position 0, so the ends are put in
    // order first.
    const double lo = std::min(param.minValue, param.maxValue);
    const double hi = std::max(param.minValue, param.maxValue);
    auto outside = [&] {
      char range[128];
      std::snprintf(range, sizeof range, "%g to %g", lo, hi);
      return CliError{"value \"" + value + "\" for \"" + param.name + "\" is outside " + range +
                          (param.discrete ? " (or not a whole number)" : ""),
                      2};
    };
    if (isNumber) {
      // Checked before converting, as the conversion may clamp and hide a value that is out of
      // range.
      if (number < lo || number > hi || (param.discrete && number != std::round(number))) {
        throw outside();
      }
      normalized = NormalizedFromReal(param, number);
    } else if (!param.discrete && p->GetNormalizedValueFromString(value, &fromText)) {
      // With a unit the plug-in reads the text and clamps it: the same range rule as for
      // a plain number. A number that reads as another scale ("1.5 kHz") is not clamped.
      const double leading = std::strtod(value.c_str(), nullptr);
      const double real = RealFromNormalized(param, fromText);
      // With a range of 1 to 100, "150 ms" reads as 100, sits on the limit and leads with 150, so
      // it is refused; "100 ms" passes. With 20 to 20000, "20 kHz" also sits on the limit, but its
      // leading 20 is inside the range, so it passes.
      const bool clamped = real == lo || real == hi;
      if (clamped && (leading < lo || leading > hi)) {
        throw outside();
      }
      normalized = fromText;
    } else if (param.discrete) {
      throw CliError{"\"" + value + "\" is not a value of \"" + param.name + "\"; its values are " +
                         Join(param.texts, ", "),
                     2};
    } else {
      throw CliError{"value \"" + value + "\" for \"" + param.name + "\" is not a number", 2};
    }
  }
  mInstance->SetParameter(param.id.c_str(), normalized);
  // An open editor does not learn of the change from SetParameter here; it is told separately, by
  // parameter id.
  if (aaxhost::Editor* editor = mInstance->GetEditor()) {
    editor->ParameterUpdated(param.id.c_str());
  }
  mInstance->Idle();
}

// ---- editor ----

ak::View* OpenEditorInWindow(ak::Backend& backend, aaxhost::Editor& editor,
                             HostViewDelegate& delegate) {
  // The window is made to the editor's own size, so the size is asked for before opening. On
  // success the caller gets the window and must destroy it; on failure it is destroyed here.
  AAX_Point size;
  editor.GetViewSize(&size);
  if (size.horz <= 0 || size.vert <= 0) {
    throw CliError{"the editor reports no size"};
  }
  ak::View* hostView = backend.CreateView(nullptr, static_cast<int>(size.horz),
                                          static_cast<int>(size.vert), &delegate);
  if (!hostView) {
    throw CliError{"cannot open a window for the editor"};
  }
  if (const AAX_Result result = editor.Open(hostView->NativeHandle()); result != AAX_SUCCESS) {
    hostView->Destroy();
    throw CliError{"cannot open the editor (result " + std::to_string(result) + ")"};
  }
  return hostView;
}

// Does nothing when the editor is already open, so the methods that need it simply call this
// first.
void Plugin::OpenEditor() {
  if (mEditorView) {
    return;
  }
  std::string error;
  aaxhost::Editor* editor = mInstance->CreateEditor(&error);
  if (!editor) {
    throw CliError{"cannot open the editor: " + error};
  }
  mHostView = OpenEditorInWindow(*mBackend, *editor, gHostViewDelegate);
  mEditorWidth = mHostView->Width();
  mEditorHeight = mHostView->Height();
  ak::View* view = mBackend->LastView();
  // The editor's view must be a new one, lying directly in the host view. Otherwise clicks and
  // pictures would go to the wrong view or to none.
  if (!view || view == mHostView || mBackend->ParentOf(view) != mHostView->NativeHandle()) {
    // Closing first clears mHostView and the instance's editor, so a later OpenEditor starts
    // afresh.
    CloseEditor();
    throw CliError{"the plug-in's editor did not open a view in the command's window system"};
  }
  mEditorView = view;
  mBackend->Display();
}

void Plugin::CloseEditor() {
  if (!mInstance) {
    return;
  }
  // The plug-in's editor goes before the host view that contains it. That view may already be
  // gone, hence the IsLive test before destroying it.
  mInstance->DestroyEditor();
  mEditorView = nullptr;
  if (mHostView) {
    if (mBackend->IsLive(mHostView)) {
      mHostView->Destroy();
    }
    mHostView = nullptr;
  }
}

void Plugin::ClickEditor(int x, int y) {
  // Callers count y down from the top, the view counts it up from the bottom. Both axes are
  // shifted 2.5 inwards: in an editor 400 high, (20, 10) becomes (22.5, 387.5). HoverEditor must
  // use the same mapping.
  mBackend->Click(mEditorView, static_cast<float>(x) + 2.5f,
                  static_cast<float>(mEditorHeight - 3 - y) + 0.5f);
  mInstance->Idle();
}

void Plugin::HoverEditor(int x, int y) {
  mBackend->MouseMoved(mEditorView, static_cast<float>(x) + 2.5f,
                       static_cast<float>(mEditorHeight - 3 - y) + 0.5f);
}

// Needs an open editor, or it throws. Drawing stays switched on afterwards. The returned frame
// belongs to the backend and is gone at the next Tick, which clears the frames, so use or copy it
// before then.
const ak::HeadlessBackend::Frame& Plugin::DrawEditor() {
  SetDrawing(true);
  Tick(1);
  ak::View* view = EditorView();
  if (view) {
    // The whole view is marked, so the picture is complete and not just the part that changed
    // last.
    view->SetNeedsDisplayInRect(0, 0, static_cast<float>(view->Width()),
                                static_cast<float>(view->Height()));
    Backend().Display();
  }
  const ak::HeadlessBackend::Frame* frame = nullptr;
  for (const auto& f : Backend().Frames()) {
    if (view && f.view == view) {
      // No break: the last frame of this view is wanted, not the first.
      frame = &f;
    }
  }
  if (!frame) {
    throw CliError{"the plug-in's editor presented no picture"};
  }
  return *frame;
}

void Plugin::Tick(int n) {
  for (int i = 0; i < n; ++i) {
    // Each tick may present a whole editor picture; keep only the latest ones.
    mBackend->ClearFrames();
    mBackend->Tick(1);
    mInstance->Idle();
  }
}

// ---- presets ----

const ak::HeadlessBackend::ShownMenu& Plugin::OpenPresetMenuDismissed() {
  OpenEditor();
  const size_t before = mBackend->MenuRuns().size();
  mBackend->ScriptMenuDismiss();
  ClickEditor(kPresetButton.x, kPresetButton.y);
  if (mBackend->MenuRuns().size() == before) {
    throw CliError{"the plug-in's editor shows no preset menu"};
  }
  return mBackend->MenuRuns().back().menu;
}

namespace {
// The index counts separators, as the scripted choice expects, and the title must match exactly.
// -1 means not found.
int ItemIndex(const ak::HeadlessBackend::ShownMenu& menu, const std::string& title) {
  for (size_t i = 0; i < menu.items.size(); ++i) {
    if (!menu.items[i].separator && menu.items[i].title == title) {
      return static_cast<int>(i);
    }
  }
  return -1;
}
} // namespace

std::vector<std::string> Plugin::FactoryPresets() {
  const auto& menu = OpenPresetMenuDismissed();
  std::vector<std::string> names;
  // A menu without a "Factory" submenu gives an empty list, not an error.
  const int factory = ItemIndex(menu, "Factory");
  if (factory >= 0 && menu.items[static_cast<size_t>(factory)].submenu) {
    for (const auto& item : menu.items[static_cast<size_t>(factory)].submenu->items) {
      if (!item.separator) {
        names.push_back(item.title);
      }
    }
  }
  return names;
}

void Plugin::ChoosePresetMenuItem(const std::string& title) {
  // The menu is opened twice: once dismissed, to find the item's position, and once to choose it.
  // This relies on both openings showing the same items.
  const int index = ItemIndex(OpenPresetMenuDismissed(), title);
  if (index < 0) {
    throw CliError{"the plug-in's preset menu has no \"" + title + "\""};
  }
  mBackend->ScriptMenuChoice({}, index);
  ClickEditor(kPresetButton.x, kPresetButton.y);
}

void Plugin::ResetToDefault() {
  ChoosePresetMenuItem("Reset to Default");
}

// Judged by spelling alone, without looking at the disk: "a/b" and "x.tps" are files, "x.TPS" is a
// name.
bool Plugin::NamesAFile(const std::string& nameOrFile) {
  const std::string ext = ".tps";
  return nameOrFile.find('/') != std::string::npos ||
         (nameOrFile.size() >= ext.size() &&
          nameOrFile.compare(nameOrFile.size() - ext.size(), ext.size(), ext) == 0);
}

PresetRef Plugin::ApplyPreset(const std::string& nameOrFile) {
  PresetRef ref = ResolvePreset(
      NamesAFile(nameOrFile) ? std::vector<std::string>{} : FactoryPresets(), nameOrFile);
  if (ref.kind == PresetRef::Kind::Factory) {
    ApplyFactoryPreset(ref.name);
  } else {
    LoadPresetFile(ref.path);
  }
  return ref;
}

void Plugin::LoadPresetFile(const std::string& path) {
  // Counted before the click; an unchanged count afterwards means that no panel was asked for. It
  // says nothing about what the plug-in made of the file.
  const size_t panels = mBackend->PanelRuns().size();
  // The path as a user would pick it in the panel: absolute, links not resolved, so the
  // plug-in judges the name it is given.
  mBackend->ScriptPanelChoice(AbsolutePath(path));
  // The panel's answer is already queued, since the panel runs while this item is being chosen.
  ChoosePresetMenuItem("Load Preset...");
  if (mBackend->PanelRuns().size() == panels) {
    throw CliError{"the plug-in's preset menu did not ask for a file"};
  }
}

void Plugin::SaveAsDefault() {
  ChoosePresetMenuItem("Save as Default");
}

void Plugin::ApplyFactoryPreset(const std::string& name) {
  const std::vector<std::string> names = FactoryPresets();
  auto it = std::find(names.begin(), names.end(), name);
  // Case is ignored only when no name matches exactly.
  if (it == names.end()) {
    it = std::find_if(names.begin(), names.end(),
                      [&](const std::string& n) { return Lower(n) == Lower(name); });
  }
  if (it == names.end()) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& n : names) {
      quoted.push_back("\"" + n + "\"");
    }
    throw CliError{"unknown preset \"" + name + "\"; the factory presets are " +
                   Join(quoted, ", ") + " (a preset file is named with a \"/\" or \".tps\")"};
  }
  // FactoryPresets has just opened the menu, so its record is still the latest. A name was found,
  // so the "Factory" submenu exists.
  const auto& menu = mBackend->MenuRuns().back().menu;
  const int factory = ItemIndex(menu, "Factory");
  // Submenu positions count separators too.
  const auto& items = menu.items[static_cast<size_t>(factory)].submenu->items;
  int position = -1;
  // With the items A, separator, B, the position of B is 2, although it is the second name.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].separator && items[i].title == *it) {
      position = static_cast<int>(i);
      break;
    }
  }
  // The first argument is the path of submenus to enter, the second the position within the last
  // of them.
  mBackend->ScriptMenuChoice({factory}, position);
  ClickEditor(kPresetButton.x, kPresetButton.y);
}

std::string Plugin::AboutText() {
  OpenEditor();
  const size_t menus = mBackend->MenuRuns().size();
  const size_t alerts = mBackend->AlertRuns().size();
  mBackend->ScriptMenuDismiss();
  ClickEditor(kHelpButton.x, kHelpButton.y);
  if (mBackend->MenuRuns().size() == menus) {
    throw CliError{"the plug-in's editor shows no help menu"};
  }
  const int about = ItemIndex(mBackend->MenuRuns().back().menu, "About ...");
  if (about < 0) {
    throw CliError{"the plug-in's help menu has no \"About ...\""};
  }
  // The menu choice and the box's button are both queued before the click, because the box appears
  // while the menu item is being handled.
  mBackend->ScriptMenuChoice({}, about);
  mBackend->ScriptAlertButton(0);
  ClickEditor(kHelpButton.x, kHelpButton.y);
  if (mBackend->AlertRuns().size() == alerts) {
    throw CliError{"the plug-in's \"About ...\" showed no box"};
  }
  return mBackend->AlertRuns().back().text;
}

// The name must match exactly; a parameter without a control in the layout gives nullopt. The
// point comes from Inside(), like that of the preset button, so it is in the coordinates
// ClickEditor takes.
std::optional<std::pair<int, int>> ControlPoint(const std::string& paramName) {
  for (const layout::Placement* control : layout::kParameterControls) {
    if (paramName == ParamName(control->param)) {
      const layout::Point inside = control->Inside();
      return std::pair{inside.x, inside.y};
    }
  }
  return std::nullopt;
}

} // namespace velomark
