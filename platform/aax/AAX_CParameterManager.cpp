/*
 * Keeps parameters in a vector that owns them and fixes their order, beside a map from identifier
 * text to the same objects; both must change together. The dispatcher separately holds a set of
 * changed identifiers.
 */
#include "platform/aax/AAX_CParameterManager.h"

AAX_Result AAX_CParameterManager::AddParameter(AAX_IParameter* parameter) {
  // Wrapped before the checks, so an early return deletes the refused parameter.
  std::unique_ptr<AAX_IParameter> owned(parameter);
  if (!owned) {
    return AAX_ERROR_NULL_OBJECT;
  }
  const std::string_view id = owned->Identifier();
  if (mByID.find(id) != mByID.end()) {
    return AAX_ERROR_DUPLICATE_PARAMETER_ID;
  }
  // Has to precede the push_back, which empties owned.
  mByID.emplace(std::string(id), owned.get());
  mParameters.push_back(std::move(owned));
  return AAX_SUCCESS;
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID identifier) const {
  if (!identifier) {
    return nullptr;
  }
  const auto it = mByID.find(std::string_view(identifier));
  return it == mByID.end() ? nullptr : it->second;
}

AAX_IParameter* AAX_CParameterManager::GetParameter(int32_t index) const {
  if (index < 0 || index >= NumParameters()) {
    return nullptr;
  }
  return mParameters[static_cast<size_t>(index)].get();
}

void AAX_CParameterManager::RemoveAllParameters() {
  // Cleared first, since its raw pointers would dangle once the vector deletes the parameters.
  mByID.clear();
  mParameters.clear();
}

AAX_Result AAX_CPacketDispatcher::SetDirty(AAX_CParamID identifier) {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Marking an identifier again adds nothing to the set.
  mDirty.emplace(identifier);
  return AAX_SUCCESS;
}

bool AAX_CPacketDispatcher::IsDirty(AAX_CParamID identifier) const {
  return identifier && mDirty.find(std::string_view(identifier)) != mDirty.end();
}
