#include "tools/velomark/plugin.h"

#include "tools/velomark/presetfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

constexpr const char* kBundleName = "Velomark.aaxplugin";

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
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
constexpr int kPresetButtonX = 206;
constexpr int kPresetButtonY = 24;

} // namespace

std::string ResolveBundlePath(const std::string& option) {
  if (!option.empty()) {
    return option;
  }
  if (const char* env = std::getenv("VELOMARK_BUNDLE"); env && *env) {
    return env;
  }
  std::string folder = ExecutableFolder();
  for (int up = 0; up < 3; ++up) {
    const std::string candidate = folder + "/" + kBundleName;
    if (IsDirectory(candidate)) {
      return candidate;
    }
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) {
      break;
    }
    folder.resize(slash);
  }
  return ExecutableFolder() + "/" + kBundleName;
}

Plugin::Plugin(const std::string& bundlePath, int channels, double sampleRate) {
  // A backend of our own that we can tick and script; the bundle's editor binds to it.
  auto backend = std::make_unique<ak::HeadlessBackend>();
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
  mInstance = mBundle->CreateInstance(options, &error);
  if (!mInstance) {
    throw CliError{"cannot create a plug-in instance: " + error};
  }
  CollectParams();
}

Plugin::~Plugin() {
  CloseEditor();
  mInstance.reset();
  mBundle.reset();
  ak::Install(nullptr);
}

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
    if (info.discrete && info.steps >= 2) {
      for (uint32_t k = 0; k < info.steps; ++k) {
        p->UpdateNormalizedValue(static_cast<double>(k) / (info.steps - 1));
        AAX_CString text;
        p->GetValueString(-1, &text);
        info.texts.push_back(text);
      }
    }
    p->UpdateNormalizedValue(p->GetNormalizedDefaultValue());
    AAX_CString text;
    p->GetValueString(-1, &text);
    info.defaultText = text;
    p->UpdateNormalizedValue(current);
    mParams.push_back(std::move(info));
  }
}

const ParamInfo* Plugin::Find(const std::string& name) const {
  for (const ParamInfo& p : mParams) {
    if (p.name == name) {
      return &p;
    }
  }
  return nullptr;
}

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
    const double span = param.maxValue - param.minValue;
    return span > 0 ? std::clamp((std::round(real) - param.minValue) / span, 0.0, 1.0) : 0.0;
  }
  AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
  char text[64];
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
    throw CliError{"unknown parameter \"" + name + "\"; the parameters are " + Join(names, ", ")};
  }
  SetValue(*param, assignment.substr(eq + 1));
}

void Plugin::SetValue(const ParamInfo& param, const std::string& rawValue) {
  const std::string value = Trim(rawValue);
  double normalized = 0.0;
  bool found = false;
  if (param.discrete) {
    for (size_t k = 0; k < param.texts.size() && !found; ++k) {
      if (param.texts[k] == value) {
        normalized = param.texts.size() > 1
                         ? static_cast<double>(k) / static_cast<double>(param.texts.size() - 1)
                         : 0;
        found = true;
      }
    }
  }
  if (!found) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(value.c_str(), &end);
    const bool isNumber =
        !value.empty() && end && Trim(end).empty() && errno != ERANGE && std::isfinite(number);
    // A continuous value may carry its unit ("10 ms"); the plug-in's display reads it.
    AAX_IParameter* p = mInstance->Effect()->GetParameter(param.id.c_str());
    double fromText = 0.0;
    if (isNumber) {
      const double lo = std::min(param.minValue, param.maxValue);
      const double hi = std::max(param.minValue, param.maxValue);
      if (number < lo || number > hi || (param.discrete && number != std::round(number))) {
        char range[128];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        throw CliError{"value \"" + value + "\" for \"" + param.name + "\" is outside " + range +
                       (param.discrete ? " (or not a whole number)" : "")};
      }
      normalized = NormalizedFromReal(param, number);
    } else if (!param.discrete && p->GetNormalizedValueFromString(value, &fromText)) {
      normalized = fromText;
    } else if (param.discrete) {
      throw CliError{"\"" + value + "\" is not a value of \"" + param.name + "\"; its values are " +
                     Join(param.texts, ", ")};
    } else {
      throw CliError{"value \"" + value + "\" for \"" + param.name + "\" is not a number"};
    }
  }
  mInstance->SetParameter(param.id.c_str(), normalized);
  if (aaxhost::Editor* editor = mInstance->GetEditor()) {
    editor->ParameterUpdated(param.id.c_str());
  }
  mInstance->Idle();
}

// ---- editor ----

ak::View* OpenEditorInWindow(ak::Backend& backend, aaxhost::Editor& editor,
                             HostViewDelegate& delegate) {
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
  if (!view || view == mHostView || mBackend->ParentOf(view) != mHostView->NativeHandle()) {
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
  mBackend->Click(mEditorView, static_cast<float>(x) + 2.5f,
                  static_cast<float>(mEditorHeight - 3 - y) + 0.5f);
  mInstance->Idle();
}

void Plugin::HoverEditor(int x, int y) {
  mBackend->MouseMoved(mEditorView, static_cast<float>(x) + 2.5f,
                       static_cast<float>(mEditorHeight - 3 - y) + 0.5f);
}

const ak::HeadlessBackend::Frame& Plugin::DrawEditor() {
  Tick(1);
  ak::View* view = EditorView();
  if (view) {
    view->SetNeedsDisplayInRect(0, 0, static_cast<float>(view->Width()),
                                static_cast<float>(view->Height()));
    Backend().Display();
  }
  const ak::HeadlessBackend::Frame* frame = nullptr;
  for (const auto& f : Backend().Frames()) {
    if (view && f.view == view) {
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
  ClickEditor(kPresetButtonX, kPresetButtonY);
  if (mBackend->MenuRuns().size() == before) {
    throw CliError{"the plug-in's editor shows no preset menu"};
  }
  return mBackend->MenuRuns().back().menu;
}

namespace {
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

void Plugin::ResetToDefault() {
  const auto& menu = OpenPresetMenuDismissed();
  const int reset = ItemIndex(menu, "Reset to Default");
  if (reset < 0) {
    throw CliError{"the plug-in's preset menu has no \"Reset to Default\""};
  }
  mBackend->ScriptMenuChoice({}, reset);
  ClickEditor(kPresetButtonX, kPresetButtonY);
}

void Plugin::ApplyPreset(const std::string& nameOrFile) {
  struct stat info {};
  const bool looksLikeFile =
      nameOrFile.find('/') != std::string::npos ||
      (nameOrFile.size() > 4 && nameOrFile.compare(nameOrFile.size() - 4, 4, ".tps") == 0) ||
      stat(nameOrFile.c_str(), &info) == 0;
  if (looksLikeFile) {
    PresetFile file = ReadPresetFile(nameOrFile); // throws with the reason
    const std::string vendor = mBundle->Description().manufacturerName;
    const auto& names = mBundle->Description().effects[0].names;
    if (!file.Matches(vendor, names.empty() ? "" : names[0])) {
      throw CliError{"preset file " + nameOrFile + " is for " + file.vendor + " " +
                     file.pluginName + ", not " + vendor + " " + (names.empty() ? "" : names[0])};
    }
    char resolved[PATH_MAX];
    if (!realpath(nameOrFile.c_str(), resolved)) {
      throw CliError{"cannot read preset file " + nameOrFile + ": " + std::strerror(errno)};
    }
    const auto& menu = OpenPresetMenuDismissed();
    const int load = ItemIndex(menu, "Load Preset...");
    if (load < 0) {
      throw CliError{"the plug-in's preset menu has no \"Load Preset...\""};
    }
    const size_t panels = mBackend->PanelRuns().size();
    mBackend->ScriptPanelChoice(resolved);
    mBackend->ScriptMenuChoice({}, load);
    ClickEditor(kPresetButtonX, kPresetButtonY);
    if (mBackend->PanelRuns().size() == panels) {
      throw CliError{"the plug-in's preset menu did not ask for a file"};
    }
    return;
  }
  const std::vector<std::string> names = FactoryPresets();
  auto it = std::find(names.begin(), names.end(), nameOrFile);
  if (it == names.end()) {
    it = std::find_if(names.begin(), names.end(),
                      [&](const std::string& n) { return Lower(n) == Lower(nameOrFile); });
  }
  if (it == names.end()) {
    std::vector<std::string> quoted;
    for (const std::string& n : names) {
      quoted.push_back("\"" + n + "\"");
    }
    throw CliError{"unknown preset \"" + nameOrFile + "\"; the factory presets are " +
                   Join(quoted, ", ")};
  }
  const auto& menu = mBackend->MenuRuns().back().menu;
  const int factory = ItemIndex(menu, "Factory");
  // Submenu positions count separators too.
  const auto& items = menu.items[static_cast<size_t>(factory)].submenu->items;
  int position = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].separator && items[i].title == *it) {
      position = static_cast<int>(i);
      break;
    }
  }
  mBackend->ScriptMenuChoice({factory}, position);
  ClickEditor(kPresetButtonX, kPresetButtonY);
}

std::string Plugin::AboutText() {
  OpenEditor();
  const size_t menus = mBackend->MenuRuns().size();
  const size_t alerts = mBackend->AlertRuns().size();
  mBackend->ScriptMenuDismiss();
  ClickEditor(30, 22); // the help button
  if (mBackend->MenuRuns().size() == menus) {
    throw CliError{"the plug-in's editor shows no help menu"};
  }
  const int about = ItemIndex(mBackend->MenuRuns().back().menu, "About ...");
  if (about < 0) {
    throw CliError{"the plug-in's help menu has no \"About ...\""};
  }
  mBackend->ScriptMenuChoice({}, about);
  mBackend->ScriptAlertButton(0);
  ClickEditor(30, 22);
  if (mBackend->AlertRuns().size() == alerts) {
    throw CliError{"the plug-in's \"About ...\" showed no box"};
  }
  return mBackend->AlertRuns().back().text;
}

std::optional<std::pair<int, int>> ControlPoint(const std::string& paramName) {
  // Top-left corners of the parameter controls in the editor, plus a point well inside.
  static const std::map<std::string, std::pair<int, int>> kPoints = {
      {"Power Off/On", {395 + 10, 178 + 10}},        {"Gain Automation Mode", {466 + 10, 17 + 8}},
      {"Side Chain Mode", {35 + 10, 40 + 8}},        {"Link A/R Off/On", {195 + 8, 254 + 8}},
      {"Attack ms", {128 + 32, 255 + 30}},           {"Release ms", {220 + 32, 255 + 30}},
      {"Auto Release Off/On", {293 + 10, 255 + 10}}, {"Target Level dB", {26 + 32, 280}},
      {"Output Gain dB", {530 + 32, 280}},           {"Noise Level dB", {343 + 32, 381 + 30}},
      {"Link Min/Max Off/On", {410 + 8, 254 + 8}},   {"Min Gain dB", {343 + 32, 255 + 30}},
      {"Max Gain dB", {435 + 32, 255 + 30}},         {"Idle Gain dB", {435 + 32, 381 + 30}},
      {"PreDelay Off/On", {293 + 10, 409 + 10}},     {"PreFilter Mode", {174 + 10, 346 + 10}},
      {"LowCut Hz", {128 + 32, 381 + 30}},           {"HighCut Hz", {220 + 32, 381 + 30}},
      {"Filter Focus Off/On", {293 + 10, 364 + 10}}, {"VUMeter Mode", {258 + 5, 148 + 5}},
  };
  const auto it = kPoints.find(paramName);
  if (it == kPoints.end()) {
    return std::nullopt;
  }
  return it->second;
}

} // namespace velomark
