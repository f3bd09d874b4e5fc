/*
 * Checks a text against the form of a floating-point number by moving one index over it, never
 * converting it, so size and magnitude do not matter.
 */
#include "tables/OperatorInput.h"

namespace tables {

namespace {

// Moves i past the digits at it; returns how many there were.
int skipDigits(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return static_cast<int>(i - start);
}

void skipSign(std::string_view text, std::size_t& i) {
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
}

} // namespace

bool IsFloatText(std::string_view text, std::string_view decimalSeparator) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return false;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);

    std::size_t i = 0;
    skipSign(text, i);
    int digits = skipDigits(text, i);
    // Digits on both sides are added up, so "5." and ".5" pass with separator "." but "." alone
    // fails.
    if (!decimalSeparator.empty() && text.substr(i).starts_with(decimalSeparator)) {
        i += decimalSeparator.size();
        digits += skipDigits(text, i);
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        skipSign(text, i);
        if (skipDigits(text, i) == 0)
            return false;
    }
    // Anything left over, as in "12a" or "1 2", stops the index short of the end.
    return i == text.size();
}

} // namespace tables
