// Every edit the user makes reaches the host as touch, value(s), release, so that a host
// writing automation records it, whatever the control or the way of editing.
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <functional>

using session::ID;
using session::PluginSession;

namespace {

// The value strip along the bottom of the "Attack ms" knob: a double click there opens the
// value entry.
constexpr session::Point kAttackValueStrip{160, 333};

struct GestureCase {
  const char* what;
  std::function<void(PluginSession&)> prepare; // before the traffic is recorded
  std::function<void(PluginSession&)> edit;
  std::vector<int> edited;                      // parameters that must see a value
  std::vector<std::pair<int, double>> expected; // values afterwards
};

void PrintTo(const GestureCase& c, std::ostream* os) {
  *os << c.what;
}

class EditGestureTest : public ::testing::TestWithParam<GestureCase> {};

TEST_P(EditGestureTest, IsBracketedByTouchAndRelease) {
  const GestureCase& c = GetParam();
  PluginSession s;
  if (!s.Start())
    GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
  s.OpenEditor();
  if (c.prepare)
    c.prepare(s);
  s.Settle();
  s.Controller().ClearParameterTraffic();

  c.edit(s);
  s.Settle(); // the host's answers belong to the traffic too

  EXPECT_EQ(s.UnbracketedEdits(), "");
  const std::vector<aaxhost::ParameterEvent> traffic = s.Controller().ParameterTraffic();
  for (int idx : c.edited) {
    int values = 0;
    for (const aaxhost::ParameterEvent& e : traffic)
      values += e.id == ID(idx) && e.kind == aaxhost::ParameterEvent::Kind::SetValue;
    EXPECT_GT(values, 0) << "parameter " << idx << " was not edited";
  }
  const std::vector<double> v = s.PlugValues();
  for (const auto& [idx, value] : c.expected)
    EXPECT_NEAR(v[static_cast<size_t>(idx)], value, 1e-9) << "parameter " << idx;
  EXPECT_EQ(s.Disagreements(), "");
}

const GestureCase kCases[] = {
    {"mode selector",
     nullptr,
     [](PluginSession& s) {
       s.Backend().ScriptMenuChoice({}, 5);
       s.Click(session::kPreFilterMenu.x, session::kPreFilterMenu.y);
     },
     {PreFilterMode},
     {{PreFilterMode, 5}}},
    {"double click resets a knob",
     [](PluginSession& s) { s.Automate(Attack, 500); },
     [](PluginSession& s) { s.DoubleClick(session::kAttackKnob.x, session::kAttackKnob.y); },
     {Attack},
     {{Attack, 100}}},
    {"double click resets a linked limit and its partner",
     [](PluginSession& s) { s.Automate(MinGain, -12); },
     [](PluginSession& s) { s.DoubleClick(session::kMinGainKnob.x, session::kMinGainKnob.y); },
     {MinGain, MaxGain},
     {{MinGain, -6}, {MaxGain, 6}}},
    {"value typed after a double click on the value strip",
     nullptr,
     [](PluginSession& s) {
       s.Backend().ScriptTextEntry("250");
       s.DoubleClick(kAttackValueStrip.x, kAttackValueStrip.y);
     },
     {Attack},
     {{Attack, 250}}},
    {"value typed after a right click",
     nullptr,
     [](PluginSession& s) {
       s.Backend().ScriptTextEntry("1k5");
       s.RightClick(session::kAttackKnob.x, session::kAttackKnob.y);
     },
     {Attack},
     {{Attack, 1500}}},
    {"wheel on a linked limit",
     nullptr,
     [](PluginSession& s) { s.Wheel(session::kMaxGainKnob.x, session::kMaxGainKnob.y, 3.0f); },
     {MaxGain, MinGain},
     {{MaxGain, 9}, {MinGain, -9}}},
    {"drag on a linked limit",
     nullptr,
     [](PluginSession& s) {
       const session::Point p = session::kMinGainKnob;
       s.Down(p.x, p.y);
       for (int dy = 2; dy <= 10; dy += 2)
         s.Drag(p.x, p.y + dy);
       s.Host().Idle(); // the host answers in the middle of the gesture
       s.Drag(p.x, p.y + 14);
       s.Up(p.x, p.y + 14);
     },
     {MinGain, MaxGain},
     {}},
    {"factory preset from the preset menu",
     nullptr,
     [](PluginSession& s) {
       s.Backend().ScriptMenuChoice({6}, 0);
       s.Click(session::kPresetButton.x, session::kPresetButton.y);
     },
     {PreFilterMode},
     {}},
};

INSTANTIATE_TEST_SUITE_P(EveryWayOfEditing, EditGestureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GestureCase>& testInfo) {
                           std::string name;
                           for (const char* p = testInfo.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           return name;
                         });

// The host closes the window in the middle of a drag: no mouse-up will come, and the host
// must not be left touched.
TEST(EditGesture, WindowClosedMidDragReleasesTheTouch) {
  PluginSession s;
  if (!s.Start())
    GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
  s.OpenEditor();
  s.Settle();
  s.Controller().ClearParameterTraffic();
  const session::Point p = session::kMinGainKnob;
  s.Down(p.x, p.y);
  s.Drag(p.x, p.y + 6);
  s.CloseEditor();
  EXPECT_EQ(s.UnbracketedEdits(), "");
}

} // namespace
