/*
 * Turns doubles into fixed-place text and interpolates percentiles, keeping no state between
 * calls.
 */
#include "tools/offline/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velomark {

double Unsigned0(double value, int decimals) {
  // At one decimal the limit is 0.05: -0.04 becomes 0.0, -0.06 stays.
  return std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, Unsigned0(value, decimals));
  return text;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const double at = p * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(std::floor(at));
  // With p = 1, below is already the last index, so above must stop there too.
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

} // namespace velomark
