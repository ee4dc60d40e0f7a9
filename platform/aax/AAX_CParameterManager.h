// The effect's published parameters, keyed by identifier text, and the packet dispatcher
// that notes which identifiers changed. Both are filled and changed on the host main thread;
// once publishing is over, lookups may come from any thread (nothing is added then).
#pragma once

#include "platform/aax/AAX_CParameter.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class AAX_CParameterManager {
public:
  // Takes ownership in every case. A null parameter gives AAX_ERROR_NULL_OBJECT; an identifier
  // already held gives AAX_ERROR_DUPLICATE_PARAMETER_ID and the new parameter is deleted.
  AAX_Result AddParameter(AAX_IParameter* parameter);
  // Null when the identifier is not held (a null identifier included).
  AAX_IParameter* GetParameterByID(AAX_CParamID identifier) const;
  // In the order of adding; null outside 0..NumParameters() - 1.
  AAX_IParameter* GetParameter(int32_t index) const;
  int32_t NumParameters() const { return static_cast<int32_t>(mParameters.size()); }
  void RemoveAllParameters();

private:
  std::vector<std::unique_ptr<AAX_IParameter>> mParameters;
  std::map<std::string, AAX_IParameter*, std::less<>> mByID;
};

class AAX_CPacketDispatcher {
public:
  // AAX_SUCCESS; AAX_ERROR_NULL_OBJECT for a null identifier.
  AAX_Result SetDirty(AAX_CParamID identifier);
  bool IsDirty(AAX_CParamID identifier) const;
  void ClearDirty() { mDirty.clear(); }

private:
  std::set<std::string, std::less<>> mDirty;
};
