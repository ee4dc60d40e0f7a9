// Figures as the command prints them.
#pragma once

#include <string>
#include <vector>

namespace velomark {

// A value that prints as zero at `decimals` places, without a minus sign.
double Unsigned0(double value, int decimals);

// Fixed `decimals` places, never "-0.0".
std::string Number(double value, int decimals);

// Linear interpolation between order statistics; `values` need not be sorted. 0 for none.
double Percentile(std::vector<double> values, double p);

} // namespace velomark
