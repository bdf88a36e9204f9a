#pragma once

#include <string>

namespace lumorra::core {

// A double as the platform's default text: the shortest decimal that reads back to the same double,
// with ".0" when it is integral ("12.0", "0.1", "1000000000000000.0"), in exponent form from 2^53 up
// and below 1e-4 ("9.007199254740992e+15", "1e-05"); "nan", "inf" and "-inf" for the others.
std::string shortestDecimal(double value);

}  // namespace lumorra::core
