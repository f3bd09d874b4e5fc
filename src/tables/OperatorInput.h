#pragma once
// What the operator editor accepts in its code box.

#include <string_view>

namespace tables {

// Whether the text reads as a floating-point number: blanks before and after, an optional sign,
// digits with an optional decimal separator (the system's, e.g. "." or ","), and an optional
// exponent ("e" or "E", an optional sign, digits); at least one digit comes before the exponent.
// An operator code such as "050" passes; the editor stores the text as typed, never the number.
bool IsFloatText(std::string_view text, std::string_view decimalSeparator);

} // namespace tables
