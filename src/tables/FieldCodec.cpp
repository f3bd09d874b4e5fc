/*
 * Converts field text to numbers, dates and block numbers and back, holding no state. Unusable
 * text is reported by value: an empty optional, or a reserved number for memo blocks. Blanks are
 * trimmed for numbers and memo pointers but not for dates, whose length picks the layout.
 */
#include "tables/FieldCodec.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tables::fieldcodec {
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> integerText(std::string_view text) {
    const std::string_view value = trimBlanks(text);
    if (value.empty())
        return std::string();
    // from_chars takes no leading plus, so one is skipped; a lone "+" stays and fails below.
    const char* begin = value.data() + (value.front() == '+' && value.size() > 1 ? 1 : 0);
    const char* end = value.data() + value.size();
    std::int32_t number = 0;
    auto [ptr, ec] = std::from_chars(begin, end, number);
    // Parsing must reach the end without overflow: "12a" stops early and "2147483648" exceeds 32
    // bits, so both give nothing.
    if (ec != std::errc() || ptr != end || *begin == '+')
        return std::nullopt;
    return std::to_string(number);
}

std::optional<Date> parseDate(std::string_view s) {
    int y = 0, m = 0, d = 0;
    if (s.size() == 8 && isDigits(s)) {
        std::from_chars(s.data(), s.data() + 4, y);
        std::from_chars(s.data() + 4, s.data() + 6, m);
        std::from_chars(s.data() + 6, s.data() + 8, d);
    } else if (s.size() == 10 && s[2] == '.' && s[5] == '.' && isDigits(s.substr(0, 2)) && isDigits(s.substr(3, 2)) &&
               isDigits(s.substr(6, 4))) {
        std::from_chars(s.data(), s.data() + 2, d);
        std::from_chars(s.data() + 3, s.data() + 5, m);
        std::from_chars(s.data() + 6, s.data() + 10, y);
    } else {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1)
        return std::nullopt;
    return Date{y, m, d};
}

std::string formatDate(const Date& date) {
    char buf[16];
    // The remainders bound the width: even negative parts give at most 13 characters, which fit
    // buf with the terminator.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date.d % 100, date.m % 100, date.y % 10000);
    return buf;
}

std::uint32_t memoBlock(std::string_view field) {
    const std::string_view digits = trimBlanks(field);
    std::uint32_t block = 0;
    if (digits.empty())
        return 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
    // Garbage such as "1 2", a minus sign or an overflow stays distinct from a blank field's 0.
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return UINT32_MAX;
    return block;
}

} // namespace tables::fieldcodec
