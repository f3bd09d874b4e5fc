#include "tables/MdxKey.h"

#include <algorithm>
#include <cstring>

#include "tables/FieldCodec.h"

namespace tables::mdx {

namespace {

constexpr int kPointAt = 52;           // first byte of a number whose first digit stands just before the point
constexpr std::size_t kMaxDigits = 20; // two a byte in bytes 2..11

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1, 0 or 1; a key whose digits are all zero is zero, whatever its sign bit says.
int signOf(std::string_view key) {
    for (std::size_t i = 2; i < std::size_t(kNumericKeyLength); ++i)
        if (key[i] != 0)
            return (static_cast<unsigned char>(key[1]) & 0x80) ? -1 : 1;
    return 0;
}

} // namespace

std::string numericKey(std::string_view text) {
    text = fieldcodec::trimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t at = 0;
    std::string whole, fraction;
    while (at < text.size() && isDigit(text[at]))
        whole += text[at++];
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && isDigit(text[at]); ++at)
            fraction += text[at];
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    fraction.erase(std::min(fraction.find_last_not_of('0') + 1, fraction.size()));

    // The first byte places the first significant digit against the point: 52 + the digits before the point,
    // or for a number below 1, 52 - the zeros between the point and that digit. Trailing zeros of the whole
    // part are digits like any other; those of the fraction are dropped.
    std::string digits;
    int place = kPointAt;
    if (!whole.empty()) {
        place += static_cast<int>(whole.size());
        digits = whole + fraction;
    } else if (!fraction.empty()) {
        const std::size_t zeros = fraction.find_first_not_of('0');
        place -= static_cast<int>(zeros);
        digits = fraction.substr(zeros);
    }
    digits.resize(std::min(digits.size(), kMaxDigits));

    std::string key(kNumericKeyLength, '\0');
    key[0] = static_cast<char>(std::clamp(place, 0, 255));
    unsigned char flags = static_cast<unsigned char>(digits.size() << 2) | 0x01;
    if (negative && !digits.empty())
        flags |= 0x80;
    key[1] = static_cast<char>(flags);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[i] - '0';
        key[2 + i / 2] = static_cast<char>(static_cast<unsigned char>(key[2 + i / 2]) | (i % 2 == 0 ? d << 4 : d));
    }
    return key;
}

int compareNumericKeys(std::string_view a, std::string_view b) {
    if (a.size() < std::size_t(kNumericKeyLength) || b.size() < std::size_t(kNumericKeyLength))
        return a.compare(b);
    const int sa = signOf(a), sb = signOf(b);
    if (sa != sb)
        return sa < sb ? -1 : 1;
    int c = 0;
    if (sa != 0) {
        // Nonzero numbers start with a significant digit: the place decides first, then the digits, zero-filled.
        c = static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
        if (c == 0) {
            c = std::memcmp(a.data() + 2, b.data() + 2, std::size_t(kNumericKeyLength) - 2);
            c = (c > 0) - (c < 0);
        }
        if (sa < 0)
            c = -c;
    }
    return c != 0 ? c : a.compare(b);
}

} // namespace tables::mdx
