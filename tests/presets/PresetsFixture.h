// Shared set-up of the preset suites: a temporary application-support folder (through
// XDG_DATA_HOME), a plug-in assembled the way the product's plug-in is (the 21 real
// parameters, the preset store, a few factory presets, the preset control at its
// editor position) and a scripted editor that also records submenus.
#pragma once

#include "common/Version.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/IPlugBase.h"
#include "graphics/IPopupMenu.h"
#include "plugin/params/Parameters.h"
#include "presets/IExtPresetMenuNew.h"
#include "presets/IPlugPathes.h"
#include "presets/IPlugPresetmanager.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestGraphics.h"

namespace presets_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/velomark_presets_XXXXXX";
    // mkdtemp replaces the six X characters in place and creates the folder, so the template must
    // be a writable array and not a pointer to a literal.
    mPath = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing. An exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(mPath, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return mPath; }
  // Plain joining with one slash, so a trailing slash in rel is kept; UserFolder and ApiFolder
  // below depend on that.
  std::string operator/(const std::string& rel) const { return mPath + "/" + rel; }

private:
  std::string mPath;
};

using ScopedEnv = testsupport::ScopedEnv;

// Replaces an existing file, and binary mode keeps line ends as given. The stream creates no
// folders, so the parent folder must already exist.
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A preset document naming the given parameters; vendor and plug-in name can be foreign.
inline std::string PresetXml(const std::string& presetName,
                             const std::vector<std::pair<std::string, double>>& params,
                             const std::string& vendor = "Kelvarsoft",
                             const std::string& plugin = "Velomark",
                             const std::string& extra = "") {
  // Names, vendor and extra go in as they are, without XML escaping, so a caller has to pass text
  // that is already valid at that place.
  std::string s = "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">\n";
  s += "<PluginVendor>" + vendor + "</PluginVendor>\n<PluginName>" + plugin + "</PluginName>\n";
  s += "<PluginVersion>1.2.9</PluginVersion>\n<Preset name=\"" + presetName + "\"><Parameter>\n";
  // std::to_string writes six decimals, so 0.5 becomes 0.500000 and finer digits are lost before
  // the document is read back.
  for (const auto& [name, v] : params)
    s += "<Param name=\"" + name + "\" val=\"" + std::to_string(v) + "\"/>\n";
  // extra lands after the Param elements but still inside Parameter, which lets a test add further
  // elements there.
  s += extra + "</Parameter></Preset></PresetXMLTree>\n";
  return s;
}

// The factory presets of the test plug-in: four rows of the product's table, values for
// parameters 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18.
inline constexpr int kPresetMembers[14] = {2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
// v follows the order of kPresetMembers, not the parameter index: v[2] belongs to parameter 4, so
// Bass Slow sets parameter 4 to 5000.
struct FactoryRow {
  const char* name;
  double v[14];
};
inline const FactoryRow kFactoryRows[] = {
    {"Vocal Ride Slow", {0, 100, 2500, 0, -30, 1, -6, 6, 0, 0, 5, 300, 3400, 0}},
    {"Vocal Ride Fast", {0, 1, 2500, 0, -30, 1, -6, 6, 0, 0, 5, 300, 3400, 0}},
    {"Bass Slow", {0, 10, 5000, 0, -30, 1, -12, 12, 0, 1, 6, 100, 750, 0}},
    {"Gain Stage", {1, 3000, 3000, 0, -72, 1, -12, 12, 0, 0, 0, 100, 750, 0}},
};
// Must equal the number of rows above, because MakePresets appends one preset per row and returns
// this constant.
inline constexpr int kNumFactory = 4;

// Records the submenus of every menu shown (by their item's text) before answering.
class PresetGraphics : public TestGraphics {
public:
  // Parallel lists: checked[i] belongs to texts[i].
  struct Items {
    std::vector<std::string> texts;
    std::vector<bool> checked;
  };
  using TestGraphics::TestGraphics;

  // Copies the texts and check marks out of the menu first, then leaves the answer to
  // TestGraphics. Tests can therefore inspect a menu after it has closed.
  IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, IRECT* area) override {
    std::map<std::string, Items> subs;
    for (int i = 0; i < menu->GetNItems(); ++i) {
      const IPopupMenuItem* item = menu->GetItem(i);
      if (IPopupMenu* sub = item->GetSubmenu()) {
        // Keyed by the parent item's text, so two submenus with the same title would end up in one
        // record.
        Items& rec = subs[item->GetText()];
        for (int j = 0; j < sub->GetNItems(); ++j) {
          rec.texts.push_back(sub->GetItemText(j));
          rec.checked.push_back(sub->GetItem(j)->GetChecked());
        }
      }
    }
    // Pushed even when the menu had no submenus, so back() always describes the menu shown last.
    mSubmenus.push_back(subs);
    return TestGraphics::CreateIPopupMenu(menu, area);
  }

  std::vector<std::map<std::string, Items>> mSubmenus;
};

// The plug-in side, assembled in the product's construction order.
class PresetPlug : public IPlugBase, public IPlugPathes, public IPlugPresetmanager {
public:
  static constexpr int kSaveDefaultIdx = 24;

  // The order matters: the path folders must be set up before the preset manager receives them,
  // and the bitmaps and mFactoryDefault must exist before the menu control takes their addresses.
  // MakeFactoryDefault and MakePresets are virtual, but during construction the versions of this
  // class run, not those of a class derived from it.
  PresetPlug()
      : IPlugBase(kNumParams, "2-1 3-2", 1, "Velomark", "", "Kelvarsoft", kVelomarkVersion,
                  0x564D524B, 0x4B4C5646, 0, false, false, false, kApiAAX) {
    DefineVelomarkParameters(mParams, ParameterDefaults());
    mGui = new PresetGraphics(this, 626, 504, VELOMARK_IMAGE_DIR);
    AttachEditor(mGui);
    IPlugPathes::Init(this);
    IPlugPresetmanager::Init(this, IPlugPathes::mUserFolder, IPlugPathes::mApiFolder);
    ApplyPresetMembership(mParams);
    LoadDefault(true);
    MakeFactoryDefault(&mFactoryDefault);
    mFactoryPresetCount = MakePresets();

    IBitmap presets = mGui->LoadIBitmap(121, "resources/img/button_presets.png", 2);
    IBitmap prev = mGui->LoadIBitmap(122, "resources/img/button_previous.png", 2);
    IBitmap next = mGui->LoadIBitmap(123, "resources/img/button_next.png", 2);
    const IColor grey(255, 129, 129, 129);
    IText style(16, &grey, "Verdana", kStyleNormal, kAlignCenter, 0, kQualityClearType);
    // The click helpers below use fixed points just inside the positions 198, 410 and 438 given
    // here. Moving a button means changing them too.
    mMenu = new IExtPresetMenuNew(this, 198, 14, &presets, 410, IRECTResize(198, 14, 263, 26, 3),
                                  IRECT(226, 17, 405, 33), style, 14, &prev, 438, 14, &next,
                                  kSaveDefaultIdx, IPlugPathes::mUserFolder.Get(), "tps", 20,
                                  &mFactoryDefault, 0);
    const IColor background(255, 40, 40, 40);
    mGui->AttachPanelBackground(&background);
    mGui->AttachControl(mMenu);
  }
  // The body runs before members and bases are destroyed, so the editor's background thread is
  // stopped while the plug-in is still whole.
  ~PresetPlug() override { mGui->StopBackgroundThread(); }

  int MakePresets() override {
    // The entry named by mStartupName comes before the table rows and is not part of the returned
    // count of 4.
    FillFreePreset(mStartupName.Get(), 0);
    for (const FactoryRow& r : kFactoryRows) {
      const double* v = r.v;
      // After the count of 14 come pairs of index and value. Parameters 2, 5, 10, 14, 15 and 18
      // are passed as int and the others as double. The pairs must match kPresetMembers, which
      // WithRow uses to predict the result.
      AppendPreset(r.name, 14, 2, int(v[0]), 3, v[1], 4, v[2], 5, int(v[3]), 9, v[4], 10, int(v[5]),
                   11, v[6], 12, v[7], 13, v[8], 14, int(v[9]), 15, int(v[10]), 16, v[11], 17,
                   v[12], 18, int(v[13]));
    }
    return kNumFactory;
  }
  void MakeFactoryDefault(IPresetEntry* entry) override {
    FillPresetWithDefaults(entry, "Factory Default");
  }

  void OnParamChange(int idx) override {
    IPlugBase::OnParamChange(idx);
    // 24 acts as a command, not a stored value: a change on this index writes the current state as
    // the default in the API folder.
    if (idx == kSaveDefaultIdx)
      SaveAsDefault(IPlugPathes::mApiFolder);
  }
  void HostParamEditBegin(int) override {}
  // Only values and preset changes are recorded for the tests; the begin and end of an edit are
  // ignored.
  void HostParamValue(int idx, double normalized) override {
    mHostValues.push_back({idx, normalized});
  }
  void HostParamEditEnd(int) override {}
  void HostPresetChanged() override { ++mHostPresetChanges; }
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int* n, int* d) override { *n = *d = 4; }
  void GetTime(ITimeInfo* info) override { *info = ITimeInfo(); }
  bool ResizeEditorFromHost(int, int, bool) override { return false; }
  bool SendMidiMsg(IMidiMsg*) override { return false; }

  // ---- test helpers ----

  double Value(int idx) const { return Param(idx)->mValue; }
  std::vector<double> Values() const {
    std::vector<double> v;
    for (int i = 0; i < ParamCount(); ++i)
      v.push_back(Value(i));
    return v;
  }
  // Reads the chunk as packed doubles in parameter order: value 3 starts at byte 24. Leftover
  // bytes too few for a double are dropped.
  static std::vector<double> ChunkValues(const IPresetEntry* e) {
    std::vector<double> v(static_cast<size_t>(e->mChunk.Size()) / sizeof(double));
    for (size_t i = 0; i < v.size(); ++i)
      e->mChunk.Get(&v[i], static_cast<int>(i * sizeof(double)));
    return v;
  }
  std::vector<std::string> PresetNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < PresetCount(); ++i)
      names.push_back(PresetName(i));
    return names;
  }

  // A full click (down and up) at (x, y) in the editor.
  void Click(int x, int y) {
    IMouseMod mod(true);
    mGui->OnMouseDown(x, y, &mod);
    mGui->OnMouseUp(x, y, &mod);
  }
  void ClickPrev() { Click(412, 16); }
  void ClickNext() { Click(440, 16); }
  // Opens the preset menu and answers it with a path of item indices (empty: dismiss).
  void Choose(std::vector<int> path, const std::string& fileAnswer = "") {
    // Answers are queued before the click, because the menu is shown and answered while the click
    // is being handled.
    mGui->mMenuAnswers.push_back(std::move(path));
    if (!fileAnswer.empty())
      mGui->mFileAnswers.push_back(fileAnswer);
    Click(200, 20);
    // Drops a file answer that the chosen item did not ask for, so that it cannot reach a later
    // file dialog.
    mGui->mFileAnswers.clear();
  }
  // The "Factory" submenu's check marks the next time the menu opens.
  std::vector<int> FactoryChecks() {
    // Really opens and dismisses the menu, so each call adds one entry to mSubmenus.
    Choose({});
    std::vector<int> checked;
    // at() throws if the last menu had no Factory submenu, so a missing submenu is not mistaken
    // for one without check marks.
    const PresetGraphics::Items& f = mGui->mSubmenus.back().at("Factory");
    for (size_t i = 0; i < f.checked.size(); ++i)
      if (f.checked[i])
        checked.push_back(static_cast<int>(i));
    return checked;
  }
  // The values a factory row sets, over the given starting values.
  static std::vector<double> WithRow(std::vector<double> values, const FactoryRow& r) {
    // For Bass Slow, k = 2 writes 5000 to values[4]. Entries outside kPresetMembers keep their
    // starting value, and values needs at least 19 elements.
    for (int k = 0; k < 14; ++k)
      values[kPresetMembers[k]] = r.v[k];
    return values;
  }

  PresetGraphics* mGui = nullptr;
  IExtPresetMenuNew* mMenu = nullptr;
  // Parameter index and normalized position of each value sent to the host, in order.
  std::vector<std::pair<int, double>> mHostValues;
  int mHostPresetChanges = 0;
};

// Menu positions.
enum { kLoad = 0, kReset = 1, kSave = 3, kSaveDefault = 4, kFactory = 6, kUser = 8 };

// Every test runs against its own application-support folder.
class PresetsTest : public ::testing::Test {
protected:
  PresetsTest() : mEnv("XDG_DATA_HOME", mSupport.Path().c_str()) {}

  // Ends with a slash, like ApiFolder, so a file name can be appended directly.
  std::string UserFolder() const { return mSupport / "Velomark/"; }
  std::string ApiFolder() const { return mSupport / "Velomark/AAX/"; }
  // Plug-ins created within one test share the support folder, so a second one can load what the
  // first has saved.
  std::unique_ptr<PresetPlug> NewPlug() const { return std::make_unique<PresetPlug>(); }

  // Must be declared before mEnv: the folder then exists when the variable is set, and is removed
  // only after mEnv is gone.
  TempDir mSupport;
  ScopedEnv mEnv;
};

} // namespace presets_test
