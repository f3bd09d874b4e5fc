/*
 * A single forward pass decodes the text; in the branches for "=", the index moves past the two
 * characters used.
 */
#pragma once

#include <string>
#include <string_view>

namespace smtptest {

// Undoes quoted-printable: soft breaks joined, =XX turned back into bytes.
inline std::string decodeQuotedPrintable(std::string_view text) {
    auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (i + 2 < text.size()) {
            // Digits must be uppercase: "=CF" gives 12 * 16 + 15 = 207, one byte.
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        }
    }
    return out;
}

} // namespace smtptest
