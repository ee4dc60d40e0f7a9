#include "tools/offline/numbers.h"

#include <cmath>
#include <cstdio>

namespace velomark {

double Unsigned0(double value, int decimals) {
  return std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, Unsigned0(value, decimals));
  return text;
}

} // namespace velomark
