/*
 * Translates between parameter names and port symbols through an index into kParamTable; a
 * negative index, meaning no match, gives an empty string.
 */
#include "tools/velomark/paramsymbols.h"

#include "plugin/params/Parameters.h"

namespace velomark {

std::string ParamNameOfSymbol(const std::string& symbol) {
  const int idx = ParamIndexFromSymbol(symbol);
  return idx < 0 ? "" : kParamTable[idx].name;
}

std::string SymbolOfParamName(const std::string& name) {
  const int idx = ParamIndexFromName(name);
  return idx < 0 ? "" : kParamTable[idx].symbol;
}

} // namespace velomark
