/*
 * The text format of the group exchange file, with no access to files or tables. forEachLine cuts
 * the bytes into lines and splitContactLine cuts a line into its fields; formatContactLine does
 * the reverse for writing. phoneFieldText checks a number and brings it into its stored form.
 */
#include "phonebook/GroupFile.h"

#include <charconv>

namespace phonebook {

namespace {

constexpr char kEndOfInput = 26;

// The text before the first comma; the comma and that text are taken off rest. Without a comma
// the field is empty and rest stays as it was.
std::string takeField(std::string_view& rest) {
    // In "Ann,5,x" the first call gives "Ann" and leaves "5,x", the second gives "5" and leaves
    // "x".
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return {};
    std::string field(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
    return field;
}

} // namespace

// The order of the calls matters, as each takes its field off the front of line. "Ann,5" has no
// second comma, so the number stays empty and "5" ends up as the operator.
ContactLine splitContactLine(std::string_view line) {
    ContactLine contact;
    contact.name = takeField(line);
    contact.number = takeField(line);
    contact.oper = std::string(line);
    return contact;
}

std::string formatContactLine(std::string_view name, std::string_view number, std::string_view oper) {
    std::string line;
    // The 4 extra bytes are the two commas, the CR and the LF.
    line.reserve(name.size() + number.size() + oper.size() + 4);
    line.append(name).append(1, ',');
    line.append(number).append(1, ',');
    line.append(oper).append("\r\n");
    return line;
}

void forEachLine(std::string_view bytes, const std::function<bool(std::string_view)>& onLine) {
    std::size_t pos = 0;
    const std::size_t end = bytes.size();
    while (pos < end && bytes[pos] != kEndOfInput) {
        std::size_t stop = pos;
        while (stop < end && bytes[stop] != '\r' && bytes[stop] != '\n' && bytes[stop] != kEndOfInput)
            ++stop;
        // An empty line is passed on too, as empty text.
        if (!onLine(bytes.substr(pos, stop - pos)))
            return;
        pos = stop;
        // Skips to the LF that ends the line: "a\rb\nc" gives the lines "a" and "c". A Ctrl-Z met
        // on the way is not passed over, so the outer loop ends on it.
        while (pos < end && bytes[pos] != '\n' && bytes[pos] != kEndOfInput)
            ++pos;
        if (pos < end && bytes[pos] == '\n')
            ++pos;
    }
}

std::optional<std::string> phoneFieldText(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    // Empty text is a contact without a number and is accepted; text of nothing but blanks is
    // refused.
    if (start == text.size())
        return start == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string_view value = text.substr(start);
    bool negative = false;
    if (value.front() == '+' || value.front() == '-') {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    // Refuses a sign with nothing after it, and also a second sign or a blank following the sign.
    if (value.empty() || value.front() < '0' || value.front() > '9')
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // The limit is 2147483648, one above the largest positive value, because -2147483648 is
        // still valid. Checking after every digit also keeps the 64-bit value from overflowing on
        // long input.
        if (magnitude > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    // Refuses 2147483648 without a minus, which the check in the loop lets through.
    if (number > INT32_MAX)
        return std::nullopt;
    // Written anew from the value, so a plus sign and leading zeros are lost: " +007" becomes "7".
    return std::to_string(number);
}

} // namespace phonebook
