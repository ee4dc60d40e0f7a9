// The host binding end to end: the test bundle is loaded by the host library and driven
// through its entry points, exactly as a host would; the test plug-in inside reports what it
// saw through the bundle's probe.
#include "common/Version.h"
#include "graphics/IGraphics.h"
#include "graphics/IHostViewContainer.h"
#include "host/IPlugAAX.h"
#include "platform/aax/host/AAXHost.h"
#include "plugin/params/Parameters.h"
#include "tests/host/HostTestProbe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using aaxhost::Bundle;
using aaxhost::FieldKind;
using aaxhost::Instance;
using aaxhost::InstanceOptions;
using aaxhost::ParameterEvent;
using ::testing::ElementsAre;

namespace {

constexpr AAX_CTypeID kProductCode = AAX_FourCC("VMRK");
// The state is one double for each parameter and nothing else: 21 parameters of 8 bytes make 168.
constexpr int kStateBytes = kNumParams * static_cast<int>(sizeof(double));

// The library handle of the loaded bundle, for symbols the host itself never asks for.
class LibraryHandle {
public:
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this can't bring
  // in a second copy with its own probe. It still adds a reference, which the destructor gives
  // back.
  explicit LibraryHandle(const std::string& path)
      : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
  ~LibraryHandle() {
    if (mHandle)
      dlclose(mHandle);
  }
  // Returns null both for an unknown symbol and for a library that wasn't loaded, so tests that
  // expect null need to check Loaded first.
  void* Symbol(const char* name) const { return mHandle ? dlsym(mHandle, name) : nullptr; }
  bool Loaded() const { return mHandle != nullptr; }

private:
  void* mHandle;
};

// The real parameter table, built here as the reference the host's view is checked against.
class ReferenceTable {
public:
  // The parameters are created first because the definition call fills in entries that already
  // exist in the list.
  ReferenceTable() {
    for (int i = 0; i < kNumParams; ++i)
      mParams.Add(new IParam);
    DefineVelomarkParameters(mParams, ParameterDefaults{});
  }
  // The argument true deletes the parameters along with the list's entries.
  ~ReferenceTable() { mParams.Empty(true); }
  const IParam& operator[](int i) const { return *mParams.Get(i); }

private:
  WDL_PtrList<IParam> mParams;
};

// Reads the plain, not normalized, values through the chunk, in parameter order, so a parameter's
// index is also its index here. The copy by memcpy avoids reading a char buffer as doubles in
// place. The check is an EXPECT because an ASSERT can't be used in a function that returns a
// value.
std::vector<double> StateOf(Instance& instance) {
  std::vector<char> bytes;
  EXPECT_EQ(instance.GetChunk(kProductCode, &bytes), AAX_SUCCESS);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

// The host counts parameters from 1, the plug-in from 0: Attack, published as "4", has index 3.
std::string ID(int paramIdx) {
  return std::to_string(paramIdx + 1);
}

// Loads the bundle once for the whole suite. The probe lives inside the loaded library, so its
// pointer is good only while that stays loaded, and all tests share it.
class HostBundleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    sBundle = Bundle::Load(TEST_BUNDLE, &error);
    ASSERT_TRUE(sBundle) << error;
    // Comes after Load, since the handle can only be had for a library that is already in the
    // process.
    sLibrary = new LibraryHandle(sBundle->LibraryPath());
    auto get = reinterpret_cast<HostTestProbeProc>(sLibrary->Symbol("HostTestProbeGet"));
    ASSERT_NE(get, nullptr);
    sProbe = get();
  }
  static void TearDownTestSuite() {
    // The handle holds its own reference to the library and is given back before the bundle is
    // released.
    delete sLibrary;
    sLibrary = nullptr;
    sBundle.reset();
  }

  void SetUp() override {
    // Stops here when loading failed, before the line below writes through the probe. That line
    // clears the counts and switches left by the preceding test, so a test sets its own switches
    // after SetUp and before Make.
    ASSERT_TRUE(sBundle);
    *sProbe = HostTestProbe{};
  }

  // Type 0 is mono and 1 stereo, in the order the bundle describes them. With initialize false the
  // instance is left as it is before the host's Initialize. On failure the test is marked failed
  // and null is returned.
  std::unique_ptr<Instance> Make(size_t type = 0, bool initialize = true) {
    InstanceOptions options;
    options.typeIndex = type;
    options.initialize = initialize;
    // The rate that the publishing test expects to find in the plug-in afterwards.
    options.sampleRate = 48000.0;
    std::string error;
    auto instance = sBundle->CreateInstance(options, &error);
    EXPECT_TRUE(instance) << error;
    return instance;
  }

  HostTestProbe& Probe() { return *sProbe; }

  static std::shared_ptr<Bundle> sBundle;
  static LibraryHandle* sLibrary;
  static HostTestProbe* sProbe;
};

std::shared_ptr<Bundle> HostBundleTest::sBundle;
LibraryHandle* HostBundleTest::sLibrary = nullptr;
HostTestProbe* HostBundleTest::sProbe = nullptr;

// Mono blocks: one main channel and an optional side chain.
struct MonoBlock {
  // The three fills differ, so a sample tells where it came from: 0.25 from the main input, -0.5
  // from the side chain, and 99 means the output was never written.
  explicit MonoBlock(int frames, float value = 0.25f)
      : main(static_cast<size_t>(frames), value), side(static_cast<size_t>(frames), -0.5f),
        out(static_cast<size_t>(frames), 99.0f) {}
  void Render(Instance& instance, bool withSideChain) {
    const float* in[] = {main.data()};
    float* outs[] = {out.data()};
    // Null stands for an unplugged side chain.
    instance.Render(in, outs, static_cast<int32_t>(main.size()),
                    withSideChain ? side.data() : nullptr);
  }
  std::vector<float> main, side, out;
};

// ---- registration and description ---------------------------------------------------

TEST_F(HostBundleTest, DescribesTwoSideChainTypesUnderTheProductIdentity) {
  const aaxhost::PluginDescription& d = sBundle->Description();
  EXPECT_EQ(d.manufacturerName, "Kelvarsoft");
  EXPECT_THAT(d.packageNames, ElementsAre("Velomark"));
  EXPECT_EQ(d.packageVersion, static_cast<uint32_t>(kVelomarkVersion));
  ASSERT_EQ(d.effects.size(), 1u);
  const aaxhost::EffectDescription& e = d.effects[0];
  EXPECT_EQ(e.effectID, "com.Kelvarsoft.aax.Velomark");
  EXPECT_THAT(e.names, ElementsAre("Velomark"));
  EXPECT_EQ(e.categories, static_cast<uint32_t>(AAX_ePlugInCategory_Dynamics));
  EXPECT_NE(e.createEffectParameters, nullptr);
  EXPECT_NE(e.createGUI, nullptr);

  struct Expected {
    AAX_EStemFormat stem;
    // Four letters and the terminating zero.
    const char native[5];
    const char audioSuite[5];
  };
  // Listed in the order of the type index, mono before stereo, as Make relies on.
  const Expected expected[] = {{AAX_eStemFormat_Mono, "EFN1", "EFA1"},
                               {AAX_eStemFormat_Stereo, "EFN2", "EFA2"}};
  ASSERT_EQ(e.types.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const aaxhost::TypeDescription& type = e.types[t];
    EXPECT_EQ(type.inputStemFormat, expected[t].stem);
    EXPECT_EQ(type.outputStemFormat, expected[t].stem);
    EXPECT_EQ(type.nativeID, AAX_FourCC(expected[t].native));
    EXPECT_EQ(type.audioSuiteID, AAX_FourCC(expected[t].audioSuite));
    EXPECT_EQ(type.manufacturerID, AAX_FourCC("KLVF"));
    EXPECT_EQ(type.productID, kProductCode);
    EXPECT_TRUE(type.sideChain);
    EXPECT_TRUE(type.canBypass);
    EXPECT_EQ(type.latency, 0);
    EXPECT_NE(type.renderCallback, nullptr);

    // The position in this list is the field's index, which is how the checks after the loop find
    // the transport at 2, the meters at 7 and the private data at 8.
    const FieldKind kinds[] = {
        FieldKind::Empty,        FieldKind::Empty,    FieldKind::MIDINode,
        FieldKind::AudioIn,      FieldKind::AudioOut, FieldKind::SideChainIn,
        FieldKind::BufferLength, FieldKind::Meters,   FieldKind::PrivateData};
    // An ASSERT, because the loop below indexes the described fields by this count.
    ASSERT_EQ(type.fields.size(), std::size(kinds));
    for (size_t f = 0; f < std::size(kinds); ++f) {
      EXPECT_EQ(type.fields[f].index, static_cast<AAX_CFieldIndex>(f));
      EXPECT_EQ(type.fields[f].kind, kinds[f]) << "field " << f;
    }
    EXPECT_EQ(type.fields[2].midiNodeType, AAX_eMIDINodeType_Transport);
    EXPECT_EQ(type.fields[2].name, "Transport");
    EXPECT_EQ(type.fields[2].channelMask, 0xFFFFu);
    EXPECT_EQ(type.fields[7].meterCount, 0u);
    // The private data holds a single pointer, the effect object; the bare context in the test of
    // bad blocks is built on that.
    EXPECT_EQ(type.fields[8].privateDataSize, static_cast<int32_t>(sizeof(void*)));
  }
}

TEST_F(HostBundleTest, BundleExportsOnlyItsEntryPoints) {
  // Without a handle every lookup gives null, and the check for hidden symbols would pass for the
  // wrong reason.
  ASSERT_TRUE(sLibrary->Loaded());
  for (const char* entry : {"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory",
                            "ACFCanUnloadNow", "ACFStartup", "ACFShutdown", "ACFGetSDKVersion"})
    EXPECT_NE(sLibrary->Symbol(entry), nullptr) << entry;
  // The description, the factory and the static libraries' code stay inside.
  for (const char* internal : {"_Z21GetEffectDescriptionsP15AAX_ICollection", "_Z8MakePlugv",
                               "_ZN9IPlugBase5ResetEv", "_ZN8IPlugAAX10EffectInitEv"})
    EXPECT_EQ(sLibrary->Symbol(internal), nullptr) << internal;
}

TEST_F(HostBundleTest, BundleHoldsItsResourcesAndInfoAndFindsThemFromItsLibrary) {
  // The probe was cleared before the test, so an instance has to be made before its folders are
  // filled in.
  auto instance = Make();
  ASSERT_TRUE(Probe().foundBundle);
  ASSERT_TRUE(Probe().foundResources);
  const std::string bundle = Probe().bundleFolder;
  // The closing slash is part of the folder's name; the paths below are joined on without adding
  // one.
  EXPECT_TRUE(bundle.ends_with("/VelomarkTest.aaxplugin/")) << bundle;
  EXPECT_EQ(std::string(Probe().resourcesFolder), bundle + "Contents/Resources/");

  std::ifstream image(std::string(Probe().resourcesFolder) + "background.png", std::ios::binary);
  EXPECT_TRUE(image.good());
  std::ifstream info(bundle + "Contents/Info.txt");
  std::stringstream text;
  // A missing file leaves the text empty, so the substring checks below fail on it without a test
  // of their own.
  text << info.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("com.Kelvarsoft.aax.Velomark"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr(kVelomarkVersionText));
  // The manual is configured with the version when the product is built.
  std::ifstream manual(std::string(Probe().resourcesFolder) + "doc/manual.html");
  std::stringstream page;
  page << manual.rdbuf();
  EXPECT_THAT(page.str(),
              ::testing::HasSubstr(std::string("<h1>Velomark ") + kVelomarkVersionText + "</h1>"));
}

// A collection that fails the way a broken host might.
class FailingCollection : public AAX_ICollection {
public:
  // Chooses between the two failures of NewDescriptor: an exception or a null result. The other
  // calls succeed, so the descriptor is the only thing that goes wrong.
  explicit FailingCollection(bool throws) : mThrows(throws) {}
  AAX_IEffectDescriptor* NewDescriptor() override {
    if (mThrows)
      throw std::runtime_error("host out of memory");
    return nullptr;
  }
  AAX_Result AddEffect(const char*, AAX_IEffectDescriptor*) override { return AAX_SUCCESS; }
  AAX_Result SetManufacturerName(const char*) override { return AAX_SUCCESS; }
  AAX_Result AddPackageName(const char*) override { return AAX_SUCCESS; }
  AAX_Result SetPackageVersion(uint32_t) override { return AAX_SUCCESS; }

private:
  bool mThrows;
};

TEST_F(HostBundleTest, RegistrationReportsAMissingDescriptorAndCatchesExceptions) {
  auto registerPlugin =
      reinterpret_cast<AAX_ACFRegisterPluginProc>(sLibrary->Symbol("ACFRegisterPlugin"));
  ASSERT_NE(registerPlugin, nullptr);
  FailingCollection noDescriptor(false);
  EXPECT_EQ(registerPlugin(&noDescriptor), AAX_ERROR_NULL_OBJECT);
  FailingCollection throwing(true);
  // The exception has to end inside the entry point and come out as a result code. The cast is
  // needed because the constant is too large for a signed 32-bit value.
  EXPECT_EQ(registerPlugin(&throwing), static_cast<AAX_Result>(0x8000FFFF));
}

TEST_F(HostBundleTest, FailedConstructionGivesNoObjectAndTheBundleCanUnloadAgain) {
  // Read when the plug-in is constructed, so it is set before the instance is asked for.
  Probe().throwOnConstruct = true;
  std::string error;
  // Calls CreateInstance directly because Make would count the missing object as a test failure.
  EXPECT_EQ(sBundle->CreateInstance(InstanceOptions{}, &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("made no object"));
  // An object abandoned halfway must not stay in the count of live ones, or the host could never
  // unload the bundle.
  EXPECT_TRUE(sBundle->CanUnloadNow());

  Probe().throwOnConstruct = false;
  auto instance = Make();
  EXPECT_FALSE(sBundle->CanUnloadNow());
  instance.reset();
  EXPECT_TRUE(sBundle->CanUnloadNow());
  // Covers the good instance as well: whatever was fully constructed has been destroyed.
  EXPECT_EQ(Probe().constructed, Probe().destroyed);
}

// ---- publishing ----------------------------------------------------------------------

TEST_F(HostBundleTest, PublishesMasterBypassThenEveryParameterByNumber) {
  auto instance = Make();
  // The order matters as well as the content: the bypass comes first, then "1" to "21".
  std::vector<std::string> expected = {kAAX_MasterBypassID};
  for (int i = 0; i < kNumParams; ++i)
    expected.push_back(ID(i));
  EXPECT_EQ(instance->ParameterIDs(), expected);

  AAX_IParameter* bypass = instance->Effect()->GetParameter(kAAX_MasterBypassID);
  ASSERT_NE(bypass, nullptr);
  EXPECT_EQ(bypass->Name(), "Master Bypass");
  EXPECT_EQ(bypass->GetNumberOfSteps(), 2u);
  EXPECT_EQ(bypass->GetType(), AAX_eParameterType_Discrete);
  EXPECT_TRUE(bypass->Automatable());
  AAX_CString text;
  // The text follows the value: "bypass" while it is at its initial position, "on" once it is set
  // to 1.
  EXPECT_TRUE(bypass->GetValueString(-1, &text));
  EXPECT_EQ(text, "bypass");
  instance->SetParameter(kAAX_MasterBypassID, 1.0);
  EXPECT_TRUE(bypass->GetValueString(-1, &text));
  EXPECT_EQ(text, "on");

  // EffectInit read the host's rate, then reset.
  EXPECT_EQ(Probe().plug->SampleRate(), 48000.0);
  EXPECT_GE(Probe().resets, 1);
}

TEST_F(HostBundleTest, EachParameterReachesTheHostWithItsKindStepsNameAndDefault) {
  auto instance = Make();
  const ReferenceTable ref;
  for (int i = 0; i < kNumParams; ++i) {
    const IParam& p = ref[i];
    SCOPED_TRACE(p.mName);
    AAX_IParameter* published = instance->Effect()->GetParameter(ID(i).c_str());
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->Name(), p.NameForHost());
    EXPECT_EQ(published->Automatable(), p.mCanAutomate);
    // Booleans and enumerations both count as discrete, with one step for each text.
    const bool discrete =
        p.ParamType() == IParam::kParamTypeBool || p.ParamType() == IParam::kParamTypeEnum;
    if (discrete) {
      EXPECT_EQ(published->GetType(), AAX_eParameterType_Discrete);
      EXPECT_EQ(published->GetNumberOfSteps(), static_cast<uint32_t>(p.EnumTextCount()));
      AAX_CString text;
      EXPECT_TRUE(published->GetValueString(-1, &text));
      // The default is the index of its text here. Nothing has been set on this instance, so the
      // current text must be the default's.
      EXPECT_EQ(text, p.EnumTextFor(static_cast<int>(p.mDefault)));
    } else {
      EXPECT_EQ(published->GetType(), AAX_eParameterType_Continuous);
      EXPECT_EQ(published->GetNumberOfSteps(), 128u);
      // The default is a plain value, while the host holds a position from 0 to 1, so it goes
      // through the parameter's own curve first.
      EXPECT_NEAR(published->GetNormalizedDefaultValue(), p.NormalizedFromValue(p.mDefault), 1e-9);
      AAX_CString text;
      EXPECT_TRUE(published->GetValueString(-1, &text));
      // A parameter without a label has no suffix to look for; one labelled "Hz" must end in "
      // Hz".
      if (p.LabelForHost()[0]) {
        EXPECT_TRUE(text.ends_with(std::string(" ") + p.LabelForHost())) << text;
      }
    }
  }
  // A fixed number beside the comparisons above, which would follow the table if both sides lost a
  // step.
  EXPECT_EQ(instance->Effect()->GetParameter(ID(GainAutomationMode).c_str())->GetNumberOfSteps(),
            3u);
}

TEST_F(HostBundleTest, ContinuousParametersFollowTheirOwnCurveBothWays) {
  auto instance = Make();
  const ReferenceTable ref;
  for (int i = 0; i < kNumParams; ++i) {
    const IParam& p = ref[i];
    if (p.ParamType() != IParam::kParamTypeDouble)
      continue;
    SCOPED_TRACE(p.mName);
    // Both ends and two positions off the middle: on a curved parameter a straight-line mapping
    // would be right at the ends and wrong in between.
    for (const double x : {0.0, 0.37, 0.8, 1.0}) {
      ASSERT_EQ(instance->SetParameter(ID(i).c_str(), x), AAX_SUCCESS);
      // The chunk gives the plain value and GetParameter the position, so the two checks cover the
      // curve and its inverse.
      EXPECT_NEAR(StateOf(*instance)[static_cast<size_t>(i)], p.ValueFromNormalized(x), 1e-9);
      // Starts outside the range, so a call that succeeds without writing a value is noticed.
      double back = -1.0;
      ASSERT_EQ(instance->GetParameter(ID(i).c_str(), &back), AAX_SUCCESS);
      EXPECT_NEAR(back, x, 1e-9);
    }
  }
}

// ---- host to plug-in -----------------------------------------------------------------

TEST_F(HostBundleTest, NumberedIdentifiersReachTheirParametersAndOthersAreRejected) {
  auto instance = Make();
  const ReferenceTable ref;
  const int changesBefore = instance->NumberOfChanges();
  // Drops the changes recorded while the instance was being set up; only those made below are to
  // be counted.
  Probe().paramChangeCount = 0;

  // "1" is index 0, OutGain, and "21" is index 20, SideChainMode: the first and the last
  // parameter.
  ASSERT_EQ(instance->SetParameter("1", 0.75), AAX_SUCCESS);
  ASSERT_EQ(instance->SetParameter("21", 1.0), AAX_SUCCESS);
  EXPECT_THAT(
      std::vector<int>(Probe().paramChanges, Probe().paramChanges + Probe().paramChangeCount),
      ElementsAre(OutGain, SideChainMode));
  const std::vector<double> state = StateOf(*instance);
  EXPECT_NEAR(state[OutGain], ref[OutGain].ValueFromNormalized(0.75), 1e-9);
  // Position 1 on an enumeration is exactly its last entry, so no tolerance is needed.
  EXPECT_EQ(state[SideChainMode], ref[SideChainMode].mMax);
  EXPECT_EQ(instance->NumberOfChanges(), changesBefore + 2);

  // The bypass is the SDK's alone: it never reaches a parameter of the plug-in.
  ASSERT_EQ(instance->SetParameter(kAAX_MasterBypassID, 1.0), AAX_SUCCESS);
  EXPECT_EQ(Probe().paramChangeCount, 2);

  // "22" and "0" are the neighbours of the valid range. "1x" and " 1" would pass a lenient number
  // parser as 1, so the whole text has to be a plain number.
  for (const char* bad : {"22", "0", "", "abc", "1x", "-1", " 1"})
    EXPECT_EQ(instance->SetParameter(bad, 0.5), AAX_ERROR_INVALID_PARAMETER_ID)
        << '"' << bad << '"';
  // Goes straight to the effect's update call, so the null identifier reaches the binding itself.
  EXPECT_EQ(
      instance->Effect()->UpdateParameterNormalizedValue(nullptr, 0.5, AAX_eUpdateSource_Parameter),
      AAX_ERROR_INVALID_PARAMETER_ID);
  EXPECT_EQ(Probe().paramChangeCount, 2);
  // Compared exactly: a rejected identifier must not shift any value, even by rounding.
  EXPECT_EQ(StateOf(*instance), state);
}

TEST_F(HostBundleTest, PositionsOutsideTheRangeOrNotANumberLeaveValuesInRange) {
  auto instance = Make();
  const ReferenceTable ref;
  // NaN needs its own care, because each ordered comparison with it is false and a clamp built on
  // "below" and "above" can let it through.
  for (const double x : {-3.0, 7.0, std::nan(""), double{INFINITY}, -double{INFINITY}}) {
    for (int i = 0; i < kNumParams; ++i)
      ASSERT_EQ(instance->SetParameter(ID(i).c_str(), x), AAX_SUCCESS);
    const std::vector<double> state = StateOf(*instance);
    for (int i = 0; i < kNumParams; ++i) {
      // A NaN in the state would fail this comparison and the next one, so both also prove that
      // the value is a number.
      EXPECT_GE(state[static_cast<size_t>(i)], ref[i].mMin) << ref[i].mName << " at " << x;
      EXPECT_LE(state[static_cast<size_t>(i)], ref[i].mMax) << ref[i].mName << " at " << x;
      double published = -1.0;
      instance->GetParameter(ID(i).c_str(), &published);
      EXPECT_TRUE(published >= 0.0 && published <= 1.0) << ref[i].mName << " at " << x;
    }
  }
}

// ---- plug-in to host -----------------------------------------------------------------

TEST_F(HostBundleTest, EditGesturesAndValuesGoToTheHostUnderTheParameterNumber) {
  InstanceOptions options;
  // With this on, the simulated host answers each value it is sent. Make doesn't offer the option,
  // so the instance is created directly.
  options.echoParameterChanges = true;
  std::string error;
  auto instance = sBundle->CreateInstance(options, &error);
  ASSERT_TRUE(instance) << error;
  // Clears what was sent while the instance was starting, so the traffic below is this test's
  // alone.
  instance->GetController().ClearParameterTraffic();

  IPlugAAX* plug = Probe().plug;
  plug->HostParamEditBegin(Attack);
  plug->HostParamValue(Attack, 0.4);
  plug->HostParamEditEnd(Attack);
  // A value alone must not gain a touch or a release on its way: the traffic holds four events,
  // not six.
  plug->HostParamValue(OutGain, 0.6); // no touch around it
  const auto traffic = instance->GetController().ParameterTraffic();
  // An ASSERT, because the lines below index four entries.
  ASSERT_EQ(traffic.size(), 4u);
  EXPECT_EQ(traffic[0].kind, ParameterEvent::Kind::Touch);
  EXPECT_EQ(traffic[0].id, "4");
  EXPECT_EQ(traffic[1].kind, ParameterEvent::Kind::SetValue);
  EXPECT_EQ(traffic[1].id, "4");
  EXPECT_EQ(traffic[1].value, 0.4);
  EXPECT_EQ(traffic[2].kind, ParameterEvent::Kind::Release);
  EXPECT_EQ(traffic[3].kind, ParameterEvent::Kind::SetValue);
  EXPECT_EQ(traffic[3].id, "1");

  // The host's answer comes back as an update and reaches the parameter.
  EXPECT_EQ(instance->Idle(), 2);
  EXPECT_TRUE(instance->GetController().EchoFailures().empty());
  double value = 0.0;
  instance->GetParameter("4", &value);
  EXPECT_NEAR(value, 0.4, 1e-9);

  // Indices that were never published go nowhere.
  instance->GetController().ClearParameterTraffic();
  // kNumParams is the first index past the end, -1 lies before the start and 99 is far outside;
  // each of the three calls has to check its own index.
  plug->HostParamEditBegin(kNumParams);
  plug->HostParamValue(-1, 0.5);
  plug->HostParamEditEnd(99);
  EXPECT_TRUE(instance->GetController().ParameterTraffic().empty());
}

TEST_F(HostBundleTest, OfflineNotificationsSetTheFlagAndReset) {
  auto instance = Make();
  IPlugAAX* plug = Probe().plug;
  // Setting up has already caused resets, so the checks below count from here.
  const int resets = Probe().resets;
  EXPECT_FALSE(plug->GetHostStateFlag());
  // "AXof" sets the flag and "AXox" clears it, with one reset each. An identifier the plug-in
  // doesn't know still gives success but changes nothing.
  EXPECT_EQ(instance->Notify(AAX_FourCC("AXof")), AAX_SUCCESS);
  EXPECT_TRUE(plug->GetHostStateFlag());
  EXPECT_EQ(Probe().resets, resets + 1);
  EXPECT_EQ(instance->Notify(AAX_FourCC("AXox")), AAX_SUCCESS);
  EXPECT_FALSE(plug->GetHostStateFlag());
  EXPECT_EQ(Probe().resets, resets + 2);
  EXPECT_EQ(instance->Notify(AAX_FourCC("XXXX")), AAX_SUCCESS);
  EXPECT_EQ(Probe().resets, resets + 2);
}

// ---- rendering -----------------------------------------------------------------------

TEST_F(HostBundleTest, MonoSideChainConnectsASecondInputAndUnpluggingClearsItOnce) {
  auto instance = Make(0);
  MonoBlock block(64);

  block.Render(*instance, true);
  // The slots are the main input, the side chain and one that mono leaves unused. In mono the side
  // chain takes the second slot, in stereo the third.
  EXPECT_THAT(Probe().inConnected, ElementsAre(true, true, false));
  EXPECT_THAT(Probe().outConnected, ElementsAre(true, false));
  EXPECT_EQ(Probe().in1First, -0.5);
  // The last sample of the block: the test plug-in passes its main input through.
  EXPECT_EQ(block.out[63], 0.25f);

  block.Render(*instance, false); // unplugged: the old side-chain samples are gone
  EXPECT_THAT(Probe().inConnected, ElementsAre(true, false, false));
  // The input is disconnected but its buffer can still be read, so stale samples have to be zeroed
  // in the first block without a side chain.
  EXPECT_EQ(Probe().in1First, 0.0);

  block.Render(*instance, false); // still unplugged: nothing is cleared again
  // The marker is still there, so the binding didn't write to the buffer again: the clearing
  // happens on the change, not in every block.
  EXPECT_EQ(Probe().in1First, kScratchMarker);

  block.Render(*instance, true);
  EXPECT_THAT(Probe().inConnected, ElementsAre(true, true, false));
  EXPECT_EQ(Probe().in1First, -0.5);
}

TEST_F(HostBundleTest, StereoSideChainBecomesTheThirdInput) {
  // Type 1 is the stereo layout, with two main inputs in front of the side chain.
  auto instance = Make(1);
  std::vector<float> l(32, 0.1f), r(32, 0.2f), side(32, 0.3f), outL(32), outR(32);
  const float* in[] = {l.data(), r.data()};
  float* out[] = {outL.data(), outR.data()};
  instance->Render(in, out, 32, side.data());
  EXPECT_THAT(Probe().inConnected, ElementsAre(true, true, true));
  EXPECT_THAT(Probe().outConnected, ElementsAre(true, true));
  EXPECT_EQ(outL[31], 0.1f);
  EXPECT_EQ(outR[31], 0.2f);
  // Leaves the side chain out; the two main inputs stay connected.
  instance->Render(in, out, 32);
  EXPECT_THAT(Probe().inConnected, ElementsAre(true, true, false));
}

TEST_F(HostBundleTest, ALargerBlockGrowsTheBuffersAndResetsFirstASmallerOneChangesNothing) {
  auto instance = Make();
  MonoBlock warmup(256);
  warmup.Render(*instance, false);
  // The block size is the capacity, not the length of the last block: 256 frames still leave it at
  // 1024.
  EXPECT_EQ(Probe().blockSize, 1024);
  const int resets = Probe().resets;

  MonoBlock big(2048, 0.5f);
  big.Render(*instance, false);
  EXPECT_EQ(Probe().resets, resets + 1);
  // The new size has to be in place before the reset, since the plug-in sizes its own state from
  // it then.
  EXPECT_EQ(Probe().blockSizeAtLastReset, 2048);
  EXPECT_EQ(Probe().frames, 2048);
  EXPECT_EQ(big.out[0], 0.5f);
  // The first and the last sample arrive, so the block that caused the growth is itself processed
  // in full.
  EXPECT_EQ(big.out[2047], 0.5f);

  MonoBlock small(512);
  small.Render(*instance, false);
  // 512 frames fit into 2048, so there is no reset and the capacity doesn't shrink.
  EXPECT_EQ(Probe().resets, resets + 1);
  EXPECT_EQ(Probe().blockSize, 2048);
}

TEST_F(HostBundleTest, BypassWithLatencyDelaysTheInputAndSkipsTheProcessing) {
  auto instance = Make();
  // Turning the pre-delay on makes the test plug-in report its latency, which must reach both the
  // host and the plug-in's own record.
  ASSERT_EQ(instance->SetParameter(ID(PreDelay).c_str(), 1.0), AAX_SUCCESS);
  EXPECT_THAT(instance->GetController().LatencyChanges(), ElementsAre(HostTestProbe::kTestLatency));
  EXPECT_EQ(Probe().plug->Latency(), HostTestProbe::kTestLatency);

  // A ramp, processed for one block, then bypassed for two: the bypass path continues
  // with the input delayed by the latency, across the switch and the block boundary.
  constexpr int kFrames = 100;
  // One stretch of 300 samples, cut into three blocks by the offsets in render. Each sample is its
  // index plus 1, so all differ, none is zero and a float holds them exactly.
  std::vector<float> ramp(3 * kFrames), out(3 * kFrames);
  for (size_t s = 0; s < ramp.size(); ++s)
    ramp[s] = static_cast<float>(s + 1);
  auto render = [&](int blockIdx) {
    const float* in[] = {ramp.data() + blockIdx * kFrames};
    float* outs[] = {out.data() + blockIdx * kFrames};
    instance->Render(in, outs, kFrames);
  };
  render(0);
  EXPECT_EQ(Probe().processCalls, 1);
  ASSERT_EQ(instance->SetParameter(kAAX_MasterBypassID, 1.0), AAX_SUCCESS);
  render(1);
  render(2);
  EXPECT_EQ(Probe().processCalls, 1);
  // Starts at sample 100, the first bypassed one, which must equal ramp[100 - kTestLatency] from
  // the block before. The delay line therefore has to be fed while the processing still runs.
  // kTestLatency must not exceed kFrames, or the index turns negative.
  for (int s = kFrames; s < 3 * kFrames; ++s)
    ASSERT_EQ(out[static_cast<size_t>(s)],
              ramp[static_cast<size_t>(s - HostTestProbe::kTestLatency)])
        << "sample " << s;

  // Bypass off: the processing runs again, undelayed.
  ASSERT_EQ(instance->SetParameter(kAAX_MasterBypassID, 0.0), AAX_SUCCESS);
  render(0);
  EXPECT_EQ(Probe().processCalls, 2);
  // The first sample comes out undelayed, so the bypass's delay line no longer feeds the output.
  EXPECT_EQ(out[0], ramp[0]);
}

TEST_F(HostBundleTest, TransportAnswersAreSensibleBeforeTheFirstBlockAndFollowTheHostAfter) {
  auto instance = Make();
  IPlugAAX* plug = Probe().plug;
  // No block has been rendered yet, so these answers are defaults: position 0, 120 beats per
  // minute, 4/4 and stopped.
  EXPECT_EQ(plug->GetSamplePos(), 0);
  EXPECT_EQ(plug->GetTempo(), 120.0);
  int num = 0, den = 0;
  plug->GetTimeSig(&num, &den);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(den, 4);
  ITimeInfo before;
  plug->GetTime(&before);
  EXPECT_EQ(before.mSamplePos, 0.0);
  EXPECT_FALSE(before.mTransportIsRunning);

  aaxhost::TransportState state;
  state.sampleLocation = 4800;
  state.tempo = 98.5;
  state.meterNumerator = 3;
  state.meterDenominator = 8;
  // A quarter note has 960000 ticks, so this position reads as 2.0 quarters below; the loop from
  // 960000 to 3840000 ticks reads as 1.0 to 4.0.
  state.tickPosition = 2 * 960000;
  state.playing = true;
  state.looping = true;
  state.loopStartTick = 960000;
  state.loopEndTick = 4 * 960000;
  instance->GetTransport().Set(state);
  MonoBlock block(16);
  block.Render(*instance, false);

  // Recorded by the plug-in during the block, so it shows what the processing code itself gets to
  // see.
  const ITimeInfo& t = Probe().time;
  EXPECT_EQ(Probe().samplePos, 4800);
  EXPECT_EQ(t.mTempo, 98.5);
  EXPECT_EQ(t.mSamplePos, 4800.0);
  EXPECT_EQ(t.mPPQPos, 2.0);
  EXPECT_TRUE(t.mTransportIsRunning);
  EXPECT_EQ(t.mNumerator, 3);
  EXPECT_EQ(t.mDenominator, 8);
  EXPECT_TRUE(t.mTransportLoopEnabled);
  EXPECT_EQ(t.mCycleStart, 1.0);
  EXPECT_EQ(t.mCycleEnd, 4.0);
}

TEST_F(HostBundleTest, BadBlocksAreSurvived) {
  // Before Initialize there is no layout to go by: the host's buffers are left alone.
  {
    // The inner block ends this instance before the next one is made, so the probe's plug pointer
    // below belongs to the later one.
    auto early = Make(0, false);
    MonoBlock block(64);
    block.Render(*early, true);
    EXPECT_EQ(Probe().processCalls, 0);
    // Still the fill value: nothing was written, not even silence.
    EXPECT_EQ(block.out[0], 99.0f);
  }

  auto instance = Make(0);
  MonoBlock empty(0);
  empty.Render(*instance, true);
  EXPECT_EQ(Probe().frames, 0);
  instance->Render(nullptr, nullptr, 0);
  // Missing tables don't cancel the block; the plug-in is still called with the full 128 frames.
  instance->Render(nullptr, nullptr, 128); // no buffer tables at all
  EXPECT_EQ(Probe().frames, 128);
  std::vector<float> out(64, 99.0f);
  float* outs[] = {out.data()};
  instance->Render(nullptr, outs, 64); // no inputs: silence in
  // Zero and not 99: the output was written, from an input that was replaced by silence.
  EXPECT_EQ(out[10], 0.0f);

  // A render context with nothing in it but the effect object.
  IPlugAAX* plug = Probe().plug;
  void* privateData[1];
  // Puts the effect object's address where the render callback looks for it, in the first pointer
  // of the private data.
  std::memcpy(privateData, &plug, sizeof plug);
  AAX_SRenderContext bare;
  bare.mPrivateData = privateData;
  // The callback takes a begin and an end pointer. The null second entry must be skipped, so the
  // count below rises by one and not by two.
  AAX_SRenderContext* batch[] = {&bare, nullptr};
  const int calls = Probe().processCalls;
  instance->Type().renderCallback(batch, batch + 2);
  EXPECT_EQ(Probe().processCalls, calls + 1);
  EXPECT_EQ(Probe().frames, 0);
  // An empty range given as two nulls: there is no context to visit.
  instance->Type().renderCallback(nullptr, nullptr);
}

// ---- chunks --------------------------------------------------------------------------

TEST_F(HostBundleTest, StateChunkRoundTripsIntoAFreshInstanceAndIsPushedToTheHost) {
  auto source = Make();
  EXPECT_THAT(source->ChunkIDs(), ElementsAre(kProductCode));
  // Two values away from their defaults, one continuous and one enumerated, so the chunk differs
  // from a fresh instance's state.
  source->SetParameter(ID(Attack).c_str(), 0.3);
  source->SetParameter(ID(PreFilterMode).c_str(), 1.0);
  std::vector<char> chunk;
  ASSERT_EQ(source->GetChunk(kProductCode, &chunk), AAX_SUCCESS);
  ASSERT_EQ(chunk.size(), static_cast<size_t>(kStateBytes));

  auto target = Make();
  // Starts as the opposite of the expected answer, so the call has to write it.
  bool equal = true;
  ASSERT_EQ(target->CompareActiveChunk(kProductCode, chunk.data(), chunk.size(), &equal),
            AAX_SUCCESS);
  EXPECT_FALSE(equal);

  target->GetController().ClearParameterTraffic();
  const int changes = target->NumberOfChanges();
  ASSERT_EQ(target->SetChunk(kProductCode, chunk.data(), chunk.size()), AAX_SUCCESS);
  // Exact equality is right here: the doubles travel as bytes and are never converted to positions
  // and back.
  EXPECT_EQ(StateOf(*target), StateOf(*source));
  // Restoring a chunk counts as one change, however many parameters it sets.
  EXPECT_EQ(target->NumberOfChanges(), changes + 1);
  // Every published parameter's new position goes to the host.
  const auto traffic = target->GetController().ParameterTraffic();
  // One value for each parameter, in index order. The bypass isn't among them, as the chunk
  // doesn't hold it.
  ASSERT_EQ(traffic.size(), static_cast<size_t>(kNumParams));
  for (int i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(traffic[static_cast<size_t>(i)].kind, ParameterEvent::Kind::SetValue);
    EXPECT_EQ(traffic[static_cast<size_t>(i)].id, ID(i));
  }
  ASSERT_EQ(target->CompareActiveChunk(kProductCode, chunk.data(), chunk.size(), &equal),
            AAX_SUCCESS);
  EXPECT_TRUE(equal);
}

TEST_F(HostBundleTest, ForeignChunkIdentifiersAndIndicesAreRejected) {
  auto instance = Make();
  AAX_IEffectParameters* effect = instance->Effect();
  const AAX_CTypeID foreign = AAX_FourCC("XXXX");

  // Not zero, so the check below shows that a refused index clears the result instead of leaving
  // it as it was.
  AAX_CTypeID id = 123;
  // There is a single chunk, at index 0, so 1 is the first invalid index.
  EXPECT_EQ(effect->GetChunkIDFromIndex(1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(effect->GetChunkIDFromIndex(-1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);

  uint32_t size = 77;
  EXPECT_EQ(effect->GetChunkSize(foreign, &size), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(size, 0u);
  std::vector<char> data;
  EXPECT_EQ(instance->GetChunk(foreign, &data), AAX_ERROR_INVALID_CHUNK_ID);
  const std::vector<char> bytes(kStateBytes, 0);
  EXPECT_EQ(instance->SetChunk(foreign, bytes.data(), bytes.size()), AAX_ERROR_INVALID_CHUNK_ID);
  bool equal = false;
  // Comparing is more lenient than reading or writing: a foreign chunk says nothing about this
  // state, so it counts as equal and not as an error.
  EXPECT_EQ(instance->CompareActiveChunk(foreign, bytes.data(), bytes.size(), &equal), AAX_SUCCESS);
  EXPECT_TRUE(equal);
}

TEST_F(HostBundleTest, ChunksOfAnyLengthAndContentRestoreWithinRange) {
  auto instance = Make();
  const ReferenceTable ref;
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(12345);
  // Nothing, part of one double, exactly one, one byte short of the state, the state, five bytes
  // too many, and a megabyte.
  for (const size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{kStateBytes - 1},
                              size_t{kStateBytes}, size_t{kStateBytes + 5}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    std::vector<char> bytes(length);
    for (char& b : bytes)
      b = static_cast<char>(random());
    ASSERT_EQ(instance->SetChunk(kProductCode, bytes.data(), bytes.size()), AAX_SUCCESS);
    const std::vector<double> state = StateOf(*instance);
    ASSERT_EQ(state.size(), static_cast<size_t>(kNumParams));
    for (int i = 0; i < kNumParams; ++i) {
      // Random bytes read as doubles can be NaN, infinite or far out of range, and each value has
      // to end up within its parameter's limits.
      EXPECT_GE(state[static_cast<size_t>(i)], ref[i].mMin) << ref[i].mName;
      EXPECT_LE(state[static_cast<size_t>(i)], ref[i].mMax) << ref[i].mName;
    }
    bool equal = true;
    ASSERT_EQ(instance->CompareActiveChunk(kProductCode, bytes.data(), bytes.size(), &equal),
              AAX_SUCCESS);
    // A short chunk can't hold the whole state, so it's never equal. For the longer ones the
    // answer is left open, since it depends on whether the random values had to be corrected.
    if (length < static_cast<size_t>(kStateBytes)) {
      EXPECT_FALSE(equal);
    }
  }
}

TEST_F(HostBundleTest, ChunkFieldsAreTrustedNoFurtherThanTheirSizes) {
  auto instance = Make();
  AAX_IEffectParameters* effect = instance->Effect();
  const std::vector<double> before = StateOf(*instance);

  // Exactly four bytes behind the pointer: reading more would leave the allocation.
  auto four = std::make_unique<char[]>(4);
  AAX_SPlugInChunk chunk;
  chunk.fChunkID = kProductCode;
  // Less than one double, so there is nothing to restore: SetChunk succeeds and the state
  // comparison further down finds no change.
  chunk.fSize = 4;
  chunk.fCapacity = 4;
  chunk.fData = four.get();
  EXPECT_EQ(effect->SetChunk(kProductCode, &chunk), AAX_SUCCESS);
  bool equal = true;
  EXPECT_EQ(effect->CompareActiveChunk(&chunk, &equal), AAX_SUCCESS);
  EXPECT_FALSE(equal);

  AAX_SPlugInChunk nothing;
  nothing.fChunkID = kProductCode;
  // A negative size has to be treated as empty; converted to an unsigned length it would become
  // enormous.
  nothing.fSize = -5;
  EXPECT_EQ(effect->SetChunk(kProductCode, &nothing), AAX_SUCCESS);
  EXPECT_EQ(effect->CompareActiveChunk(&nothing, &equal), AAX_SUCCESS);
  EXPECT_FALSE(equal);
  EXPECT_EQ(StateOf(*instance), before);

  // A buffer too small for the state is refused, not overrun.
  chunk.fSize = 0;
  // The capacity is still 4 while the state needs 168 bytes. The size stays 0, so the caller can't
  // take the buffer for filled.
  EXPECT_EQ(effect->GetChunk(kProductCode, &chunk), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(chunk.fSize, 0);

  // A missing chunk or result pointer has its own error, distinct from the one for a wrong
  // identifier.
  EXPECT_EQ(effect->SetChunk(kProductCode, nullptr), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(effect->CompareActiveChunk(nullptr, &equal), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(effect->GetChunkSize(kProductCode, nullptr), AAX_ERROR_NULL_OBJECT);
}

// ---- the editor ----------------------------------------------------------------------

TEST_F(HostBundleTest, GuiObjectOpensAndClosesTheEditorViewInTheHostWindow) {
  auto instance = Make();
  IPlugAAX* plug = Probe().plug;
  // The editor exists before any window does; opening and closing the GUI object below gives it a
  // window and takes it away again.
  IGraphics* editor = plug->GetGUI();
  ASSERT_NE(editor, nullptr);
  std::string error;
  aaxhost::Editor* gui = instance->CreateEditor(&error);
  ASSERT_NE(gui, nullptr) << error;

  AAX_Point size;
  EXPECT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.horz, 320.0f);
  EXPECT_EQ(size.vert, 200.0f);

  // Only the address of this variable counts: it serves as the host's view, and the probe must
  // report the same pointer.
  int nativeView = 0;
  ASSERT_EQ(gui->Open(&nativeView), AAX_SUCCESS);
  EXPECT_STREQ(Probe().events, "oO");
  EXPECT_EQ(Probe().parentView, &nativeView);
  // The host's container has to be attached before the editor opens, so that the editor can
  // already use it while opening.
  EXPECT_TRUE(Probe().containerAtOpen);
  EXPECT_NE(editor->GetWindow(), nullptr);

  // While open, the editor reaches the host's window: clicks and resizing.
  IHostViewContainer* container = editor->GetAAXViewContainer();
  ASSERT_NE(container, nullptr);
  // Sets the answer the simulated host will give, which must come back unchanged through the
  // editor's container.
  gui->Container().SetMouseDownAnswer(AAX_SUCCESS);
  EXPECT_EQ(container->HandleParameterMouseDown("5", 3), AAX_SUCCESS);
  ASSERT_EQ(gui->Container().MouseDowns().size(), 1u);
  EXPECT_EQ(gui->Container().MouseDowns()[0].id, "5");
  EXPECT_EQ(gui->Container().MouseDowns()[0].modifiers, 3u);
  // Resizing goes both ways: the host is asked for 640 by 480 and the plug-in hears of it once.
  EXPECT_TRUE(plug->ResizeEditorFromHost(640, 480, false));
  ASSERT_EQ(gui->Container().ViewSizeRequests().size(), 1u);
  EXPECT_EQ(gui->Container().ViewSizeRequests()[0].horz, 640.0f);
  EXPECT_EQ(gui->Container().ViewSizeRequests()[0].vert, 480.0f);
  EXPECT_EQ(Probe().windowResizes, 1);
  EXPECT_EQ(gui->ParameterUpdated("3"), AAX_SUCCESS);
  // The bypass is no parameter of the plug-in, yet an update for it has to be accepted.
  EXPECT_EQ(gui->ParameterUpdated(kAAX_MasterBypassID), AAX_SUCCESS);

  ASSERT_EQ(gui->Close(), AAX_SUCCESS);
  // The log runs on from opening, and closing mirrors it: the upper-case pair lies inside the
  // lower-case one.
  EXPECT_STREQ(Probe().events, "oOCc");
  EXPECT_EQ(editor->GetWindow(), nullptr);
  // The editor must let go of the container on closing, so that it doesn't keep using a host
  // object it no longer has.
  EXPECT_EQ(editor->GetAAXViewContainer(), nullptr);

  // Reopening works; destroying the GUI object with the view open closes it.
  ASSERT_EQ(gui->Open(&nativeView), AAX_SUCCESS);
  instance->DestroyEditor();
  // The second half repeats the first, so destroying the GUI object takes the same closing steps
  // in the same order as Close.
  EXPECT_STREQ(Probe().events, "oOCcoOCc");
  EXPECT_EQ(editor->GetAAXViewContainer(), nullptr);
  EXPECT_TRUE(plug->ResizeEditorFromHost(10, 10, false)); // no window: only the plug-in hears
}

TEST_F(HostBundleTest, WithoutANativeViewOrAnEditorNothingOpens) {
  auto instance = Make();
  std::string error;
  aaxhost::Editor* gui = instance->CreateEditor(&error);
  ASSERT_NE(gui, nullptr) << error;
  // Without a native view, opening still gives success, but neither the editor nor the container
  // is touched.
  ASSERT_EQ(gui->Open(nullptr), AAX_SUCCESS);
  EXPECT_EQ(Probe().eventCount, 0);
  EXPECT_EQ(Probe().plug->GetGUI()->GetAAXViewContainer(), nullptr);
  // Closing what never opened must not log a close without its open.
  gui->Close();
  EXPECT_EQ(Probe().eventCount, 0);
  // Ends the first instance before the switch below changes, so that the probe then speaks for the
  // second one alone.
  instance.reset();

  // Has to come before Make, since it decides whether the plug-in being made gets an editor.
  Probe().withEditor = false;
  auto bare = Make();
  gui = bare->CreateEditor(&error);
  ASSERT_NE(gui, nullptr) << error;
  int nativeView = 0;
  ASSERT_EQ(gui->Open(&nativeView), AAX_SUCCESS);
  EXPECT_EQ(Probe().eventCount, 0);
  AAX_Point size;
  // Impossible sizes, to show that the call succeeds without writing when there is no editor to
  // measure.
  size.horz = -1.0f;
  size.vert = -2.0f;
  EXPECT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.horz, -1.0f);
  EXPECT_EQ(size.vert, -2.0f);
  EXPECT_EQ(gui->ParameterUpdated("1"), AAX_SUCCESS);
  // False only when there is no editor at all; with an editor whose window is closed the same call
  // gives true.
  EXPECT_FALSE(Probe().plug->ResizeEditorFromHost(100, 100, false));
}

} // namespace
