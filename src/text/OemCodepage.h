#pragma once

#include <string>
#include <string_view>

// The OEM (DOS) code page of the operator table, code page 866, against the program's windows-1251.
// The two 256-entry tables are built once from glibc's converters. Bytes 0 to 32 map to themselves.
// A byte that has no counterpart in the other code page (box-drawing characters of 866; the Ukrainian
// і and ґ, quotes and dashes of 1251, and the like) is paired with one of the other side's leftover
// bytes in ascending order, so the tables are inverse to each other and every text survives the
// round trip windows-1251 -> 866 -> windows-1251 unchanged.
namespace codepage::oem {

char toOem(char ansi);
char toAnsi(char oem);
std::string toOem(std::string_view ansi);
std::string toAnsi(std::string_view oem);

} // namespace codepage::oem
