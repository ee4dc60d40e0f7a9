/*
 * Plays host and user to one plug-in instance: pointer calls reach the editor through the headless
 * window backend, while automation, idles and state chunks go through the instance. Start has to
 * succeed before any call that uses the instance, and OpenEditor has to run before any pointer
 * call, because it stores the view and height they need. PlugValues reads the plug-in's side from
 * its chunk and HostValue reads the host's published parameters; Disagreements compares the two.
 */
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

namespace {

// Stands behind the host's own view, which only serves as parent window: input is sent straight to
// the editor's view, so there is nothing to handle here.
class NullDelegate final : public ak::ViewDelegate {
public:
  void DrawRect(ak::View&, float, float, float, float) override {}
  void MouseDown(ak::View&, ak::MouseButton, float, float, int, uint32_t) override {}
  void MouseUp(ak::View&, ak::MouseButton, float, float, int, uint32_t) override {}
  void MouseDragged(ak::View&, ak::MouseButton, float, float, int, uint32_t) override {}
  void MouseMoved(ak::View&, float, float, uint32_t) override {}
  void ScrollWheel(ak::View&, float, float, float, float, uint32_t) override {}
  void KeyDown(ak::View&, int, const std::string&, uint32_t) override {}
  void Removed(ak::View&) override {}
};
NullDelegate gHostDelegate;

// The parameter table, for real values to positions as the plug-in maps them.
const WDL_PtrList<IParam>& Table() {
  // Built on first use and never deleted, so references to it stay valid until the process ends.
  static WDL_PtrList<IParam>* table = [] {
    auto* params = new WDL_PtrList<IParam>;
    for (int i = 0; i < kNumParams; ++i)
      params->Add(new IParam);
    DefineVelomarkParameters(*params, ParameterDefaults{});
    return params;
  }();
  return *table;
}

} // namespace

std::string ID(int idx) {
  return std::to_string(idx + 1);
}

ak::HeadlessBackend& PluginSession::Backend() {
  // One backend serves the whole process. Ownership moves into ak::Install, so the raw pointer is
  // taken before the move.
  static ak::HeadlessBackend* backend = [] {
    auto owned = std::make_unique<ak::HeadlessBackend>();
    ak::HeadlessBackend* raw = owned.get();
    ak::Install(std::move(owned));
    return raw;
  }();
  return *backend;
}

bool PluginSession::Start(double sampleRate) {
  struct stat info {};
  // A missing bundle returns false without recording a failure, which lets the test skip; the
  // failures further down record one as well.
  if (stat(REAL_BUNDLE, &info) != 0)
    return false;
  Backend(); // the editor binds to the backend current at construction
  // The process id and test name keep parallel runs and successive tests apart.
  // current_test_info() is null outside a running test, so Start can only be called from within
  // one.
  mHome = std::filesystem::temp_directory_path() /
          ("velomark-session-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(mHome);
  std::filesystem::create_directories(mHome);
  // Set before the bundle loads, so that its code finds the session's folder from the start.
  setenv("XDG_DATA_HOME", mHome.c_str(), 1);
  std::string error;
  mBundle = aaxhost::Bundle::Load(REAL_BUNDLE, &error);
  EXPECT_TRUE(mBundle) << error;
  if (!mBundle)
    return false;
  aaxhost::InstanceOptions options;
  options.typeIndex = 1;
  options.sampleRate = sampleRate;
  mInstance = mBundle->CreateInstance(options, &error);
  EXPECT_TRUE(mInstance) << error;
  return mInstance != nullptr;
}

PluginSession::~PluginSession() {
  // Torn down from the inside out: editor, instance, the bundle it came from, and the folder last,
  // when the plug-in can no longer use it.
  CloseEditor();
  mInstance.reset();
  mBundle.reset();
  if (!mHome.empty()) {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the process.
    std::error_code ec;
    std::filesystem::remove_all(mHome, ec);
  }
}

void PluginSession::OpenEditor() {
  std::string error;
  aaxhost::Editor* editor = mInstance->CreateEditor(&error);
  // A failed ASSERT leaves only this method, and the calling test runs on.
  ASSERT_NE(editor, nullptr) << error;
  AAX_Point size;
  editor->GetViewSize(&size);
  mEditorHeight = static_cast<int>(size.vert);
  mHostView =
      Backend().CreateView(nullptr, static_cast<int>(size.horz), mEditorHeight, &gHostDelegate);
  ASSERT_EQ(editor->Open(mHostView->NativeHandle()), AAX_SUCCESS);
  // LastView has to be read right after Open. An editor that created no view would leave the
  // host's view as the last one, which the next check catches.
  mEditorView = Backend().LastView();
  ASSERT_NE(mEditorView, mHostView);
}

void PluginSession::CloseEditor() {
  // Makes a second call, or one without an open editor, do nothing; the destructor relies on that.
  if (!mInstance || !mHostView)
    return;
  // The editor goes while its parent view still exists.
  mInstance->DestroyEditor();
  if (Backend().IsLive(mHostView))
    mHostView->Destroy();
  mHostView = nullptr;
  mEditorView = nullptr;
}

// The view counts y upwards from the bottom, and the editor sits 2 pixels in.
namespace {
// Two pixels of inset plus half a pixel to hit the centre: x = 375 becomes 377.5.
float ViewX(int x) {
  return static_cast<float>(x) + 2.5f;
}
// Flips y and applies the same inset: with a height of 400, y = 285 becomes 400 - 3 - 285 + 0.5 =
// 112.5.
float ViewY(int editorHeight, int y) {
  return static_cast<float>(editorHeight - 3 - y) + 0.5f;
}
} // namespace

void PluginSession::Down(int x, int y, int clickCount, uint32_t mods) {
  Backend().MouseDown(mEditorView, ak::MouseButton::kLeft, ViewX(x), ViewY(mEditorHeight, y),
                      clickCount, mods);
}

void PluginSession::Drag(int x, int y) {
  Backend().MouseDragged(mEditorView, ak::MouseButton::kLeft, ViewX(x), ViewY(mEditorHeight, y));
}

void PluginSession::Up(int x, int y, int clickCount) {
  Backend().MouseUp(mEditorView, ak::MouseButton::kLeft, ViewX(x), ViewY(mEditorHeight, y),
                    clickCount);
}

void PluginSession::Click(int x, int y, uint32_t mods) {
  Backend().Click(mEditorView, ViewX(x), ViewY(mEditorHeight, y), ak::MouseButton::kLeft, mods);
}

void PluginSession::DoubleClick(int x, int y) {
  Backend().DoubleClick(mEditorView, ViewX(x), ViewY(mEditorHeight, y));
}

void PluginSession::Wheel(int x, int y, float delta) {
  Backend().ScrollWheel(mEditorView, 0.0f, delta, ViewX(x), ViewY(mEditorHeight, y));
}

void PluginSession::RightClick(int x, int y) {
  Backend().Click(mEditorView, ViewX(x), ViewY(mEditorHeight, y), ak::MouseButton::kRight);
}

void PluginSession::Automate(int idx, double value) {
  // SetParameter takes a normalized position, so the real value is converted through this file's
  // own copy of the table.
  ASSERT_EQ(mInstance->SetParameter(ID(idx).c_str(), Table().Get(idx)->NormalizedFromValue(value)),
            AAX_SUCCESS);
}

int PluginSession::Settle(int limit) {
  // Idle results of 2, 1, 0 return 2: the quiet idle is not counted. It must come within the
  // limit, so ten busy idles at limit 10 return 11.
  for (int i = 0; i < limit; ++i)
    if (mInstance->Idle() == 0)
      return i;
  return limit + 1;
}

std::vector<double> PluginSession::PlugValues() {
  std::vector<char> chunk;
  EXPECT_EQ(mInstance->GetChunk(AAX_FourCC("VMRK"), &chunk), AAX_SUCCESS);
  // The chunk is a plain array of doubles in parameter order; copying the bytes avoids reading
  // doubles through a char buffer.
  std::vector<double> values(chunk.size() / sizeof(double));
  std::memcpy(values.data(), chunk.data(), values.size() * sizeof(double));
  return values;
}

double PluginSession::HostValue(int idx) const {
  const AAX_IParameter* p = mInstance->Effect()->GetParameter(ID(idx).c_str());
  if (!p)
    return NAN;
  double real = 0.0;
  int32_t integer = 0;
  // Asked as a double first, then as an integer; a parameter that is neither, or unknown, gives
  // NAN.
  if (p->GetValueAsDouble(&real))
    return real;
  if (p->GetValueAsInt32(&integer))
    return integer;
  return NAN;
}

std::string PluginSession::Disagreements() {
  const std::vector<double> plug = PlugValues();
  std::ostringstream out;
  for (int i = 0; i < kNumParams && i < static_cast<int>(plug.size()); ++i) {
    const double host = HostValue(i);
    // Written as a negated <= so that a NAN from HostValue counts as a difference; a plain > would
    // be false for it.
    if (!(std::fabs(host - plug[static_cast<size_t>(i)]) <= 1e-9))
      out << Table().Get(i)->NameForHost() << ": plug-in " << plug[static_cast<size_t>(i)]
          << ", host " << host << "; ";
  }
  return out.str();
}

int PluginSession::SetValueMessages() const {
  int n = 0;
  for (const aaxhost::ParameterEvent& e : mInstance->GetController().ParameterTraffic())
    n += e.kind == aaxhost::ParameterEvent::Kind::SetValue;
  return n;
}

std::string PluginSession::UnbracketedEdits() const {
  // Tracks per parameter whether a touch is open; looking up a new ID inserts it as false. Touch,
  // value, release of one ID gives an empty string, while a lone value is reported as "#0 value".
  std::map<std::string, bool> touched;
  std::ostringstream out;
  int n = 0;
  for (const aaxhost::ParameterEvent& e : mInstance->GetController().ParameterTraffic()) {
    bool& open = touched[e.id];
    switch (e.kind) {
    case aaxhost::ParameterEvent::Kind::Touch:
      if (open)
        out << "#" << n << " touch of " << e.id << " while touched; ";
      open = true;
      break;
    case aaxhost::ParameterEvent::Kind::SetValue:
      if (!open)
        out << "#" << n << " value " << e.value << " of " << e.id << " without a touch; ";
      break;
    case aaxhost::ParameterEvent::Kind::Release:
      if (!open)
        out << "#" << n << " release of " << e.id << " without a touch; ";
      open = false;
      break;
    }
    // Counts events of every kind, so the number in a message is the event's index in the traffic.
    ++n;
  }
  for (const auto& [id, open] : touched)
    if (open)
      out << id << " never released; ";
  return out.str();
}

} // namespace session
