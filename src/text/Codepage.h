#pragma once

#include <string>
#include <string_view>

// The program keeps its text as windows-1251 bytes in std::string. These are the
// conversions at its edges: to and from UTF-8 (files of our own, the terminal)
// and single code points (the windows toolkit).
namespace codepage {

// The Unicode code point of a windows-1251 byte. The one byte that windows-1251
// leaves undefined (0x98) maps to U+0098, so every byte survives a round trip.
char32_t cp1251ToUnicode(unsigned char byte);

// The windows-1251 byte for a code point; '?' for a character windows-1251 cannot hold.
char unicodeToCp1251(char32_t codePoint);

std::string cp1251ToUtf8(std::string_view text);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Invalid UTF-8 sequences become '?', like characters windows-1251 cannot hold.
std::string utf8ToCp1251(std::string_view text);

} // namespace codepage
