// Feeds arbitrary bytes as a ".tps" file to the plug-in base's preset-file readers, with the
// rider's own 21 parameters, and traps when a value leaves its range.
#include "common/Version.h"
#include "framework/IPlugBase.h"
#include "plugin/params/Parameters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The fuzzer's plug-in has no editor; these are the base's only calls into one.
void IPlugBase::AttachEditor(IGraphics*) {}
void IPlugBase::RefreshParamControls() {}
bool IPlugBase::SetParameterFromHost(int, double) {
  return false;
}
void IPlugBase::DeleteEditor() {}

namespace {

class FuzzPlug final : public IPlugBase {
public:
  FuzzPlug()
      : IPlugBase(kNumParams, "2-1 3-2", 1, "Velomark", "Velomark", "Kelvarsoft", kVelomarkVersion,
                  0x564D524B, 0x4B4C5646, 0, false, false, false, kApiAAX) {
    // The definitions come first because the membership step works on the parameters already in
    // mParams.
    DefineVelomarkParameters(mParams, ParameterDefaults{});
    ApplyPresetMembership(mParams);
  }
  void HostParamEditBegin(int) override {}
  void HostParamValue(int, double) override {}
  void HostParamEditEnd(int) override {}
  void HostPresetChanged() override {}
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int*, int*) override {}
  void GetTime(ITimeInfo*) override {}
  bool ResizeEditorFromHost(int, int, bool) override { return false; }
  bool SendMidiMsg(IMidiMsg*) override { return false; }
};

// Made on the first call and reused for the whole process, so separate fuzzing processes do not
// overwrite each other's input.tps. If mkdtemp fails, /tmp itself serves. The trailing slash lets
// callers append a file name directly.
const std::string& Folder() {
  static const std::string folder = [] {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/velomark-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/";
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzPlug plug;
  const std::string path = Folder() + "input.tps";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  // The plug-in outlives each call, so without this reset values loaded from one input would carry
  // into the next.
  for (int i = 0; i < plug.ParamCount(); ++i)
    plug.Param(i)->mValue = plug.Param(i)->mDefault;

  const WDL_String vendor("Kelvarsoft"), name("Velomark"), version(kVelomarkVersionText);
  const WDL_String folder(Folder().c_str()), file("input"), ext(".tps");
  WDL_String presetName, dataOut;
  // The lowest bit of the last byte picks the mode, and that byte stays in the file too: 0x03
  // gives true, 0x02 false, an empty input false.
  const bool onlyPresetParams = size > 0 && (data[size - 1] & 1);
  // The result is ignored, so loading is tried even on a file this check turns down.
  plug.PresetFileReadable(vendor, name, version, folder, file, ext);
  plug.LoadPresetFile(vendor, name, version, folder, file, ext, presetName, onlyPresetParams, true,
                      dataOut);
  for (int i = 0; i < plug.ParamCount(); ++i) {
    const IParam* p = plug.Param(i);
    // Written as a negated "inside" test so that NaN, which fails both comparisons, also traps.
    if (!(p->mValue >= p->mMin && p->mValue <= p->mMax)) {
      std::fprintf(stderr, "parameter %d (%s) left its range: %g\n", i, p->mName, p->mValue.Get());
      __builtin_trap();
    }
  }
  IPresetEntry entry;
  // Runs after the range check, into a fresh entry for each input.
  plug.LoadPresetFileToEntry(vendor, name, version, &entry, folder, file, ext, onlyPresetParams);
  return 0;
}
