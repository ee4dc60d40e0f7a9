// The plug-in's description, its creation procedures and the render callback. Compiled into
// each bundle (velomark_add_bundle) next to the plug-in's MakePlug.
#include "common/WDL_Mutex.h"
#include "host/AAX_CEffectGUI_IPLUG.h"
#include "host/IPlugAAX.h"
#include "host/PlugFactory.h"
#include "platform/aax/AAX_Exports.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Construction of plug-in objects is serialised across the process.
WDL_Mutex& FactoryMutex() {
  // The mutex is built on the first call, and the language makes that construction thread-safe, so
  // there is no start-up order to rely on.
  static WDL_Mutex mutex;
  return mutex;
}

// The lock lives inside the try block, so an exception from MakePlug releases the mutex before the
// handler turns it into null. No exception passes through the function pointer that the host
// calls.
AAX_IEffectParameters* CreateEffectParameters() {
  try {
    WDL_MutexLock lock(&FactoryMutex());
    return MakePlug();
  } catch (...) {
    return nullptr;
  }
}

AAX_IEffectGUI* CreateEffectGUI() {
  try {
    return new AAX_CEffectGUI_IPLUG();
  } catch (...) {
    return nullptr;
  }
}

// Audio thread: every instance of the batch renders its block.
void RenderCallback(AAX_SRenderContext* const instancesBegin[], const void* instancesEnd) {
  // instancesEnd points one past the last entry of the array, so equal begin and end pointers
  // render nothing. An entry without a context or private data is skipped and the rest of the
  // batch still renders.
  if (!instancesBegin || !instancesEnd)
    return;
  const auto* end = static_cast<AAX_SRenderContext* const*>(instancesEnd);
  for (AAX_SRenderContext* const* it = instancesBegin; it < end; ++it) {
    AAX_SRenderContext* context = *it;
    if (!context || !context->mPrivateData)
      continue;
    IPlugAAX* plug = nullptr;
    // The private data holds the bytes of a pointer, written by IPlugAAX::ResetFieldData, and not
    // the object itself. The size copied is therefore that of the pointer.
    std::memcpy(&plug, context->mPrivateData, sizeof plug); // NOLINT(bugprone-sizeof-expression)
    if (plug)
      plug->RenderAudio(context);
  }
}

// Splits at newlines and keeps empty lines in the middle: "A\nB" gives A and B, while "A\n" gives
// just A. Null or empty text gives one empty string, so a caller's loop body runs at least once.
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *p;
    }
  }
  if (!line.empty() || lines.empty())
    lines.push_back(line);
  return lines;
}

// Builds a four-character code from the kind and the pair's number: 'N' with 1 gives "EFN1", 'A'
// with 2 gives "EFA2". The number has to stay within 1 to 9 to come out as a digit.
AAX_CTypeID TypeCode(char kind, int typeNumber) {
  const char code[5] = {'E', 'F', kind, static_cast<char>('0' + typeNumber), '\0'};
  return AAX_FourCC(code);
}

} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
  if (!collection)
    return AAX_ERROR_NULL_OBJECT;
  AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
  if (!descriptor)
    return AAX_ERROR_NULL_OBJECT;

  // Results are OR-ed together, so one failure leaves the total nonzero while the later steps
  // still run. After several failures the value is a mix of codes, good for testing against
  // success but not for telling which call failed.
  AAX_Result result = AAX_SUCCESS;
  for (const std::string& name : Lines(plug_identity::kEffectName)) {
    result |= descriptor->AddName(name.c_str());
    result |= collection->AddPackageName(name.c_str());
  }
  result |= descriptor->AddCategory(AAX_ePlugInCategory_Dynamics);

  // One plug-in type per "in-out" pair; a pair that does not parse uses up no type number.
  // The side chain is declared on its own, so it leaves the main input count.
  int typeNumber = 0;
  // With "1-1 3-2" the first pass describes type 1 with one input and one output, and the second
  // describes type 2 with two main inputs and two outputs.
  for (const char* p = plug_identity::kChannelIO; p && *p;) {
    while (*p == ' ')
      ++p;
    if (!*p)
      break;
    int nIn = 0, nOut = 0;
    if (std::sscanf(p, "%d-%d", &nIn, &nOut) == 2) {
      ++typeNumber;
      if (nIn >= 2)
        --nIn;
      AAX_SPlugInSetupInfo setup;
      setup.mInputStemFormat = AAX_StemFormatFromChannelCount(nIn);
      setup.mOutputStemFormat = AAX_StemFormatFromChannelCount(nOut);
      setup.mPluginID_Native = TypeCode('N', typeNumber);
      setup.mPluginID_AudioSuite = TypeCode('A', typeNumber);
      setup.mManufacturerID = static_cast<AAX_CTypeID>(plug_identity::kMfrID);
      setup.mProductID = static_cast<AAX_CTypeID>(plug_identity::kUniqueID);
      setup.mTransportName = "Transport";
      setup.mTransportMask = 0xFFFF;
      setup.mUseSideChainInput = plug_identity::kSideChainChans > 0;
      setup.mCanBypass = true;
      setup.mLatency = 0;
      // The same callback serves each channel layout, because RenderAudio asks the controller for
      // the actual stem formats.
      setup.mRenderCallback = RenderCallback;
      result |= AAX_CIPlugParameters::StaticDescribe(descriptor, setup);
    }
    // Steps over the rest of the token whether or not it parsed. Without this the outer loop would
    // meet the same text again and never end.
    while (*p && *p != ' ')
      ++p;
  }

  result |= descriptor->AddProcPtr(reinterpret_cast<AAX_CProcPtr>(&CreateEffectParameters),
                                   AAX_eProcPtrID_Create_EffectParameters);
  result |= descriptor->AddProcPtr(reinterpret_cast<AAX_CProcPtr>(&CreateEffectGUI),
                                   AAX_eProcPtrID_Create_EffectGUI);
  // The effect is registered only when every earlier step succeeded. The manufacturer names and
  // the version are set either way, and the earlier error stays in the result.
  if (result == AAX_SUCCESS)
    result |= collection->AddEffect(plug_identity::kEffectID, descriptor);

  for (const std::string& maker : Lines(plug_identity::kMfrName))
    result |= collection->SetManufacturerName(maker.c_str());
  result |= collection->SetPackageVersion(static_cast<uint32_t>(plug_identity::kVersion));
  return result;
}
