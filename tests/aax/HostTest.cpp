/*
 * Exercises the AAX host library end to end against a small gain plug-in that is loaded from a
 * bundle on disk. A test typically loads the bundle, creates an instance from it, drives that
 * instance through parameters, notifications, chunks or audio blocks, and then compares what the
 * host recorded with what the plug-in reports about itself. Values the plug-in asks for are queued
 * by the host and reach the effect only in Idle, so the order of request, Idle and read matters
 * throughout. Library lifetime is checked as well: the bundle answers that it can unload only
 * while no effect object is alive.
 */
#include "platform/aax/host/AAXHost.h"
#include "tests/aax/GainProbe.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using aaxhost::Bundle;
using aaxhost::FieldKind;
using aaxhost::Instance;
using aaxhost::InstanceOptions;
using aaxhost::ParameterEvent;
namespace fs = std::filesystem;

// Differs from kGainChunkID, so the plug-in has to treat it as a chunk it doesn't own.
constexpr AAX_CTypeID kForeignChunk = AAX_FourCC("XXXX");

// A failed load is only recorded here, because the fatal ASSERT macros can't be used in a function
// that returns a value. The result may therefore be null, and callers must ASSERT on it before
// dereferencing.
std::shared_ptr<Bundle> LoadGain() {
  std::string error;
  auto bundle = Bundle::Load(GAIN_BUNDLE, &error);
  EXPECT_TRUE(bundle) << error;
  return bundle;
}

// Like LoadGain, this can return null after recording the failure, so callers check the pointer.
// With default options the effect comes back already initialized; a test that wants the state
// before that sets initialize to false.
std::unique_ptr<Instance> Create(Bundle& bundle, InstanceOptions options = {}) {
  std::string error;
  auto instance = bundle.CreateInstance(options, &error);
  EXPECT_TRUE(instance) << error;
  return instance;
}

// Reads a value the test plug-in keeps about itself.
double Probe(Bundle& bundle, Instance& instance, const char* what) {
  // RTLD_NOLOAD yields a handle only when the library is already in the process, so the probe asks
  // the same loaded copy that holds the effect instead of bringing in another.
  void* handle = dlopen(bundle.LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  auto probe = reinterpret_cast<GainProbeProc>(dlsym(handle, "GainTest_Probe"));
  // -3.0 marks a missing probe symbol. No test expects that value, so the comparison in the caller
  // fails too.
  const double value = probe ? probe(instance.Effect(), what) : -3.0;
  // dlopen raised the library's reference count even with RTLD_NOLOAD; without this call the
  // library would stay mapped after the bundle and its instances let go of it.
  dlclose(handle);
  return value;
}

// Reads a parameter as the effect currently holds it. A requested value that is still waiting for
// Idle doesn't show up here.
double Value(Instance& instance, const char* id) {
  double value = -1.0;
  EXPECT_EQ(instance.GetParameter(id, &value), AAX_SUCCESS) << id;
  return value;
}

// Renders one block through a mono or stereo instance; main inputs hold `in`, the side
// chain (when given) `sc`; returns the first output channel.
std::vector<float> RenderBlock(Instance& instance, int32_t frames, float in, const float* sc) {
  // The channel counts come from the instance's type, so the same helper serves mono and stereo.
  const int32_t channels = instance.Type().InputChannels();
  std::vector<std::vector<float>> inputs(channels, std::vector<float>(frames, in));
  // Outputs start at -99, which no test expects, so a sample the plug-in fails to write can't pass
  // as a result.
  std::vector<std::vector<float>> outputs(instance.Type().OutputChannels(),
                                          std::vector<float>(frames, -99.0f));
  std::vector<float> sideChain(frames, sc ? *sc : 0.0f);
  // The pointers are collected only after the channel vectors have their final size, since growing
  // a vector could move its data and leave them dangling.
  std::vector<const float*> in_ptrs;
  std::vector<float*> out_ptrs;
  for (auto& c : inputs)
    in_ptrs.push_back(c.data());
  for (auto& c : outputs)
    out_ptrs.push_back(c.data());
  // The side-chain buffer always exists, but null is passed when sc is null, so an absent side
  // chain is distinct from a silent one.
  instance.Render(in_ptrs.data(), out_ptrs.data(), frames, sc ? sideChain.data() : nullptr);
  // Every input channel carries the same signal, so all outputs must match. That is what makes
  // returning the first channel enough; for mono the loop doesn't run.
  for (size_t c = 1; c < outputs.size(); ++c) {
    EXPECT_EQ(outputs[c], outputs[0]) << "channel " << c;
  }
  return outputs[0];
}

// Checks the description gathered while the bundle loads, before any effect object exists. The
// size checks use ASSERT because the code after them indexes into those vectors.
TEST(AAXHostBundle, ReadsTheDescription) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  const aaxhost::PluginDescription& d = bundle->Description();
  EXPECT_EQ(d.manufacturerName, "Example");
  EXPECT_EQ(d.packageNames, std::vector<std::string>{"GainTest"});
  EXPECT_EQ(d.packageVersion, 0x10203u);
  EXPECT_EQ(bundle->SDKVersion(), AAX_SDK_VERSION);
  ASSERT_EQ(d.effects.size(), 1u);
  const aaxhost::EffectDescription& effect = d.effects[0];
  EXPECT_EQ(effect.effectID, "com.example.aax.GainTest");
  EXPECT_EQ(effect.names, std::vector<std::string>{"GainTest"});
  EXPECT_EQ(effect.categories, AAX_ePlugInCategory_Dynamics);
  EXPECT_NE(effect.createEffectParameters, nullptr);
  EXPECT_NE(effect.createGUI, nullptr);
  ASSERT_EQ(effect.types.size(), 2u);
  const AAX_EStemFormat formats[] = {AAX_eStemFormat_Mono, AAX_eStemFormat_Stereo};
  for (size_t i = 0; i < 2; ++i) {
    const aaxhost::TypeDescription& type = effect.types[i];
    EXPECT_EQ(type.inputStemFormat, formats[i]);
    EXPECT_EQ(type.outputStemFormat, formats[i]);
    // The two types use consecutive IDs: index 0 (mono) has the base value and index 1 (stereo)
    // the base plus one.
    EXPECT_EQ(type.nativeID, AAX_FourCC("GTN1") + i);
    EXPECT_EQ(type.audioSuiteID, AAX_FourCC("GTA1") + i);
    EXPECT_EQ(type.manufacturerID, kGainManufacturer);
    EXPECT_EQ(type.productID, kGainProduct);
    EXPECT_TRUE(type.sideChain);
    EXPECT_TRUE(type.canBypass);
    EXPECT_EQ(type.latency, 0);
    EXPECT_NE(type.renderCallback, nullptr);
    // Lists the expected kinds by field index, so a position here is the index itself: audio input
    // is field 3 and the side chain field 5. Adding or moving a field in the plug-in's layout
    // means changing this table.
    const FieldKind order[] = {
        FieldKind::Empty,        FieldKind::Empty,    FieldKind::MIDINode,
        FieldKind::AudioIn,      FieldKind::AudioOut, FieldKind::SideChainIn,
        FieldKind::BufferLength, FieldKind::Meters,   FieldKind::PrivateData};
    // Must be fatal: the loop and the transport, meter and private-data lookups below index fields
    // without further bounds checks.
    ASSERT_EQ(type.fields.size(), std::size(order));
    for (size_t f = 0; f < std::size(order); ++f) {
      EXPECT_EQ(type.fields[f].index, static_cast<AAX_CFieldIndex>(f));
      EXPECT_EQ(type.fields[f].kind, order[f]) << "field " << f;
    }
    const aaxhost::FieldDeclaration& transport = type.fields[AAX_eField_Transport];
    EXPECT_EQ(transport.midiNodeType, AAX_eMIDINodeType_Transport);
    EXPECT_EQ(transport.name, "Transport");
    EXPECT_EQ(transport.channelMask, 0xFFFFu);
    EXPECT_EQ(type.fields[AAX_eField_Meters].meterCount, 0u);
    // The private data block holds exactly one pointer.
    EXPECT_EQ(type.fields[AAX_eField_PrivateData].privateDataSize,
              static_cast<int32_t>(sizeof(void*)));
  }
  // Reading the description must leave no effect object behind that would keep the library busy.
  EXPECT_TRUE(bundle->CanUnloadNow());
}

// Each way a bundle can be unusable must give a null result and its own message. Only a fragment
// is compared, since the full text may go on with details such as the path.
TEST(AAXHostBundle, LoadFailuresSayWhy) {
  // The process ID in the folder name keeps test processes that run at the same time from deleting
  // each other's files.
  const fs::path root =
      fs::path(testing::TempDir()) / ("aax_host_bundles-" + std::to_string(getpid()));
  // Clears leftovers of an earlier run that had the same process ID and ended before its own
  // cleanup.
  fs::remove_all(root);
  fs::create_directories(root / "Empty.aaxplugin");
  fs::create_directories(root / "Text.aaxplugin/Contents/x86_64-linux");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Load tries to read it.
  std::ofstream(root / "Text.aaxplugin/Contents/x86_64-linux/Text.so") << "not a library\n";
  std::ofstream(root / "plain.txt") << "a file\n";

  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(root / "Missing.aaxplugin").string(), "bundle not found: "},
      {(root / "plain.txt").string(), "not a bundle folder: "},
      {(root / "Empty.aaxplugin").string(), "holds no plug-in library"},
      {(root / "Text.aaxplugin").string(), "cannot load "},
      {NOENTRY_BUNDLE, "lacks the entry point ACFRegisterPlugin"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Bundle::Load(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
  }
  fs::remove_all(root);
}

// A plug-in that is found and loaded but fails while registering must also come back as a null
// bundle with a reason, without an exception leaving Load.
TEST(AAXHostBundle, FailedRegistrationIsReported) {
  struct Case {
    const char* mode;
    const char* message;
  };
  // Field 5 is the side-chain input in the regular layout, so the second message names the field
  // index at which the altered layout is refused.
  for (const Case c : {Case{"throw", "registration failed (result 0x8000FFFF)"},
                       Case{"badlayout", "field 5 cannot hold audio inputs"}}) {
    // The variable has to be set before Load, because the failure is expected from Load itself and
    // not from a later call.
    const testsupport::ScopedEnv mode("GAINTEST_MODE", c.mode);
    std::string error;
    EXPECT_EQ(Bundle::Load(GAIN_BUNDLE, &error), nullptr) << c.mode;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(AAXHostInstance, CreationRunsEffectInitAtTheHostRate) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  InstanceOptions options;
  options.sampleRate = 48000.0;
  auto instance = Create(*bundle, options);
  ASSERT_TRUE(instance);
  EXPECT_TRUE(instance->Initialized());
  // 48000 is passed in explicitly and read back from the effect, which shows that the host's rate
  // had reached it by the end of creation.
  EXPECT_EQ(Probe(*bundle, *instance, "sampleRate"), 48000.0);
  EXPECT_EQ(Probe(*bundle, *instance, "resets"), 1.0);
  // The order counts here, not just the set of IDs.
  EXPECT_EQ(instance->ParameterIDs(), (std::vector<std::string>{"MasterBypassID", "1", "2"}));
  const AAX_IParameter* mode = instance->Effect()->GetParameter("2");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->GetNumberOfSteps(), 3u);
  EXPECT_EQ(mode->GetType(), AAX_eParameterType_Discrete);
  AAX_CString text;
  EXPECT_TRUE(mode->GetValueString(32, &text));
  EXPECT_EQ(text, "None");
  EXPECT_EQ(instance->Initialize(), AAX_ERROR_INVALID_ARGUMENT); // once only

  // One live effect blocks unloading. The instance has to be reset first, since it owns that
  // effect.
  EXPECT_FALSE(bundle->CanUnloadNow());
  instance.reset();
  EXPECT_TRUE(bundle->CanUnloadNow());
}

// Indices are zero-based: the plug-in has types 0 and 1 and a single effect 0, so type 2 and
// effect 1 are the first values out of range. A rate of 0 is the boundary of the positive range.
TEST(AAXHostInstance, CreationErrors) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  struct Case {
    InstanceOptions options;
    const char* message;
  };
  InstanceOptions noType;
  noType.typeIndex = 2;
  InstanceOptions noEffect;
  noEffect.effectIndex = 1;
  InstanceOptions badRate;
  badRate.sampleRate = 0.0;
  for (const Case& c : {Case{noType, "has no type 2"}, Case{noEffect, "no effect 1"},
                        Case{badRate, "sample rate must be positive"}}) {
    std::string error;
    EXPECT_EQ(bundle->CreateInstance(c.options, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(AAXHostInstance, RendersWithAndWithoutTheSideChain) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  // Each type gets a new instance, which is why the block count below starts from zero again and
  // ends at 4 both times.
  for (size_t type : {0u, 1u}) {
    InstanceOptions options;
    options.typeIndex = type;
    auto instance = Create(*bundle, options);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->SetParameter("1", 0.25), AAX_SUCCESS); // gain 0.5
    const float sc = 0.125f;
    EXPECT_EQ(RenderBlock(*instance, 8, 1.0f, nullptr), std::vector<float>(8, 0.5f));
    // 1.0 * 0.5 + 0.125 = 0.625. These values are exact in binary floating point, so comparing
    // whole vectors for equality works.
    EXPECT_EQ(RenderBlock(*instance, 8, 1.0f, &sc), std::vector<float>(8, 0.625f));
    // A shorter block straight after one with a side chain: the block length may change between
    // calls, and nothing of the earlier side chain may linger.
    EXPECT_EQ(RenderBlock(*instance, 3, 1.0f, nullptr), std::vector<float>(3, 0.5f));
    EXPECT_EQ(instance->SetParameter("MasterBypassID", 1.0), AAX_SUCCESS);
    // Bypass passes the input through as it is. With gain and side chain the result would be 0.75
    // * 0.5 + 0.125 = 0.5.
    EXPECT_EQ(RenderBlock(*instance, 5, 0.75f, &sc), std::vector<float>(5, 0.75f));
    EXPECT_EQ(Probe(*bundle, *instance, "blocks"), 4.0);
  }
}

TEST(AAXHostInstance, ZeroFramesAndRenderBeforeInitialize) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  InstanceOptions options;
  options.initialize = false;
  auto instance = Create(*bundle, options);
  ASSERT_TRUE(instance);
  EXPECT_FALSE(instance->Initialized());
  // The host doesn't hold back a block before Initialize; it reaches the plug-in, which notes that
  // it came too early. With zero frames, null buffer arrays are accepted.
  instance->Render(nullptr, nullptr, 0);
  EXPECT_EQ(Probe(*bundle, *instance, "renderedUninitialized"), 1.0);
  EXPECT_EQ(instance->Initialize(), AAX_SUCCESS);
  instance->Render(nullptr, nullptr, 0);
  instance->Render(nullptr, nullptr, -5); // counts as 0
  // Only the two blocks after Initialize are counted. A block without frames still counts as a
  // block.
  EXPECT_EQ(Probe(*bundle, *instance, "blocks"), 2.0);
}

// Follows a value request from the plug-in: the notification records touch, set and release at
// once, but the effect keeps its old value until Idle delivers the request.
TEST(AAXHostInstance, SetValueRequestsAreEchoedAtIdle) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  const double gesture = 0.75;
  EXPECT_EQ(instance->Notify(kGainNotifyGesture, &gesture, sizeof gesture), AAX_SUCCESS);
  const auto traffic = instance->GetController().ParameterTraffic();
  ASSERT_EQ(traffic.size(), 3u);
  EXPECT_EQ(traffic[0].kind, ParameterEvent::Kind::Touch);
  EXPECT_EQ(traffic[1].kind, ParameterEvent::Kind::SetValue);
  EXPECT_EQ(traffic[1].value, 0.75);
  EXPECT_EQ(traffic[2].kind, ParameterEvent::Kind::Release);
  for (const ParameterEvent& event : traffic) {
    EXPECT_EQ(event.id, "1");
  }
  EXPECT_EQ(Value(*instance, "1"), 0.5); // not before the host answers
  const int32_t changes = instance->NumberOfChanges();
  // Idle returns how many requests it delivered. The request is then used up, so the second call
  // below returns 0.
  EXPECT_EQ(instance->Idle(), 1);
  EXPECT_EQ(Value(*instance, "1"), 0.75);
  EXPECT_EQ(instance->NumberOfChanges(), changes + 1);
  EXPECT_EQ(instance->Idle(), 0);

  // With the echo off a request is still recorded but never delivered: the value stays 0.75 and
  // the traffic grows from 3 to 6 events.
  instance->GetController().SetEcho(false);
  const double other = 0.1;
  instance->Notify(kGainNotifyGesture, &other, sizeof other);
  EXPECT_EQ(instance->Idle(), 0);
  EXPECT_EQ(Value(*instance, "1"), 0.75);
  EXPECT_EQ(instance->GetController().ParameterTraffic().size(), 6u);
}

TEST(AAXHostInstance, UnknownParameterIdsAreRejected) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  // Parameter "2" exists, so "22" also shows that an ID has to match in full and not just by its
  // beginning.
  EXPECT_EQ(instance->SetParameter("22", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
  EXPECT_EQ(instance->SetParameter("", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
  double value = 0.0;
  EXPECT_EQ(instance->GetParameter("22", &value), AAX_ERROR_INVALID_PARAMETER_ID);

  instance->Notify(kGainNotifyUnknownID);
  // A request the effect rejects isn't counted as delivered. It is kept as an echo failure with
  // the ID, the requested value and the error.
  EXPECT_EQ(instance->Idle(), 0);
  const auto failures = instance->GetController().EchoFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].id, "99");
  EXPECT_EQ(failures[0].value, 0.25);
  EXPECT_EQ(failures[0].result, AAX_ERROR_INVALID_PARAMETER_ID);
}

TEST(AAXHostInstance, ChunksRoundTripAndCompare) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->ChunkIDs(), std::vector<AAX_CTypeID>{kGainChunkID});
  instance->SetParameter("1", 0.25);
  std::vector<char> saved;
  ASSERT_EQ(instance->GetChunk(kGainChunkID, &saved), AAX_SUCCESS);
  EXPECT_EQ(saved.size(), 16u);
  bool equal = false;
  EXPECT_EQ(instance->CompareActiveChunk(kGainChunkID, saved.data(), saved.size(), &equal),
            AAX_SUCCESS);
  EXPECT_TRUE(equal);

  // Moves the parameter away from the saved 0.25, so that the comparison must differ and the
  // restore has something to change.
  instance->SetParameter("1", 0.9);
  instance->CompareActiveChunk(kGainChunkID, saved.data(), saved.size(), &equal);
  EXPECT_FALSE(equal);
  const int32_t changes = instance->NumberOfChanges();
  EXPECT_EQ(instance->SetChunk(kGainChunkID, saved.data(), saved.size()), AAX_SUCCESS);
  EXPECT_GT(instance->NumberOfChanges(), changes);
  instance->Idle(); // the plug-in sends the restored values through the host
  EXPECT_EQ(Value(*instance, "1"), 0.25);
  instance->CompareActiveChunk(kGainChunkID, saved.data(), saved.size(), &equal);
  EXPECT_TRUE(equal);

  // Filled beforehand so that the check below proves a failed GetChunk empties the vector and
  // leaves no old bytes.
  std::vector<char> foreign = {1, 2, 3};
  EXPECT_EQ(instance->GetChunk(kForeignChunk, &foreign), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_TRUE(foreign.empty());
  EXPECT_EQ(instance->SetChunk(kForeignChunk, saved.data(), saved.size()),
            AAX_ERROR_INVALID_CHUNK_ID);
  // Reset to false so that the true below has to come from the call. A chunk ID the plug-in
  // doesn't know compares as equal.
  equal = false;
  instance->CompareActiveChunk(kForeignChunk, "x", 1, &equal);
  EXPECT_TRUE(equal);

  // Chunks of any length reach the plug-in intact and change nothing they cannot restore.
  const std::vector<char> huge(1 << 20, '\x5A');
  // Lengths of 0, 3 and 1048576 bytes are all accepted, yet parameter 1 must still be 0.25
  // afterwards.
  for (size_t size : {size_t{0}, size_t{3}, huge.size()}) {
    EXPECT_EQ(instance->SetChunk(kGainChunkID, huge.data(), size), AAX_SUCCESS) << size;
  }
  // A null pointer with a nonzero length is refused, unlike the odd lengths above.
  EXPECT_EQ(instance->SetChunk(kGainChunkID, nullptr, 4), AAX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(Value(*instance, "1"), 0.25);
}

TEST(AAXHostInstance, OfflineNotificationsReachThePlugIn) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->Notify(AAX_eNotificationEvent_EnteringOfflineMode), AAX_SUCCESS);
  EXPECT_EQ(Probe(*bundle, *instance, "offline"), 1.0);
  EXPECT_EQ(instance->Notify(AAX_eNotificationEvent_ExitingOfflineMode), AAX_SUCCESS);
  EXPECT_EQ(Probe(*bundle, *instance, "offline"), 0.0);
  // One reset comes from creation and two more from entering and leaving offline mode.
  EXPECT_EQ(Probe(*bundle, *instance, "resets"), 3.0);
}

TEST(AAXHostInstance, LatencyChangesAreRecordedInOrder) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  // The three-step mode takes 1.0, 0.5 and 0.0 as its positions, which report 64, 16 and 0
  // samples. The repeated 1.0 must add no second entry, so four blocks give three changes.
  for (double mode : {1.0, 1.0, 0.5, 0.0}) {
    instance->SetParameter("2", mode);
    RenderBlock(*instance, 4, 0.0f, nullptr);
  }
  EXPECT_EQ(instance->GetController().LatencyChanges(), (std::vector<int32_t>{64, 16, 0}));
  int32_t latency = -1;
  instance->GetController().GetSignalLatency(&latency);
  EXPECT_EQ(latency, 0);
}

TEST(AAXHostInstance, TransportIsReadByThePlugInAndMovesWhilePlaying) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  InstanceOptions options;
  options.sampleRate = 48000.0;
  auto instance = Create(*bundle, options);
  ASSERT_TRUE(instance);
  aaxhost::TransportState state;
  state.sampleLocation = 1000;
  state.playing = true;
  state.tempo = 120.0;
  instance->GetTransport().Set(state);
  RenderBlock(*instance, 64, 0.0f, nullptr);
  // The plug-in sees the position at the start of the block; the host moves on by 64 samples only
  // after rendering it.
  EXPECT_EQ(Probe(*bundle, *instance, "sampleLocation"), 1000.0);
  EXPECT_EQ(instance->GetTransport().Get().sampleLocation, 1064);
  // That is 64 / 48000 * 2 = 0.002667 beats, and at 960000 ticks per beat 2560 ticks.
  EXPECT_EQ(instance->GetTransport().Get().tickPosition, 2560); // 64 / 48000 s at 2 beats/s
  state.playing = false;
  // The local state still says 1000, since the advance happened in the transport's own copy.
  // Setting it moves the position back, and the stopped block must leave it there.
  instance->GetTransport().Set(state);
  RenderBlock(*instance, 64, 0.0f, nullptr);
  EXPECT_EQ(instance->GetTransport().Get().sampleLocation, 1000);
}

TEST(AAXHostEditor, OpensClosesAndTalksToTheContainer) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  std::string error;
  // The instance owns the editor, so this pointer is valid only until DestroyEditor or the end of
  // the instance.
  aaxhost::Editor* editor = instance->CreateEditor(&error);
  ASSERT_NE(editor, nullptr) << error;

  FakeNativeView view;
  EXPECT_EQ(editor->Open(&view), AAX_SUCCESS);
  EXPECT_TRUE(editor->IsOpen());
  EXPECT_EQ(view.open, 1);
  EXPECT_TRUE(view.contentsCreated);
  // During Open the plug-in already asks for a view size and forwards a mouse click, so the
  // container's records are filled before the test makes any further call.
  EXPECT_EQ(view.mouseDownAnswer, AAX_ERROR_UNIMPLEMENTED); // not handled by default
  ASSERT_EQ(editor->Container().MouseDowns().size(), 1u);
  EXPECT_EQ(editor->Container().MouseDowns()[0].id, "1");
  EXPECT_EQ(editor->Container().MouseDowns()[0].modifiers,
            AAX_eModifiers_Shift | AAX_eModifiers_Command);
  ASSERT_EQ(editor->Container().ViewSizeRequests().size(), 1u);
  EXPECT_EQ(editor->Container().ViewSizeRequests()[0].horz, 200.0f);
  EXPECT_EQ(editor->Container().GetPtr(), &view);

  AAX_Point size;
  EXPECT_EQ(editor->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.vert, 100.0f);
  EXPECT_EQ(size.horz, 200.0f);
  instance->SetParameter("1", 0.3);
  // The test plays the host's part here: it announces the change, and the editor passes the new
  // value on to the view.
  EXPECT_EQ(editor->ParameterUpdated("1"), AAX_SUCCESS);
  EXPECT_EQ(view.updatedValue, 0.3);

  EXPECT_EQ(editor->Close(), AAX_SUCCESS);
  EXPECT_EQ(view.open, 0);
  EXPECT_FALSE(editor->IsOpen());

  // Set before reopening, because the click is sent from within Open. This also shows that a
  // closed editor can be opened again.
  editor->Container().SetMouseDownAnswer(AAX_SUCCESS);
  EXPECT_EQ(editor->Open(&view), AAX_SUCCESS);
  EXPECT_EQ(view.mouseDownAnswer, AAX_SUCCESS);
  EXPECT_FALSE(bundle->CanUnloadNow());
  // The reset is explicit because view is declared after instance and would be destroyed first at
  // the end of the scope, while closing the editor still changes view.
  instance.reset(); // closes the open editor first
  EXPECT_EQ(view.open, 0);
  EXPECT_TRUE(bundle->CanUnloadNow());
}

// Without a native view the container reports the null type and Open still succeeds, but no click
// is sent. The error pointer of CreateEditor may be null.
TEST(AAXHostEditor, OpensWithoutANativeView) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  aaxhost::Editor* editor = instance->CreateEditor(nullptr);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Open(nullptr), AAX_SUCCESS);
  EXPECT_EQ(editor->Container().GetType(), AAX_eViewContainer_Type_NULL);
  EXPECT_TRUE(editor->Container().MouseDowns().empty());
  EXPECT_EQ(editor->Close(), AAX_SUCCESS);
}

TEST(AAXHostInstance, SampleRateChangeRebuildsTheEffectWithItsState) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  instance->SetParameter("1", 0.25);
  instance->SetParameter("MasterBypassID", 1.0);
  std::string error;
  EXPECT_FALSE(instance->SetSampleRate(-1.0, &error));
  EXPECT_NE(error.find("positive"), std::string::npos);

  // An editor that merely exists, without being open, is enough to refuse a rate change; it has to
  // be destroyed first.
  instance->CreateEditor(nullptr);
  EXPECT_FALSE(instance->SetSampleRate(96000.0, &error));
  EXPECT_NE(error.find("editor"), std::string::npos);
  instance->DestroyEditor();

  ASSERT_TRUE(instance->SetSampleRate(96000.0, &error)) << error;
  EXPECT_EQ(Probe(*bundle, *instance, "sampleRate"), 96000.0);
  EXPECT_EQ(Probe(*bundle, *instance, "resets"), 1.0); // a fresh object
  // Idle runs before the values are read, so that any restored through requests to the host have
  // arrived.
  instance->Idle();
  EXPECT_EQ(Value(*instance, "1"), 0.25);
  EXPECT_EQ(Value(*instance, "MasterBypassID"), 1.0);
  // Gain 0.5 would turn the input 0.5 into 0.25, so an unchanged output shows that bypass survived
  // the rebuild.
  EXPECT_EQ(RenderBlock(*instance, 4, 0.5f, nullptr), std::vector<float>(4, 0.5f)); // bypassed

  // Before Initialize the rate is only what EffectInit will read.
  InstanceOptions options;
  options.initialize = false;
  auto later = Create(*bundle, options);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->SetSampleRate(88200.0, &error));
  later->Initialize();
  EXPECT_EQ(Probe(*bundle, *later, "sampleRate"), 88200.0);
}

TEST(AAXHostInstance, InstancesKeepTheLibraryLoaded) {
  auto bundle = LoadGain();
  ASSERT_TRUE(bundle);
  auto instance = Create(*bundle);
  ASSERT_TRUE(instance);
  // Drops the test's only reference. From here on Probe can't be used, as it needs the bundle, so
  // the rendered audio has to show that the code is still loaded.
  bundle.reset(); // the instance still holds it
  // Parameter value 0.5 is a gain of 1.0, as 0.25 is a gain of 0.5, so the input comes out
  // unchanged.
  instance->SetParameter("1", 0.5);
  EXPECT_EQ(RenderBlock(*instance, 2, 1.0f, nullptr), std::vector<float>(2, 1.0f));
}

} // namespace
