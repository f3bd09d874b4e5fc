/*
 * Converts registry string data between UTF-16LE bytes and UTF-8 so that even unpaired surrogates
 * survive the round trip. One decoder, nextCodePoint, serves the conversion to UTF-16, the strict
 * check and the search for lone surrogates, and its flag decides whether surrogates pass. On
 * success it moves the caller's index past the sequence. On failure it leaves the index alone, so
 * a caller that goes on must step forward itself or loop forever.
 */
#include "settings/RegText.h"

#include "text/Codepage.h"

namespace settings::regtext {

namespace {

bool isSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Decodes one UTF-8 sequence at text[i]; nullopt when it is not well formed. A surrogate passes only when
// asked for.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i, bool allowSurrogates) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    // Refuses a sequence cut off by the end of the text before the loop reads past it: with i = 5,
    // extra = 2 and size 7, the last byte needed would be text[7].
    if (i + extra >= text.size())
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point each length may carry, indexed by extra. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (!allowSurrogates && isSurrogate(cp)))
        return std::nullopt;
    i += extra + 1;
    return cp;
}

char32_t unitAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
}

} // namespace

std::optional<std::string> utf16leToUtf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = unitAt(bytes, i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unitAt(bytes, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        codepage::appendUtf8(out, unit); // a lone surrogate as three bytes
    }
    return out;
}

void appendUtf16le(std::vector<std::uint8_t>& out, char32_t cp) {
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

std::vector<std::uint8_t> utf8ToUtf16le(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        if (const auto cp = nextCodePoint(text, i, true)) {
            appendUtf16le(out, *cp);
        } else {
            // One byte is skipped per "?", so a cut-off E2 82 at the end becomes two of them.
            appendUtf16le(out, U'?');
            ++i;
        }
    }
    return out;
}

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!nextCodePoint(text, i, false))
            return false;
    return true;
}

bool holdsLoneSurrogate(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Surrogates have to pass the decoder here, or they would look like malformed bytes and be
        // skipped.
        const auto cp = nextCodePoint(text, i, true);
        if (!cp)
            ++i;
        else if (isSurrogate(*cp))
            return true;
    }
    return false;
}

} // namespace settings::regtext
