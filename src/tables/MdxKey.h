#pragma once

// How the keys of a tag are ordered. Character keys go by their bytes; numeric keys are dBase IV's 12 bytes of
// packed decimal digits, which go by the value they stand for and not by their bytes.

#include <string>
#include <string_view>

namespace tables::mdx {

constexpr int kNumericKeyLength = 12;

// The key of a numeric field's text: blanks around the number are ignored, and a blank field counts as zero,
// as dBase reads it. Reading stops at the first character that is no part of a number.
std::string numericKey(std::string_view text);

// Below zero, zero or above zero as a comes before, with or after b. Keys of the same value but other bytes,
// which only another program can write, go by their bytes, so that equal keys are equal bytes.
int compareNumericKeys(std::string_view a, std::string_view b);

inline int compareKeys(char type, std::string_view a, std::string_view b) {
    return type == 'N' ? compareNumericKeys(a, b) : a.compare(b);
}

} // namespace tables::mdx
