#pragma once
// The plugin language's text for a float (what str() and repr() print), kept
// on the ground floor because the HTTP body and the message texts both need
// it byte for byte.
//
// Pure function; thread-safe.
#include <string>

namespace quenby::util {

// Shortest text that reads back as the same double, with ".0" for whole
// values; exponent form ("1e-05", "1e+16", "1.5e+300") when the decimal
// exponent is below -4 or at least 16; "nan", "inf", "-inf"; "-0.0".
std::string FloatText(double d);

}  // namespace quenby::util
