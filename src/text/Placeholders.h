#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace placeholders {

// A catalogue text with %1, %2 … %9 replaced by the values in order. A mark without a value
// (a %4 given three values, a lone % at the end) stays as it is.
std::string fillIn(std::string_view text, const std::vector<std::string>& values);
std::string fillIn(std::string_view text, std::initializer_list<std::string_view> values);

} // namespace placeholders
