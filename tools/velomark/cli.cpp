#include "tools/velomark/cli.h"

#include "tools/velomark/audio.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/autoride.h"
#include "tools/velomark/batch.h"
#include "tools/velomark/blocks.h"
#include "tools/velomark/commandline.h"
#include "tools/velomark/fitreport.h"
#include "tools/velomark/options.h"
#include "tools/velomark/paramsymbols.h"
#include "tools/velomark/plot.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/presetfile.h"
#include "tools/velomark/render.h"
#include "tools/velomark/report.h"
#include "tools/velomark/rereadable.h"

#include "platform/appkit/x11.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

namespace velomark {

namespace {

// The options `command` takes, as its help lists them.
Options ParseFor(const std::vector<std::string>& args, size_t first, const char* command) {
  const CommandSpec& spec = *FindCommand(command);
  return Parse(args, first, {spec.options.begin(), spec.options.end()}, command);
}

// Takes the highest byte first and shows an unprintable one as a question mark: 0x41424300 gives
// "ABC?".
std::string FourCC(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

std::string FormatDb(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// ---- render ----

int Render(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Options o = ParseFor(args, 1, "render");
  if (!o.outputDir.empty()) {
    return RenderBatch(o, out, err);
  }
  if (o.jobs != 0) {
    Usage("-j goes with --output-dir");
  }
  if (!o.outputFormat.empty()) {
    Usage("--output-format goes with --output-dir; a single OUT's extension names its format");
  }
  RenderJob(o, out, err).Run();
  return 0;
}

// What `render --auto` would choose for IN, and why.
int Analyze(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o = ParseFor(args, 1, "analyze");
  if (o.positional.size() != 1) {
    Usage("analyze needs IN");
  }
  o.autoFit = true;
  o.dryRun = true;
  RenderJob(o, out, err).Run();
  return 0;
}

// ---- the editor: snapshot and ui ----

// What `render --auto` sets for IN and the ride it plays, from the same first pass.
struct EditorRide {
  std::vector<std::string> assignments;
  std::vector<GainPoint> ride;
};
EditorRide PlanForEditor(const std::string& path, const std::string& name, std::ostream& err) {
  Progress none(false, err);
  const AutoAnalysis analysis = AnalyzeAndPlan(path, PlanLimits(false, {}, {}), none);
  if (!analysis.fit.found || !analysis.plan.found) {
    throw CliError{"--auto: nothing in " + name + " rises above its noise floor"};
  }
  return {FitAssignments(analysis.fit), PlanAutomation(analysis.plan)};
}

// The ride played into the plug-in as IN plays, on the output's time line as a render plays it.
struct RidePlayback {
  const ParamInfo* outGain = nullptr;
  std::vector<GainPoint> ride;
  size_t latency = 0;
};

// A recorded ride switches the plug-in to "Read"; --auto's settings already say so, unless
// --set says otherwise, as in a render.
RidePlayback PreparePlayback(Plugin& plugin, std::vector<GainPoint> ride, bool setRead) {
  RidePlayback playback{plugin.Find("Out:Gain"), std::move(ride), 0};
  const ParamInfo* mode = plugin.Find("Gain Automation Mode");
  if (!playback.outGain || !mode) {
    throw CliError{"the plug-in has no \"Gain Automation Mode\" and \"Out:Gain\" parameters"};
  }
  if (setRead) {
    plugin.SetValue(*mode, "Read");
  }
  // A block of no frames lets the plug-in report its latency before any audio.
  int latency = 0;
  plugin.Host().Render(nullptr, nullptr, 0, nullptr);
  plugin.Host().GetController().GetSignalLatency(&latency);
  playback.latency = static_cast<size_t>(std::max(latency, 0));
  return playback;
}

// IN through the plug-in, its editor ticking, up to `at` seconds (else to its end). Throws
// CliError when IN ends before `at`.
void PlayInto(Plugin& plugin, AudioReader& in, std::optional<double> at, const std::string& name,
              const RidePlayback& playback) {
  constexpr size_t kBlock = 512;
  const auto channels = static_cast<size_t>(in.Channels());
  const size_t until = at ? static_cast<size_t>(*at * in.SampleRate()) : SIZE_MAX;
  ChannelBlocks blocks(channels, kBlock);
  EditorClock clock(in.SampleRate());
  std::vector<float> interleaved(kBlock * channels);
  size_t pos = 0;
  while (pos < until) {
    const size_t got = in.Read(interleaved.data(), std::min(kBlock, until - pos));
    if (got == 0) {
      break;
    }
    blocks.Deinterleave(interleaved.data(), got, got);
    if (playback.outGain) {
      const double t =
          (static_cast<double>(pos) - static_cast<double>(playback.latency)) / in.SampleRate();
      PlayGainAt(plugin, *playback.outGain, playback.ride, t);
    }
    blocks.Render(plugin.Host(), got);
    pos += got;
    plugin.Tick(clock.Advance(pos));
  }
  if (at && pos < until) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(pos) / in.SampleRate());
    throw CliError{"--at is beyond the end of " + name + " (" + text + " s)"};
  }
}

int Snapshot(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  const Options o = ParseFor(args, 1, "snapshot");
  if (o.positional.size() != 1) {
    Usage("snapshot needs OUT.png");
  }
  if (o.at && o.input.empty()) {
    Usage("--at needs --input");
  }
  if (o.autoFit && o.input.empty()) {
    Usage("--auto needs --input");
  }
  if (!o.readAutomation.empty() && (o.input.empty() || o.autoFit)) {
    Usage(o.autoFit ? "--auto plays its own ride; --read-automation goes without it"
                    : "--read-automation needs --input");
  }
  const std::string& outPath = o.positional[0];
  CheckOutputs({{"OUT.png", outPath}}, {{"--input", o.input}, {"--preset", o.preset}},
               InPlace::NotOffered);
  // IN is played as it is read; --auto reads a pipe's copy twice.
  std::optional<AudioReader> in;
  std::optional<ReReadable> copy;
  if (!o.input.empty()) {
    in.emplace(o.input, "input");
    if (in->Channels() != 1 && in->Channels() != 2) {
      throw CliError{"input " + o.input + " has " + std::to_string(in->Channels()) +
                     " channels; only mono and stereo can be ridden"};
    }
    if (o.autoFit && IsStream(o.input)) {
      copy.emplace(*in);
      in.emplace(copy->Path(), "input");
    }
  }
  CheckWritable(outPath);
  CheckPresetOption(o);
  EditorRide planned;
  if (o.autoFit) {
    planned = PlanForEditor(copy ? copy->Path() : o.input, o.input, err);
  } else if (!o.readAutomation.empty()) {
    planned.ride = ReadAutomation(o.readAutomation);
  }
  Plugin plugin(ResolveBundlePath(o.bundle), in ? in->Channels() : 1,
                in ? in->SampleRate() : 44100.0, SupportFolder{o.factoryDefaults, ""});
  plugin.SetDrawing(true); // the picture is what every tick drew, as a window shows it
  ApplySettings(plugin, o, planned.assignments);
  RidePlayback playback;
  if (!planned.ride.empty()) {
    playback = PreparePlayback(plugin, std::move(planned.ride), !o.autoFit);
  }
  plugin.OpenEditor();
  if (in) {
    PlayInto(plugin, *in, o.at, o.input, playback);
  }
  if (!o.hover.empty()) {
    const ParamInfo* param = plugin.Find(o.hover);
    const auto point = ControlPoint(o.hover);
    if (!param || !point) {
      throw CliError{"--hover \"" + o.hover + "\": no control of that name in the editor"};
    }
    plugin.HoverEditor(point->first, point->second);
  }
  const ak::HeadlessBackend::Frame& frame = plugin.DrawEditor();
  WriteFramePng(outPath, frame.pixels.data(), frame.width, frame.height);
  return 0;
}

// ---- presets ----

// A name or a file for `presets show`, told apart as --preset tells them.
PresetRef ResolveShownPreset(const std::string& bundle, const std::string& value) {
  if (Plugin::NamesAFile(value)) {
    return ResolvePreset({}, value);
  }
  Plugin probe(bundle, 1, 44100.0, SupportFolder{true, ""});
  return ResolvePreset(probe.FactoryPresets(), value);
}

// The factory presets, then the user's, one name a line as --preset takes them.
int ListPresets(const Options& o, std::ostream& out) {
  if (!o.positional.empty()) {
    Usage("presets list takes no file");
  }
  Plugin plugin(ResolveBundlePath(o.bundle), 1, 44100.0, SupportFolder{true, ""});
  for (const std::string& name : plugin.FactoryPresets()) {
    out << name << "\n";
  }
  for (const std::string& name : UserPresetNames()) {
    out << name << "\n";
  }
  return 0;
}

PresetFile ReadShownPreset(const std::string& bundle, const PresetRef& ref) {
  if (ref.kind == PresetRef::Kind::Factory) {
    return ReadFactoryPreset(bundle, ref.name);
  }
  CheckPresetFile(bundle, ref.path);
  return ReadPresetAsDefault(bundle, ref.path);
}

using PresetValues = std::vector<std::pair<std::string, double>>;

// What the file sets: the values that differ from the defaults once it is loaded.
PresetValues ValuesOffDefault(Plugin& plugin, const PresetFile& file) {
  PresetValues values;
  for (const auto& [paramName, value] : file.values) {
    const ParamInfo* param = plugin.Find(paramName);
    if (param && std::fabs(value - param->defaultValue) > 5e-7 * (1 + std::fabs(value))) {
      values.emplace_back(paramName, value);
    }
  }
  return values;
}

// Loading a preset changes only its members. The plug-in tells which they are: move each
// parameter away from its default, and "Reset to Default" brings back the members and
// leaves the others where they were moved.
std::vector<const ParamInfo*> KeptParameters(Plugin& plugin, const PresetValues& values) {
  std::vector<std::pair<const ParamInfo*, double>> moved;
  for (const auto& entry : values) {
    const ParamInfo* param = plugin.Find(entry.first);
    const double def = plugin.Value(*param);
    const double lo = std::min(param->minValue, param->maxValue);
    const double hi = std::max(param->minValue, param->maxValue);
    char away[40];
    std::snprintf(away, sizeof away, "%.17g", def - lo > hi - def ? lo : hi);
    plugin.SetValue(*param, away);
    moved.emplace_back(param, def);
  }
  std::vector<double> afterMove;
  afterMove.reserve(moved.size());
  for (const auto& [param, def] : moved) {
    afterMove.push_back(plugin.Value(*param));
  }
  plugin.ResetToDefault();
  std::vector<const ParamInfo*> kept;
  for (size_t i = 0; i < moved.size(); ++i) {
    const auto& [param, def] = moved[i];
    if (afterMove[i] != def && plugin.Value(*param) == afterMove[i]) {
      kept.push_back(param);
    }
  }
  return kept;
}

void PrintPresetSource(const PresetRef& ref, std::ostream& out) {
  if (ref.kind == PresetRef::Kind::Factory) {
    out << "factory preset: " << Printable(ref.name) << "\n";
    return;
  }
  if (ref.kind == PresetRef::Kind::User) {
    out << "user preset: " << Printable(ref.name) << "\n";
  }
  out << "accepted: " << Printable(ref.path) << " (the plug-in loads it)\n";
}

// A value's text as the plug-in shows it once loaded.
std::string LoadedText(Plugin& plugin, const ParamInfo& param, double value) {
  const double lo = std::min(param.minValue, param.maxValue);
  const double hi = std::max(param.minValue, param.maxValue);
  const double clamped = std::clamp(value, lo, hi);
  if (!param.discrete) {
    return plugin.TextAt(param, plugin.NormalizedFromReal(param, clamped));
  }
  const double span = param.maxValue - param.minValue;
  const double normalized = span > 0 ? (clamped - param.minValue) / span : 0.0;
  // Between two entries the plug-in keeps the value unrounded; its text is the lower one.
  return plugin.TextAt(param, std::floor(normalized * (param.steps - 1) + 1e-9) /
                                  std::max<uint32_t>(1, param.steps - 1));
}

void PrintPresetValues(Plugin& plugin, const PresetValues& values,
                       const std::vector<const ParamInfo*>& kept, std::ostream& out) {
  out << "values it sets, as the plug-in reads them (those at their defaults not listed):\n";
  if (values.empty()) {
    out << "  none\n";
  }
  for (const auto& [paramName, value] : values) {
    const ParamInfo* param = plugin.Find(paramName);
    if (std::find(kept.begin(), kept.end(), param) != kept.end()) {
      out << "  " << paramName << " = " << value
          << "  (kept: loading a preset leaves this parameter as it is)\n";
      continue;
    }
    const std::string text = LoadedText(plugin, *param, value);
    char line[256];
    std::snprintf(line, sizeof line, "  %s = %g  (%s)\n", paramName.c_str(), value, text.c_str());
    out << line;
  }
}

int ShowPreset(const Options& o, std::ostream& out) {
  if (o.positional.size() != 1) {
    Usage("presets show takes one preset's name or file");
  }
  const std::string bundle = ResolveBundlePath(o.bundle);
  const PresetRef ref = ResolveShownPreset(bundle, o.positional[0]);
  const PresetFile file = ReadShownPreset(bundle, ref);
  Plugin plugin(bundle, 1, 44100.0, SupportFolder{true, ""});
  const PresetValues values = ValuesOffDefault(plugin, file);
  const std::vector<const ParamInfo*> kept = KeptParameters(plugin, values);
  PrintPresetSource(ref, out);
  out << "preset name: " << Printable(file.presetName) << "\n";
  PrintPresetValues(plugin, values, kept, out);
  return 0;
}

int Presets(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  Options o = ParseFor(args, 1, "presets");
  if (o.positional.empty()) {
    Usage("presets needs list, or show and a preset's name or file");
  }
  const std::string what = o.positional[0];
  o.positional.erase(o.positional.begin());
  if (what == "list") {
    return ListPresets(o, out);
  }
  if (what != "show") {
    Usage("presets has no \"" + what + "\"; it takes list or show");
  }
  return ShowPreset(o, out);
}

// ---- ui ----

// --preset, --auto and --set as a render applies them, as the plug-in's state; nothing when
// none is given (the window then starts as a host's new instance does).
// `analysed` is where --auto reads IN: a pipe's copy, as the window's loop reads it.
std::vector<std::pair<AAX_CTypeID, std::vector<char>>>
UiSettings(const Options& o, const std::string& analysed, int channels, double sampleRate) {
  if (o.preset.empty() && o.sets.empty() && !o.autoFit && !o.factoryDefaults) {
    return {};
  }
  if (o.autoFit && o.positional.empty()) {
    Usage("--auto needs IN");
  }
  CheckPresetOption(o);
  std::vector<std::string> fitted;
  if (o.autoFit) {
    // The fitted rider rides by itself: the window does not play the planned ride.
    Progress none(false, std::cerr);
    const Fit fit = AnalyzeFile(analysed, none);
    if (!fit.found) {
      throw CliError{"--auto: nothing in " + o.positional[0] + " rises above its noise floor"};
    }
    fitted = FitAssignments(fit);
  }
  Plugin plugin(ResolveBundlePath(o.bundle), channels, sampleRate,
                SupportFolder{o.factoryDefaults, ""});
  ApplySettings(plugin, o, fitted);
  return plugin.Chunks();
}

// The IN of `ui`, streamed as a render streams it; none when no IN is given.
void OpenUiInput(const Options& o, std::optional<LoopingInput>& in) {
  if (o.positional.size() > 1) {
    Usage("ui takes at most one IN.wav");
  }
  if (o.positional.empty()) {
    return;
  }
  in.emplace(o.positional[0]);
  if (in->Channels() != 1 && in->Channels() != 2) {
    throw CliError{"input " + o.positional[0] + " has " + std::to_string(in->Channels()) +
                   " channels; only mono and stereo can be ridden"};
  }
}

std::shared_ptr<aaxhost::Bundle> LoadUiBundle(const Options& o, std::string& error) {
  std::shared_ptr<aaxhost::Bundle> bundle =
      aaxhost::Bundle::Load(ResolveBundlePath(o.bundle), &error);
  if (!bundle || bundle->Description().effects.empty()) {
    throw CliError{"cannot load the plug-in: " + (error.empty() ? "no effect" : error)};
  }
  return bundle;
}

// The last type that takes the input's channels; the default type when none does.
void ChooseType(const aaxhost::Bundle& bundle, int channels, aaxhost::InstanceOptions& options) {
  const auto& types = bundle.Description().effects[0].types;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].InputChannels() == channels) {
      options.typeIndex = i;
    }
  }
}

std::unique_ptr<aaxhost::Instance>
CreateUiInstance(aaxhost::Bundle& bundle, const aaxhost::InstanceOptions& options,
                 const std::vector<std::pair<AAX_CTypeID, std::vector<char>>>& settings,
                 std::string& error) {
  std::unique_ptr<aaxhost::Instance> instance = bundle.CreateInstance(options, &error);
  if (!instance) {
    throw CliError{"cannot create a plug-in instance: " + error};
  }
  for (const auto& [id, chunk] : settings) {
    if (instance->SetChunk(id, chunk.data(), chunk.size()) != AAX_SUCCESS) {
      throw CliError{"the plug-in refused the settings given"};
    }
  }
  return instance;
}

// Plays IN through the window's instance in real time, looping the file.
class UiPlayer {
public:
  UiPlayer(LoopingInput& in, int channels)
      : in_(in), blocks_(static_cast<size_t>(channels), kBlock),
        interleaved_(kBlock * static_cast<size_t>(channels)),
        start_(std::chrono::steady_clock::now()) {}

  // Renders the blocks the clock says are due. A turn renders a few blocks at most and
  // playback that falls further behind drops the time (a rate the machine cannot keep up
  // with), so events are still handled.
  void Turn(aaxhost::Instance& instance) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto due = static_cast<size_t>(std::min(elapsed * in_.SampleRate(), 1e18));
    played_ = std::max(played_, due > kMaxLag ? due - kMaxLag : 0);
    for (size_t turn = 0; turn < kBlocksPerTurn && played_ + kBlock <= due; ++turn) {
      in_.Read(interleaved_.data(), kBlock);
      blocks_.Deinterleave(interleaved_.data(), kBlock, kBlock);
      blocks_.Render(instance, kBlock);
      played_ += kBlock;
    }
  }

private:
  static constexpr size_t kBlock = 512;
  static constexpr size_t kBlocksPerTurn = 8;
  static constexpr size_t kMaxLag = kBlocksPerTurn * kBlock;
  LoopingInput& in_;
  ChannelBlocks blocks_;
  std::vector<float> interleaved_;
  std::chrono::steady_clock::time_point start_;
  size_t played_ = 0;
};

int Ui(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const Options o = ParseFor(args, 1, "ui");
  std::optional<LoopingInput> in;
  OpenUiInput(o, in);
  const int channels = in ? in->Channels() : 1;
  // The settings a render would use, made in a headless instance first; the window's
  // instance restores them as a host restores a project.
  const auto settings =
      UiSettings(o, in ? in->Path() : "", channels, in ? in->SampleRate() : 44100.0);
  std::unique_ptr<ak::X11Backend> x11 = ak::X11Backend::Open(nullptr);
  if (!x11) {
    throw CliError{"cannot open the X display (is DISPLAY set?)"};
  }
  aaxhost::InstanceOptions options;
  std::string error;
  std::shared_ptr<aaxhost::Bundle> bundle = LoadUiBundle(o, error);
  ChooseType(*bundle, channels, options);
  options.sampleRate = in ? in->SampleRate() : 44100.0;
  ak::X11Backend* backend = x11.get();
  ak::Install(std::move(x11));
  std::unique_ptr<aaxhost::Instance> instance = CreateUiInstance(*bundle, options, settings, error);
  aaxhost::Editor* editor = instance->CreateEditor(&error);
  if (!editor) {
    throw CliError{"cannot open the editor: " + error};
  }
  // The editor opens inside a window of ours, as in a host; closing that window quits.
  HostViewDelegate hostDelegate;
  ak::View* hostView = OpenEditorInWindow(*backend, *editor, hostDelegate);
  out << "velomark: the editor is open; close its window to quit\n" << std::flush;
  std::optional<UiPlayer> player;
  if (in) {
    player.emplace(*in, channels);
  }
  // Woken by the editor's timer (60 a second) or an event: each turn renders the audio
  // due by then, so the process sleeps between the editor's frames.
  while (!hostDelegate.Removed() && backend->PumpEvents(0.02) > 0) {
    instance->Idle();
    if (player) {
      player->Turn(*instance);
    }
  }
  // A lost display ended the window, not the user: a failure (the backend said why).
  const bool lost = backend->ConnectionBroke();
  instance->DestroyEditor();
  hostView->Destroy();
  instance.reset();
  ak::Install(nullptr);
  return lost ? 1 : 0;
}

// ---- info ----

void PrintEffect(const aaxhost::EffectDescription& e, std::ostream& out) {
  out << "effect: " << e.effectID << "\n";
  for (const std::string& name : e.names) {
    out << "  name: " << name << "\n";
  }
  out << "  categories: 0x" << std::hex << e.categories << std::dec
      << ((e.categories & AAX_ePlugInCategory_Dynamics) ? " (Dynamics)" : "") << "\n";
  for (const aaxhost::TypeDescription& t : e.types) {
    out << "  type: " << t.InputChannels() << " in, " << t.OutputChannels() << " out"
        << (t.sideChain ? ", side chain" : "") << (t.canBypass ? ", can bypass" : "") << "; native "
        << FourCC(t.nativeID) << ", AudioSuite " << FourCC(t.audioSuiteID) << ", manufacturer "
        << FourCC(t.manufacturerID) << ", product " << FourCC(t.productID) << ", latency "
        << t.latency << "\n";
  }
}

void PrintDescription(const Plugin& plugin, std::ostream& out) {
  const aaxhost::PluginDescription& d = plugin.Bundle().Description();
  out << "bundle: " << plugin.Bundle().LibraryPath() << "\n";
  out << "manufacturer: " << d.manufacturerName << "\n";
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u.%u (0x%X)", (d.packageVersion >> 16) & 0xFFFF,
                (d.packageVersion >> 8) & 0xFF, d.packageVersion & 0xFF, d.packageVersion);
  out << "package version: " << version << "\n";
  for (const aaxhost::EffectDescription& e : d.effects) {
    PrintEffect(e, out);
  }
}

// What values a parameter takes and its default, after its id and name.
void PrintParamRange(const ParamInfo& p, std::ostream& out) {
  if (p.name == "Master Bypass" && p.texts.size() == 2) {
    // The host's switch shows its off state as "bypass": say what each state does.
    out << "off (processing; shown as \"" << p.texts[0] << "\") or on (bypassed; shown as \""
        << p.texts[1] << "\"); default "
        << (p.defaultValue != 0 ? "on (bypassed)" : "off (processing)") << "\n";
    return;
  }
  if (p.discrete) {
    out << "one of ";
    for (size_t i = 0; i < p.texts.size(); ++i) {
      out << (i ? ", " : "") << p.texts[i];
    }
  } else {
    out << FormatDb(p.minValue) << " to " << FormatDb(p.maxValue) << ", " << p.steps << " steps";
  }
  out << "; default " << p.defaultText << "\n";
}

void PrintParams(const Plugin& plugin, std::ostream& out) {
  out << "parameters:\n";
  for (const ParamInfo& p : plugin.Params()) {
    const std::string symbol = SymbolOfParamName(p.name);
    out << "  " << p.id << " \"" << p.name << "\"" << (symbol.empty() ? "" : " (" + symbol + ")")
        << ": ";
    PrintParamRange(p, out);
  }
}

void PrintAbout(Plugin& plugin, std::ostream& out) {
  std::string about;
  try {
    about = plugin.AboutText();
  } catch (const CliError& e) {
    about = "(not available: " + e.message + ")\n";
  }
  out << "about:\n";
  std::istringstream lines(about);
  for (std::string line; std::getline(lines, line);) {
    out << "  " << line << "\n";
  }
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const Options o = ParseFor(args, 1, "info");
  if (!o.positional.empty()) {
    Usage("info takes no file");
  }
  // A private folder: the defaults listed are the plug-in's own, not a user's default.tps.
  Plugin plugin(ResolveBundlePath(o.bundle), 1, 44100.0, SupportFolder{true, ""});
  PrintDescription(plugin, out);
  PrintParams(plugin, out);
  PrintAbout(plugin, out);
  return 0;
}

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A listing or report that could not be written (a full disk) is no success.
  auto written = [&](int code) {
    if (code == 0 && !out.flush()) {
      err << "velomark: cannot write to standard output\n";
      return 1;
    }
    return code;
  };
  try {
    if (args.empty()) {
      err << MainHelp();
      return 2;
    }
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
      const CommandSpec* about = args.size() > 1 ? FindCommand(args[1]) : nullptr;
      out << (about ? CommandHelp(*about) : MainHelp());
      return written(0);
    }
    if (command == "--version") {
      out << VersionText();
      return written(0);
    }
    if (command == "render") {
      return written(Render(args, out, err));
    }
    if (command == "analyze") {
      return written(Analyze(args, out, err));
    }
    if (command == "snapshot") {
      return written(Snapshot(args, out, err));
    }
    if (command == "presets") {
      return written(Presets(args, out, err));
    }
    if (command == "ui") {
      return written(Ui(args, out, err));
    }
    if (command == "info") {
      return written(Info(args, out, err));
    }
    std::string names;
    for (const CommandSpec& c : AllCommands()) {
      names += std::string(names.empty() ? "" : ", ") + c.name;
    }
    Usage("unknown command \"" + command + "\"; the commands are " + names +
          " (velomark --help describes them)");
  } catch (const HelpRequest& request) {
    const CommandSpec* about = FindCommand(args[0]);
    out << (request.version ? VersionText() : about ? CommandHelp(*about) : MainHelp());
    return written(0);
  } catch (const CliError& e) {
    err << "velomark: " << Printable(e.message) << "\n";
    return e.exitCode;
  } catch (const std::exception& e) {
    err << "velomark: " << Printable(e.what()) << "\n";
    return 1;
  }
}

} // namespace velomark
