#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tables {

struct Date {
    int y = 0;
    int m = 0;
    int d = 0;
    bool operator==(const Date&) const = default;
};

// How field values are spelled in the record bytes and in the program's text.
namespace fieldcodec {

std::string_view trimBlanks(std::string_view s);
bool isDigits(std::string_view s);

// The digits a numeric field keeps for a text: a 32-bit integer without leading zeros or plus
// sign ("0501234567" keeps "501234567"), "" for blanks, nothing for a text that is no such integer.
std::optional<std::string> integerText(std::string_view text);

// "YYYYMMDD" as stored, or "dd.mm.yyyy" as shown; nothing for anything else.
std::optional<Date> parseDate(std::string_view s);
// "dd.mm.yyyy".
std::string formatDate(const Date& date);

// The block number a memo field holds: 0 when blank, UINT32_MAX when it holds no number.
std::uint32_t memoBlock(std::string_view field);

} // namespace fieldcodec
} // namespace tables
