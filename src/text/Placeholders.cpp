/*
 * Scans the text once and does not rescan inserted values, so a "%2" inside the first value stays
 * literal.
 */
#include "text/Placeholders.h"

namespace placeholders {

std::string fillIn(std::string_view text, const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // '1' gives index 0; '0' wraps round to a huge index and fails the range test below.
        const std::size_t n = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
        if (text[i] == '%' && n < values.size()) {
            out += values[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string fillIn(std::string_view text, std::initializer_list<std::string_view> values) {
    return fillIn(text, std::vector<std::string>(values.begin(), values.end()));
}

} // namespace placeholders
