#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The group exchange file: one contact a line, name, number and operator joined by commas,
// windows-1251 bytes as stored, no header. Lines are written with CR LF.
namespace phonebook {

struct ContactLine {
    std::string name;
    std::string number;
    std::string oper;
};

// The name runs to the first comma and the number to the next; the operator takes the rest,
// commas included. A missing comma leaves that field empty and takes nothing away.
ContactLine splitContactLine(std::string_view line);

// One line with its CR LF. A contact without a number writes none, so that it reads back
// without one (a 0 would read back as the number 0).
std::string formatContactLine(std::string_view name, std::string_view number, std::string_view oper);

// Walks the lines of a file's bytes. A line's text runs to the first CR or LF; the line ends at
// the next LF, so what follows a lone CR is skipped. Ctrl-Z ends the input; a last line without
// a line end counts. Stops early when onLine returns false.
void forEachLine(std::string_view bytes, const std::function<bool(std::string_view)>& onLine);

// The number as the PHONE field stores it: blanks before an optional sign and the digits are
// allowed, nothing after them; the value must fit a signed 32-bit number. Empty text stays empty
// (a contact without a number). Nothing when the text is not such a number.
std::optional<std::string> phoneFieldText(std::string_view text);

} // namespace phonebook
