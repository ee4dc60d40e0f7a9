// The short names a script may use for a parameter: the LV2 port symbols (attack,
// target_level, ...). One lookup, so the table it reads from can move in one place.
#pragma once

#include <string>

namespace velomark {

// The parameter name of a port symbol ("attack" -> "Attack ms"), or empty.
std::string ParamNameOfSymbol(const std::string& symbol);
// The port symbol of a parameter name, or empty.
std::string SymbolOfParamName(const std::string& name);

} // namespace velomark
