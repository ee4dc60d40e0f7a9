#include "tools/velomark/paramsymbols.h"

#include "host/lv2/LV2Ports.h"
#include "plugin/params/Parameters.h"

namespace velomark {

static_assert(lv2ports::kParams == kNumParams);

std::string ParamNameOfSymbol(const std::string& symbol) {
  for (uint32_t i = 0; i < lv2ports::kParams; ++i) {
    if (symbol == lv2ports::kParamSymbols[i]) {
      return kParamNames[i];
    }
  }
  return "";
}

std::string SymbolOfParamName(const std::string& name) {
  for (uint32_t i = 0; i < lv2ports::kParams; ++i) {
    if (name == kParamNames[i]) {
      return lv2ports::kParamSymbols[i];
    }
  }
  return "";
}

} // namespace velomark
