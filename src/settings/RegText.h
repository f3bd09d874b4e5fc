#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 and UTF-16LE as the registry file needs them. regedit accepts and exports string data that
// holds a lone surrogate; such a unit travels through the reader as a three-byte sequence of the
// UTF-8 pattern (as WTF-8 does), so that the writer can give the same UTF-16 back.
namespace settings::regtext {

// UTF-16LE to UTF-8, lone surrogates kept as above; nullopt for an odd number of bytes.
std::optional<std::string> utf16leToUtf8(std::string_view bytes);

// UTF-8 (with lone surrogates as above) to UTF-16LE; a sequence that is not well formed becomes "?".
std::vector<std::uint8_t> utf8ToUtf16le(std::string_view text);

// Strict UTF-8: no lone surrogates, no overlong forms.
bool validUtf8(std::string_view text);

// True when the text holds a lone surrogate carried as above.
bool holdsLoneSurrogate(std::string_view text);

void appendUtf16le(std::vector<std::uint8_t>& out, char32_t codePoint);

} // namespace settings::regtext
