// Figures as the command prints them.
#pragma once

#include <string>

namespace velomark {

// A value that prints as zero at `decimals` places, without a minus sign.
double Unsigned0(double value, int decimals);

// Fixed `decimals` places, never "-0.0".
std::string Number(double value, int decimals);

} // namespace velomark
