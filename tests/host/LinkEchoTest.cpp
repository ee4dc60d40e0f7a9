// The link switches with a host that answers every value the plug-in reports: quick edits,
// automation and the host's late echoes, in any order, settle after the last edit with
// both sides holding the same values and the linked partner following that edit.
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using session::PluginSession;
using session::Point;

namespace {

struct Link {
  const char* name;
  int first, second;
  Point firstKnob, secondKnob;
  // The partner's value for a value of the edited one.
  double (*partner)(double);
  // A value in the range where the link holds without clamping.
  double (*pick)(int which, std::mt19937& rng);
};

double Negated(double v) {
  return -v;
}
double Same(double v) {
  return v;
}
double PickGain(int which, std::mt19937& rng) {
  // The minimum stays below 0 dB and the maximum above, so neither limit crosses the other.
  std::uniform_real_distribution<double> d(0.5, 20.0);
  return which == 0 ? -d(rng) : d(rng);
}
double PickTime(int, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(5.0, 3000.0);
  return d(rng);
}

const Link kLinks[] = {
    {"Link Min/Max", MinGain, MaxGain, session::kMinGainKnob, session::kMaxGainKnob, &Negated,
     &PickGain},
    {"Link A/R", Attack, Release, session::kAttackKnob, session::kReleaseKnob, &Same, &PickTime},
};

class LinkEchoTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mSession.Start())
      GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
    mSession.OpenEditor();
    // Both links on: Link Min/Max is on by default, Link A/R is switched on by the host.
    mSession.Automate(LinkAttackRelease, 1);
    mSession.Settle();
  }

  // After the last edit, which left parameter `edited` at `value`: the host stops echoing,
  // both sides agree, the edited parameter keeps the value and its partner follows it.
  void ExpectSettled(const Link& link, int edited, double value, const std::string& what) {
    EXPECT_LE(mSession.Settle(), 3) << what << ": still echoing";
    const int changes = mSession.Host().NumberOfChanges();
    const int messages = mSession.SetValueMessages();
    for (int i = 0; i < 5; ++i)
      mSession.Host().Idle();
    EXPECT_EQ(mSession.Host().NumberOfChanges(), changes) << what;
    EXPECT_EQ(mSession.SetValueMessages(), messages) << what;
    EXPECT_EQ(mSession.Disagreements(), "") << what;
    const std::vector<double> v = mSession.PlugValues();
    const int other = edited == link.first ? link.second : link.first;
    EXPECT_NEAR(v[static_cast<size_t>(edited)], value, 1e-9) << what;
    EXPECT_NEAR(v[static_cast<size_t>(other)], link.partner(value), 1e-9) << what;
  }

  // A quick drag: several moves before the host's next idle.
  double DragKnob(const Link& link, int which, int pixels) {
    const Point p = which == 0 ? link.firstKnob : link.secondKnob;
    mSession.Down(p.x, p.y);
    for (int step = 1; step <= 4; ++step)
      mSession.Drag(p.x, p.y - pixels * step / 4);
    mSession.Up(p.x, p.y - pixels);
    return mSession.PlugValues()[static_cast<size_t>(which == 0 ? link.first : link.second)];
  }

  PluginSession mSession;
};

TEST_F(LinkEchoTest, QuickDragsOnEitherSideSettle) {
  for (const Link& link : kLinks) {
    for (int which : {0, 1}) {
      const std::string what = std::string(link.name) + (which ? " second" : " first");
      const int edited = which == 0 ? link.first : link.second;
      // Two drags in a row, then the host's idle answers all of it at once.
      DragKnob(link, which, 12);
      const double value = DragKnob(link, which, -7);
      ExpectSettled(link, edited, value, what);
    }
  }
}

TEST_F(LinkEchoTest, SeveralAutomationValuesInOneIdleSettle) {
  std::mt19937 rng(7);
  for (const Link& link : kLinks) {
    for (int which : {0, 1}) {
      const std::string what = std::string(link.name) + (which ? " second" : " first");
      const int edited = which == 0 ? link.first : link.second;
      double value = 0.0;
      for (int n = 0; n < 3; ++n) {
        value = link.pick(which, rng);
        mSession.Automate(edited, value);
      }
      ExpectSettled(link, edited, value, what);
    }
  }
}

// Drags, automation of either side and the host's idles in a random order: after the last
// edit, whichever it was, everything settles on it.
TEST_F(LinkEchoTest, MixedEditsAutomationAndEchoesSettleOnTheLastEdit) {
  std::mt19937 rng(2027);
  for (const Link& link : kLinks) {
    for (int round = 0; round < 12; ++round) {
      int edited = link.first;
      double value = 0.0;
      const int events = 3 + static_cast<int>(rng() % 6);
      for (int e = 0; e < events; ++e) {
        const int which = static_cast<int>(rng() % 2);
        switch (rng() % 3) {
        case 0: { // a drag; the gain limits move away from 0 dB so that they never cross
          edited = which == 0 ? link.first : link.second;
          int sign = rng() % 2 ? 1 : -1;
          if (link.first == MinGain)
            sign = which == 0 ? -1 : 1;
          value = DragKnob(link, which, sign * static_cast<int>(2 + rng() % 6));
          break;
        }
        case 1:
          edited = which == 0 ? link.first : link.second;
          value = link.pick(which, rng);
          mSession.Automate(edited, value);
          break;
        default: // the host's idle in the middle of it
          mSession.Host().Idle();
          break;
        }
      }
      if (value == 0.0)
        continue; // only idles this round
      ExpectSettled(link, edited, value,
                    std::string(link.name) + " round " + std::to_string(round));
    }
  }
}

// The closing figure: set-value messages and the host's change count for one second of
// idles after a burst of drags.
TEST_F(LinkEchoTest, BurstOfEditsCostsAFixedNumberOfMessages) {
  mSession.Controller().ClearParameterTraffic();
  const int changesBefore = mSession.Host().NumberOfChanges();
  for (const Link& link : kLinks)
    for (int which : {0, 1})
      DragKnob(link, which, which ? 6 : -6);
  for (int i = 0; i < 60; ++i)
    mSession.Host().Idle();
  const int messages = mSession.SetValueMessages();
  const int changes = mSession.Host().NumberOfChanges() - changesBefore;
  RecordProperty("set_value_messages", messages);
  RecordProperty("host_changes", changes);
  std::printf("burst of 4 drags, 60 idles: %d set-value messages, %d host changes\n", messages,
              changes);
  for (int i = 0; i < 60; ++i)
    mSession.Host().Idle();
  EXPECT_EQ(mSession.SetValueMessages(), messages) << "the second second must be quiet";
  EXPECT_EQ(mSession.Host().NumberOfChanges() - changesBefore, changes);
}

} // namespace
