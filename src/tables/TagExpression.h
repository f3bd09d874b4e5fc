#pragma once

// The key and filter expressions that dBase programs write into their index tags, evaluated over a record
// of the table, so that tags of other programs can follow our writes.
//
// Understood: field names; text in '...', "..." or [...]; numbers; .T. and .F.; UPPER(), LOWER(),
// TRIM(), RTRIM(), LEFT(), SUBSTR(), STR(), DTOS(); + joining texts or adding numbers, - joining texts
// with the blanks of the left one moved to the end or subtracting numbers, unary minus; comparisons =, <>,
// #, != (texts compared over the right one's length, as dBase does while SET EXACT is off), == (texts
// compared whole), <, <=, >, >= (numbers and dates only), $ (text within text); .AND., .OR., .NOT., !;
// parentheses. Names and keywords go without regard to letter case. Anything else is not understood:
// a tag that uses it is left to the program that made it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/DbfFile.h"

namespace tables {

class TagExpression {
public:
    struct Value {
        char type = 'C'; // 'C' text, 'N' number, 'D' date (text "YYYYMMDD", blank when empty), 'L' logical
        std::string text;
        double number = 0;
        bool logical = false;
    };

    // Nothing when the text uses what is not understood here, names a field the table does not have or a
    // field of a kind other than C, N, D or L, or mixes kinds that do not go together.
    static std::optional<TagExpression> parse(std::string_view text, const std::vector<FieldDef>& fields);

    // The kind of value the expression gives: 'C', 'N', 'D' or 'L'.
    char type() const;

    // The value for a record laid out as the fields given to parse describe (deletion flag at byte 0).
    Value evaluate(const char* record) const;

    struct Node;

private:
    explicit TagExpression(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
    std::shared_ptr<const Node> root_;
};

// Upper and lower case of windows-1251 text: Latin and Cyrillic letters change, every other byte stays.
std::string upper1251(std::string_view text);
std::string lower1251(std::string_view text);

// dBase's STR(): the number rounded half away from zero to decimals places, right-aligned in width
// characters; width asterisks when it does not fit. Widths above kMaxStrWidth, longer than any key, are taken
// as kMaxStrWidth.
constexpr int kMaxStrWidth = 255;
std::string dbaseStr(double number, int width, int decimals);

} // namespace tables
