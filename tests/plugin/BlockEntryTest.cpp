// The block entry against a one-sample reference: a second instance, moved through the
// same parameter changes, whose rider is driven by RiderDsp::Process sample by sample with
// the feedback counted after every sample. Outputs and the rider's meter values must agree
// within 1e-12 relative, the meter controls within 1e-10 of their travel, the texts and the
// "Out:Gain" flag exactly. With the meters on demand (as the LV2 binding asks) the editor's
// meters and "Out:Gain" stay the same, and the meter values agree whenever brought up to date.
#include "tests/plugin/VelomarkRig.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

using namespace velomark_test;

namespace {

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Within `relative` of the larger magnitude or of `scale`.
bool Close(double a, double b, double relative, double scale = 0.0) {
  if (SameBits(a, b))
    return true;
  const double size = std::max({std::fabs(a), std::fabs(b), scale});
  return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= relative * size;
}

// An output sample: within 1e-12, where the flush of float subnormals to 0 may fall on either
// side of FLT_MIN for a sample right at it.
bool CloseSample(double a, double b) {
  const double edge = static_cast<double>(FLT_MIN) * (1.0 + 1e-11);
  return Close(a, b, 1e-12) || (std::fabs(a) <= edge && std::fabs(b) <= edge);
}

// A meter value; those in dB within 1e-12 of the linear value they show.
bool CloseMeter(int meter, double a, double b) {
  return Close(a, b, 1e-12, meter <= RiderDsp::kMeterGainDb ? 8.685889638065037 : 0.0);
}

// The one-sample loop the block entry replaced, with its routing written out for one
// channel configuration.
class OneSampleReference {
public:
  OneSampleReference(Rig& rig, bool stereo, bool sideChain)
      : mPlug(rig.Plug()), mDsp(const_cast<RiderDsp&>(rig.Plug().Dsp())), mStereo(stereo),
        mSideChain(sideChain) {}

  void Process(double* const* in, double* outL, double* outR, int n) {
    const Velomark::Mirrors m = mPlug.GetMirrors();
    const double* mainL = in[0];
    const double* mainR = mStereo ? in[1] : in[0];
    const double* sideL = mSideChain ? in[mStereo ? 2 : 1] : mainL;
    const double* sideR = mSideChain ? in[mStereo ? 2 : 1] : mainR;
    for (int i = 0; i < n; ++i) {
      mDsp.Process(m.preFilterMode, m.autoRelease, m.power, m.filterFocus, m.idleGain, m.outputGain,
                   m.gainAutomationMode, mPlug.OutGainMirror(), m.sideChainMode, mainL[i], mainR[i],
                   sideL[i], sideR[i], m.targetLevel + m.noiseLevel, m.targetLevel, m.minGain,
                   m.maxGain);
      outL[i] = Flush(mDsp.outL);
      outR[i] = Flush(mDsp.outR);
      mPlug.CountFeedbackSamples(1);
    }
  }

private:
  static double Flush(double x) { return std::fabs(x) < static_cast<double>(FLT_MIN) ? 0.0 : x; }

  Velomark& mPlug;
  RiderDsp& mDsp;
  bool mStereo, mSideChain;
};

struct ProgrammeCase {
  const char* name;
  Rig::Layout layout;
  bool sideChain;
  double sampleRate;
  unsigned seed;
  bool metersOnDemand = false;
};

void PrintTo(const ProgrammeCase& c, std::ostream* os) {
  *os << c.name;
}

class BlockEntryMatchesOneSampleLoop : public VelomarkTest,
                                       public ::testing::WithParamInterface<ProgrammeCase> {};

// A programme segment: noise at a random level, silence, full scale or a tail far below
// the float range (the outputs must flush it to zero).
void FillSegment(std::mt19937& rng, std::vector<double>& ch, int offset, int n, int kind) {
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> db(-70.0, 0.0);
  const double amplitude = kind == 0   ? DbToLinear(db(rng))
                           : kind == 1 ? 0.0
                           : kind == 2 ? 1.5
                                       : 1e-42;
  for (int i = 0; i < n; ++i)
    ch[static_cast<size_t>(offset + i)] = amplitude * noise(rng);
}

TEST_P(BlockEntryMatchesOneSampleLoop, WithinOnePartInATrillion) {
  const ProgrammeCase& c = GetParam();
  const bool stereo = c.layout == Rig::Layout::Stereo;
  Rig plugRig(c.layout, c.sampleRate);
  Rig refRig(c.layout, c.sampleRate);
  // Connect the channels the way the host does (a block of 0 frames changes nothing else).
  float silence[1] = {0.f};
  std::vector<const float*> mains(stereo ? 2 : 1, silence);
  for (Rig* rig : {&plugRig, &refRig})
    rig->RenderBlock(mains, 0, c.sideChain ? silence : nullptr);
  OneSampleReference reference(refRig, stereo, c.sideChain);
  plugRig.Plug().SetMetersOnDemand(c.metersOnDemand);

  std::mt19937 rng(c.seed);
  const int channels = plugRig.Plug().NInChannels();
  const int total = std::max(100000, static_cast<int>(c.sampleRate * 20.0));
  std::vector<std::vector<double>> in(static_cast<size_t>(channels),
                                      std::vector<double>(static_cast<size_t>(total)));
  for (int pos = 0; pos < total;) {
    const int n = std::min(total - pos, std::uniform_int_distribution<int>(1, 30000)(rng));
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng) % 4 == 3 ? 3 : 0;
    for (auto& ch : in)
      FillSegment(rng, ch, pos, n, kind == 0 ? std::uniform_int_distribution<int>(0, 2)(rng) : 3);
    pos += n;
  }

  const EditorControlIndices& ci = plugRig.Plug().Controls();
  const int meterControls[] = {ci.clipLed,      ci.idleLed,       ci.rideLed,    ci.vuNeedle,
                               ci.vuHoldNeedle, ci.vuLevelNeedle, ci.gainNeedle, ci.outGain};
  const int textControls[] = {ci.targetLevelText, ci.gainScaleLowText, ci.gainScaleHighText};
  auto text = [](Rig& rig, int idx) {
    return std::string(dynamic_cast<ITextControl*>(rig.Gui().GetControl(idx))->GetLastSetText());
  };

  std::vector<double> outA(2 * static_cast<size_t>(total)), outB(outA.size());
  std::uniform_int_distribution<int> blockSize(0, 1500);
  std::uniform_real_distribution<double> position(0.0, 1.0);
  int blocks = 0;
  for (int pos = 0; pos < total; ++blocks) {
    // Between blocks, a few parameters move to random positions on both instances.
    if (blocks % 3 == 0) {
      const int changes = std::uniform_int_distribution<int>(1, 3)(rng);
      for (int k = 0; k < changes; ++k) {
        const int idx = std::uniform_int_distribution<int>(0, kNumParams - 1)(rng);
        const double value = position(rng);
        plugRig.Plug().SetParameterFromHost(idx, value);
        refRig.Plug().SetParameterFromHost(idx, value);
      }
    }
    // Mostly host-sized blocks, sometimes a sample or two.
    const int n =
        std::min(total - pos,
                 blocks % 7 == 0 ? std::uniform_int_distribution<int>(0, 2)(rng) : blockSize(rng));
    std::vector<double*> inputs;
    for (auto& ch : in)
      inputs.push_back(ch.data() + pos);
    double* outputsA[2] = {outA.data() + pos, outA.data() + total + pos};
    double* outB0 = outB.data() + pos;
    double* outB1 = stereo ? outB.data() + total + pos : outB0;
    plugRig.Plug().ProcessDoubleReplacing(inputs.data(), outputsA, n);
    reference.Process(inputs.data(), outB0, outB1, n);

    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(CloseSample(outputsA[0][i], outB0[i]))
          << "left at " << pos + i << ": " << outputsA[0][i] << " vs " << outB0[i];
      if (stereo) {
        ASSERT_TRUE(CloseSample(outputsA[1][i], outB1[i]))
            << "right at " << pos + i << ": " << outputsA[1][i] << " vs " << outB1[i];
      }
    }
    for (int idx : meterControls)
      ASSERT_TRUE(Close(plugRig.Gui().GetControl(idx)->GetValue(),
                        refRig.Gui().GetControl(idx)->GetValue(), 1e-10, 1.0))
          << "control " << idx << " after sample " << pos + n;
    for (int idx : textControls)
      ASSERT_EQ(text(plugRig, idx), text(refRig, idx)) << "after sample " << pos + n;
    // On demand, every other block leaves the values stale (and the timer below reads them).
    const bool metersKnown = !c.metersOnDemand || blocks % 2 == 0;
    if (c.metersOnDemand && metersKnown)
      plugRig.Plug().RefreshMeterValues();
    for (int m = 0; m < RiderDsp::kMeterValues && metersKnown; ++m)
      ASSERT_TRUE(CloseMeter(m, plugRig.Plug().Dsp().meterValues[static_cast<size_t>(m)],
                             refRig.Plug().Dsp().meterValues[static_cast<size_t>(m)]))
          << "meter value " << m << " after sample " << pos + n;
    const bool pending = refRig.Plug().OutGainPending();
    ASSERT_EQ(plugRig.Plug().OutGainPending(), pending) << "after sample " << pos + n;

    // Now and then the editor timer turns the flag into "Out:Gain" (which "Read" follows).
    if (blocks % 5 == 4 && pending) {
      plugRig.Plug().OnEditorTimer();
      refRig.Plug().OnEditorTimer();
      ASSERT_EQ(plugRig.Plug().OutGainPending(), refRig.Plug().OutGainPending());
      ASSERT_TRUE(CloseMeter(RiderDsp::kMeterGainDb, plugRig.Plug().OutGainMirror(),
                             refRig.Plug().OutGainMirror()));
    }
    pos += n;
  }
  EXPECT_GT(blocks, 100);
}

// 30 Hz gives meter and automation periods of 0 and 1 samples: a tick after every sample.
const ProgrammeCase kProgrammes[] = {
    {"StereoSideChain", Rig::Layout::Stereo, true, 48000.0, 1},
    {"StereoNoSideChain", Rig::Layout::Stereo, false, 44100.0, 2},
    {"MonoSideChain", Rig::Layout::Mono, true, 44100.0, 3},
    {"MonoNoSideChain", Rig::Layout::Mono, false, 96000.0, 4},
    {"PeriodsOfZeroAndOne", Rig::Layout::Stereo, true, 30.0, 5},
    {"StereoSideChainMetersOnDemand", Rig::Layout::Stereo, true, 48000.0, 6, true},
    {"MonoMetersOnDemand", Rig::Layout::Mono, false, 44100.0, 7, true},
    {"PeriodsOfZeroAndOneMetersOnDemand", Rig::Layout::Stereo, true, 30.0, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Programmes, BlockEntryMatchesOneSampleLoop,
                         ::testing::ValuesIn(kProgrammes),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
