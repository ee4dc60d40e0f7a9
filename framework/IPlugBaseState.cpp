/*
 * Saves and restores parameter values in two forms: bare doubles in parameter order, and XML text
 * held either in a chunk behind a length or in a preset file. The chunk methods hold mMutex
 * throughout, and their readers call OnParamChange for the parameters only after the values have
 * been stored. Values read into live parameters pass through Clamped first. LoadPresetFileToEntry
 * fills a preset entry instead and leaves the live parameters alone.
 */
#include "framework/IPlugBase.h"

#include "common/Trace.h"
#include "framework/PresetXml.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// ----- raw state ---------------------------------------------------------------------

bool IPlugBase::SerializeState(IStateChunk* chunk) {
  if (!chunk)
    return false;
  WDL_MutexLock lock(&mMutex);
  bool ok = true;
  for (int i = 0; i < ParamCount(); ++i) {
    const IParam* p = Param(i);
    TRACE_POINT("SerializeParams", "%d %s %f", i, p->mName, p->mValue.Get());
    const int before = chunk->Size();
    // Put stands before ok in the condition so that it runs even after an earlier failure; the
    // other order would skip the remaining parameters. No count or names are stored, so a value is
    // identified only by its position.
    ok = chunk->Put(p->mValue.Get()) > before && ok;
  }
  return ok;
}

int IPlugBase::UnserializeState(const IStateChunk* chunk, int pos) {
  return UnserializeParams(chunk, pos, false);
}

int IPlugBase::UnserializeState(const IStateChunk* chunk, int pos, bool onlyPresetParams) {
  return UnserializeParams(chunk, pos, onlyPresetParams);
}

// Returns the position after the last value, or -1 if the chunk ended early. Values read before
// the end stay applied, and OnParamChange runs in either case.
int IPlugBase::UnserializeParams(const IStateChunk* chunk, int pos, bool onlyPresetParams) {
  WDL_MutexLock lock(&mMutex);
  const int n = ParamCount();
  for (int i = 0; i < n && pos >= 0; ++i) {
    IParam* p = Param(i);
    TRACE_POINT("UnserializeParams", "%d %s %f", i, p->mName, p->mValue.Get());
    double v = 0.0;
    // Each value is read even if it will not be used, which keeps the position in step with the
    // parameter index. A NaN skips one parameter, whereas a negative position ends the loop.
    pos = chunk ? chunk->Get(&v, pos) : -1;
    // A truncated chunk ends here; the parameter keeps its value rather than an invented
    // one, and so does a value that is not a number.
    if (pos < 0 || std::isnan(v))
      continue;
    if (!onlyPresetParams || p->mIsPresetParam)
      p->mValue = p->Clamped(v);
  }
  // A separate loop lets each reaction see the complete new set rather than a mix of old and new
  // values.
  for (int i = 0; i < n; ++i)
    OnParamChange(i);
  return pos < 0 ? -1 : pos;
}

// pos counts doubles here, not bytes: with pos 2, parameter 1 is read from byte 24. No length is
// passed, so the caller must supply a value for every parameter.
bool IPlugBase::CompareState(const unsigned char* data, int pos) {
  if (!data || pos < 0)
    return false;
  WDL_MutexLock lock(&mMutex);
  for (int i = 0; i < ParamCount(); ++i) {
    double stored;
    // Copied bytewise because data need not be aligned for a double.
    std::memcpy(&stored, data + (static_cast<size_t>(pos) + i) * sizeof(double), sizeof stored);
    const float current = static_cast<float>(Param(i)->mValue);
    // Both sides are compared as floats, so 0.5 and 0.500001 count as equal. The negated test
    // makes a NaN count as a difference.
    if (!(std::fabs(current - static_cast<float>(stored)) < 1e-5f))
      return false;
  }
  return true;
}

// ----- XML text inside a chunk -------------------------------------------------------

bool IPlugBase::SerializeXmlToChunk(IStateChunk* chunk, bool onlyPresetParams) {
  if (!chunk)
    return false;
  WDL_MutexLock lock(&mMutex);
  for (int i = 0; i < ParamCount(); ++i) {
    const IParam* p = Param(i);
    if (onlyPresetParams)
      TRACE_POINT("SerializePresetParam2XMLString", "%d %s %f", i, p->mName, p->mValue.Get());
    else
      TRACE_POINT("SerializeParams2XMLString", "%d %s %f", i, p->mName, p->mValue.Get());
  }
  const WDL_String version = VersionString();
  const std::string text =
      preset_xml::Write(*this, {mMfrName, mEffectName, version.Get()},
                        PresetName(mCurrentPresetIdx), onlyPresetParams, nullptr);
  // Leaves room for the 4-byte length, so that 4 + len still fits an int.
  if (text.size() > 0x7fffffffu - 4u)
    return false;
  const int before = chunk->Size();
  const std::int32_t len = static_cast<std::int32_t>(text.size());
  chunk->Put(len);
  chunk->PutBytes(text.data(), len);
  // The growth in size shows whether both writes succeeded: 100 bytes of text added to a chunk of
  // 20 must give 124.
  if (chunk->Size() != before + 4 + len) {
    chunk->Resize(before); // nothing half-written
    return false;
  }
  return true;
}

bool IPlugBase::SerializePresetParam2XMLString(IStateChunk* chunk) {
  return SerializeXmlToChunk(chunk, true);
}

bool IPlugBase::SerializeParams2XMLString(IStateChunk* chunk) {
  return SerializeXmlToChunk(chunk, false);
}

// Expects the length and text that SerializeXmlToChunk writes and returns the position just after
// the text, or -1 on failure.
int IPlugBase::UnSerializeXMLString2Params(const IStateChunk* chunk, int pos) {
  if (!chunk)
    return -1;
  WDL_MutexLock lock(&mMutex);
  std::int32_t len = 0;
  const int textPos = chunk->Get(&len, pos);
  // Comparing with the remaining bytes avoids adding textPos and len, which could overflow for a
  // huge stored length.
  if (textPos < 0 || len < 0 || len > chunk->Size() - textPos)
    return -1;
  const char* text = reinterpret_cast<const char*>(chunk->GetBytes() + textPos);
  // Both checks come before Read, so text with an embedded zero byte or broken XML changes no
  // parameter and triggers no reaction.
  if (std::memchr(text, '\0', static_cast<size_t>(len)) || !preset_xml::Parses(text, len))
    return -1;

  const WDL_String version = VersionString();
  const bool ok =
      preset_xml::Read(*this, {mMfrName, mEffectName, version.Get()}, text,
                       static_cast<size_t>(len), false, nullptr, nullptr, [this](int i, double v) {
                         IParam* p = Param(i);
                         TRACE_POINT("UnSerializeXMLString2Params", "%d %s %f", i, p->mName, v);
                         p->mValue = p->Clamped(v);
                       });
  // Runs even when Read reports failure, so the reactions follow whatever values are now in place.
  for (int i = 0; i < ParamCount(); ++i)
    OnParamChange(i);
  return ok ? textPos + len : -1;
}

// ----- preset files ------------------------------------------------------------------

namespace {

// Nothing is inserted between the parts: the folder must end in its separator and the extension
// must include its dot.
std::string PathOf(const WDL_String& folder, const WDL_String& file, const WDL_String& ext) {
  return std::string(folder.Get()) + file.Get() + ext.Get();
}

} // namespace

bool IPlugBase::SavePresetFile(const WDL_String& vendor, const WDL_String& name,
                               const WDL_String& version, const WDL_String& folder,
                               const WDL_String& file, const WDL_String& ext,
                               WDL_String& presetName, bool onlyPresetParams, bool withData,
                               const WDL_String& data) {
  // An empty presetName is filled with the current preset's name, which the caller also gets back.
  if (presetName.GetLength() == 0)
    presetName.Set(PresetName(mCurrentPresetIdx));
  const std::string text =
      preset_xml::Write(*this, {vendor.Get(), name.Get(), version.Get()}, presetName.Get(),
                        onlyPresetParams, withData ? data.Get() : nullptr);
  return preset_xml::WriteFileAtomically(PathOf(folder, file, ext), text);
}

// Tests only that the file can be read and parsed. The ignored vendor, name and version mean that
// true does not show the file belongs to this plug-in.
bool IPlugBase::PresetFileReadable(const WDL_String& /*vendor*/, const WDL_String& /*name*/,
                                   const WDL_String& /*version*/, const WDL_String& folder,
                                   const WDL_String& file, const WDL_String& ext) {
  std::string text;
  return preset_xml::ReadFile(PathOf(folder, file, ext), text) &&
         preset_xml::Parses(text.data(), text.size());
}

bool IPlugBase::LoadPresetFile(const WDL_String& vendor, const WDL_String& name,
                               const WDL_String& version, const WDL_String& folder,
                               const WDL_String& file, const WDL_String& ext,
                               WDL_String& presetNameOut, bool onlyPresetParams, bool withData,
                               WDL_String& dataOut) {
  std::string text;
  if (!preset_xml::ReadFile(PathOf(folder, file, ext), text))
    return false;
  // A null data pointer tells Read that the caller did not ask for the extra data, and dataOut is
  // then left untouched.
  return preset_xml::Read(*this, {vendor.Get(), name.Get(), version.Get()}, text.data(),
                          text.size(), onlyPresetParams, &presetNameOut,
                          withData ? &dataOut : nullptr, [this](int i, double v) {
                            IParam* p = Param(i);
                            p->mValue = p->Clamped(v);
                          });
}

bool IPlugBase::LoadPresetFileToEntry(const WDL_String& vendor, const WDL_String& name,
                                      const WDL_String& version, IPresetEntry* entry,
                                      const WDL_String& folder, const WDL_String& file,
                                      const WDL_String& ext, bool onlyPresetParams) {
  if (!entry)
    return false;
  std::string text;
  if (!preset_xml::ReadFile(PathOf(folder, file, ext), text))
    return false;
  const int n = ParamCount();
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(n > 0 ? n : 1)]);
  // Starting from the defaults gives parameters that the file does not mention a defined value in
  // the entry.
  for (int i = 0; i < n; ++i)
    values[i] = Param(i)->mDefault;
  WDL_String presetName;
  const bool ok = preset_xml::Read(*this, {vendor.Get(), name.Get(), version.Get()}, text.data(),
                                   text.size(), onlyPresetParams, &presetName, nullptr,
                                   [&values](int i, double v) { values[i] = v; });
  // The entry changes only for an accepted file.
  if (!ok)
    return false;
  FillPresetFromValues(entry, presetName.Get(), values.get());
  return true;
}
