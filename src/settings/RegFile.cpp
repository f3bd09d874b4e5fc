#include "settings/RegFile.h"

#include "settings/RegText.h"
#include "text/Codepage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>

namespace settings::regfile {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kUndecodableTag = "hex(1)";

using regtext::appendUtf16le;

// Registry string data: UTF-16LE with its terminating zero.
std::vector<std::uint8_t> utf8ToUtf16leZ(std::string_view text) {
    std::vector<std::uint8_t> out = regtext::utf8ToUtf16le(text);
    out.push_back(0);
    out.push_back(0);
    return out;
}

// String data given as hex(1): UTF-16LE, or ANSI bytes in a REGEDIT4 file. Only the terminating zero is
// dropped: a zero inside is kept, so that the file is written back as it was read.
std::optional<std::string> stringFromBytes(const std::vector<std::uint8_t>& bytes, bool ansi) {
    std::string raw(bytes.begin(), bytes.end());
    if (ansi) {
        if (!raw.empty() && raw.back() == '\0')
            raw.pop_back();
        return codepage::cp1251ToUtf8(raw);
    }
    auto text = regtext::utf16leToUtf8(raw);
    if (!text || regtext::holdsLoneSurrogate(*text))
        return std::nullopt;
    if (!text->empty() && text->back() == '\0')
        text->pop_back();
    return text;
}

std::string_view trimStart(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimStart(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// What a backslash and the character after it stand for inside quotes: \\ and \" as regedit writes them,
// \n and \r as Wine writes line breaks. Another backslash stays as it is.
std::optional<char> escaped(char next) {
    switch (next) {
    case '\\':
    case '"':
        return next;
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    default:
        return std::nullopt;
    }
}

// Reads a quoted string starting at s[pos] == '"'; pos ends past the closing quote.
std::optional<std::string> readQuoted(std::string_view s, std::size_t& pos) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        if (const auto c = s[i] == '\\' && i + 1 < s.size() ? escaped(s[i + 1]) : std::nullopt) {
            out += *c;
            ++i;
        } else if (s[i] == '"') {
            pos = i + 1;
            return out;
        } else {
            out += s[i];
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parseHexList(std::string_view s) {
    std::vector<std::uint8_t> out;
    s = trim(s);
    if (s.empty())
        return out;
    while (true) {
        const std::size_t comma = s.find(',');
        std::string_view item = trim(s.substr(0, comma));
        if (item.empty() && comma == std::string_view::npos && !out.empty())
            break; // a trailing comma
        unsigned value = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value, 16);
        if (ec != std::errc() || end != item.data() + item.size() || item.empty() || item.size() > 2)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

using Value = UserRegistry::Value;

// A value as read from the file, or why it could not be read.
struct ValueOrError {
    std::optional<Value> value;
    std::string error;

    static ValueOrError failed(std::string why) { return {std::nullopt, std::move(why)}; }
};

class Parser {
public:
    Parser(std::string_view text, bool ansi) : ansi_(ansi) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines_.push_back(line);
            start = end + 1;
        }
    }

    ParseResult run() {
        ParseResult result;
        std::size_t i = 0;
        while (i < lines_.size() && trim(lines_[i]).empty())
            ++i;
        if (i == lines_.size() || (trim(lines_[i]) != kHeader5 && trim(lines_[i]) != kHeader4)) {
            result.error = "the first line is not a registry file header";
            return result;
        }
        Key* current = nullptr;
        bool skipping = false; // inside a "[-Key]" section, which deletes a key
        for (++i; i < lines_.size(); ++i) {
            const std::string_view line = trim(lines_[i]);
            if (line.empty() || line.front() == ';')
                continue;
            const std::string where = "line " + std::to_string(i + 1) + ": ";
            // A second export appended to the file starts with its own header.
            if (line == kHeader5 || line == kHeader4)
                continue;
            if (line.front() == '[') {
                if (line.back() != ']' || line.size() < 3) {
                    result.error = where + "a key name without its closing bracket";
                    return result;
                }
                std::string_view path = line.substr(1, line.size() - 2);
                skipping = path.front() == '-';
                if (skipping)
                    path.remove_prefix(1);
                while (!path.empty() && path.back() == '\\')
                    path.remove_suffix(1);
                if (skipping) {
                    deleteKey(result.keys, path);
                    current = nullptr;
                    continue;
                }
                if (path.empty()) {
                    result.error = where + "a key without a name";
                    return result;
                }
                current = &keyNamed(result.keys, path);
                continue;
            }
            ValueOrError read = readValue(i);
            if (!read.value) {
                result.error = where + read.error;
                return result;
            }
            if (skipping)
                continue;
            if (!current) {
                result.error = where + "a value outside any key";
                return result;
            }
            store(*current, std::move(*read.value));
        }
        return result;
    }

private:
    using Key = UserRegistry::Key;

    // A key named twice gathers the values of both sections.
    Key& keyNamed(std::vector<Key>& keys, std::string_view path) {
        const auto [it, added] = keyIndex_.try_emplace(folded(path), keys.size());
        if (added)
            keys.push_back(Key{std::string(path), {}});
        return keys[it->second];
    }

    // "[-Key]" deletes the key and every key below it, read so far.
    void deleteKey(std::vector<Key>& keys, std::string_view path) {
        const std::string below = std::string(path) + '\\';
        std::erase_if(keys, [&](const Key& k) {
            return equalsNoCase(k.path, path) ||
                   (k.path.size() > below.size() &&
                    equalsNoCase(std::string_view(k.path).substr(0, below.size()), below));
        });
        keyIndex_.clear();
        for (std::size_t n = 0; n < keys.size(); ++n)
            keyIndex_.emplace(folded(keys[n].path), n);
    }

    static std::string folded(std::string_view path) {
        std::string out(path);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    // A later line for the same name wins, as when a file is imported; "-" deletes.
    static void store(Key& key, Value value) {
        auto& values = key.values;
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const Value& v) { return equalsNoCase(v.name, value.name); });
        if (value.tag == "-") {
            if (it != values.end())
                values.erase(it);
        } else if (it != values.end()) {
            *it = std::move(value);
        } else {
            values.push_back(std::move(value));
        }
    }

    // The value starting at lines_[i]: its name, "=", then the data in one of the forms below; i ends on its
    // last line.
    ValueOrError readValue(std::size_t& i) {
        // The end of the line is left as it is: a string may keep blanks before a line break.
        const std::string_view line = trimStart(lines_[i]);
        std::string name;
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            auto quoted = readQuoted(line, pos);
            if (!quoted)
                return ValueOrError::failed("a value name without its closing quote");
            name = std::move(*quoted);
        } else {
            return ValueOrError::failed("not a key, a value or a comment");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return ValueOrError::failed("a value name without \"=\"");
        const std::string_view data = trimStart(line.substr(pos + 1));

        ValueOrError read;
        if (trim(data) == "-")
            read = deletion();
        else if (!data.empty() && data.front() == '"')
            read = readString(i, data.substr(1));
        else
            read = readTyped(i, trim(data));
        if (read.value)
            read.value->name = std::move(name);
        return read;
    }

    static ValueOrError deletion() {
        Value value;
        value.tag.assign(1, '-');
        return {value, {}};
    }

    // A quoted string, from just past its opening quote. It may hold line breaks; it then runs on until its
    // closing quote.
    ValueOrError readString(std::size_t& i, std::string_view segment) {
        std::string text;
        std::optional<std::string_view> after;
        while (true) {
            for (std::size_t k = 0; k < segment.size(); ++k) {
                if (const auto c =
                        segment[k] == '\\' && k + 1 < segment.size() ? escaped(segment[k + 1]) : std::nullopt) {
                    text += *c;
                    ++k;
                } else if (segment[k] == '"') {
                    after = segment.substr(k + 1);
                    break;
                } else {
                    text += segment[k];
                }
            }
            if (after || i + 1 >= lines_.size())
                break;
            text += '\n';
            segment = lines_[++i];
        }
        if (!after || !trim(*after).empty())
            return ValueOrError::failed("a string without its closing quote");
        Value value;
        if (regtext::holdsLoneSurrogate(text))
            return undecodable(utf8ToUtf16leZ(text));
        value.type = ValueType::String;
        value.text = std::move(text);
        return {std::move(value), {}};
    }

    // String data that is not well-formed UTF-16 is kept as its bytes, to be written back as it came; the
    // program reads it as a value of another type.
    static ValueOrError undecodable(std::vector<std::uint8_t> bytes) {
        Value value;
        value.type = ValueType::Other;
        value.tag = kUndecodableTag;
        value.bytes = std::move(bytes);
        return {std::move(value), {}};
    }

    // A value written as "type:data".
    ValueOrError readTyped(std::size_t& i, std::string_view data) {
        const std::size_t colon = data.find(':');
        if (colon == std::string_view::npos)
            return ValueOrError::failed("a value of no known form");
        std::string tag(data.substr(0, colon));
        std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string_view rest = data.substr(colon + 1);
        if (tag == "dword")
            return readDword(rest);
        if (tag == "hex" || (tag.size() > 5 && tag.starts_with("hex(") && tag.back() == ')'))
            return readHex(i, std::move(tag), rest);
        return ValueOrError::failed("a value of unknown type"); // the text may be a secret: it stays out of the note
    }

    static ValueOrError readDword(std::string_view digits) {
        digits = trim(digits);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
        if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size())
            return ValueOrError::failed("a dword value that is not 8 hexadecimal digits");
        Value value;
        value.type = ValueType::Dword;
        value.dword = n;
        return {std::move(value), {}};
    }

    // hex:… (binary), hex(1):… (a string) or another hex(n):… kept as it is. Long data goes on over lines that
    // end in a backslash.
    ValueOrError readHex(std::size_t& i, std::string tag, std::string_view first) {
        std::string list(first);
        const auto dropTrailingBlanks = [&] {
            while (!list.empty() && (list.back() == ' ' || list.back() == '\t'))
                list.pop_back();
        };
        dropTrailingBlanks();
        while (!list.empty() && list.back() == '\\' && i + 1 < lines_.size()) {
            list.pop_back();
            list += trim(lines_[++i]);
            dropTrailingBlanks();
        }
        auto bytes = parseHexList(list);
        if (!bytes)
            return ValueOrError::failed("hex data that is not a list of bytes");
        Value value;
        if (tag == "hex" || tag == "hex(3)") {
            value.type = ValueType::Binary;
            value.bytes = std::move(*bytes);
        } else if (tag == "hex(1)") {
            auto text = stringFromBytes(*bytes, ansi_);
            if (!text)
                return undecodable(std::move(*bytes));
            value.type = ValueType::String;
            value.text = std::move(*text);
        } else {
            value.type = ValueType::Other;
            value.bytes = std::move(*bytes);
            // Text types of a REGEDIT4 file hold ANSI bytes; ours, like regedit's, hold UTF-16LE.
            if (ansi_ && (tag == "hex(2)" || tag == "hex(7)")) {
                std::vector<std::uint8_t> wide;
                for (std::uint8_t b : value.bytes)
                    appendUtf16le(wide, codepage::cp1251ToUnicode(b));
                value.bytes = std::move(wide);
            }
            value.tag = std::move(tag);
        }
        return {std::move(value), {}};
    }

    std::vector<std::string_view> lines_;
    bool ansi_;
    std::unordered_map<std::string, std::size_t> keyIndex_;
};

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

void appendHex(std::string& out, std::string_view tag, const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += tag;
    out += ':';
    std::size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        // Lines stay within 80 columns, counting the trailing ",\".
        if (out.size() - lineStart + 3 > 78 && k > 0) {
            out += "\\\r\n  ";
            lineStart = out.size() - 2;
        }
        out += kDigits[bytes[k] >> 4];
        out += kDigits[bytes[k] & 0xF];
        if (k + 1 < bytes.size())
            out += ',';
    }
}

} // namespace

ParseResult parse(std::string_view fileBytes) {
    std::string text;
    bool utf16 = false;
    if (fileBytes.size() >= 2 && static_cast<unsigned char>(fileBytes[0]) == 0xFF &&
        static_cast<unsigned char>(fileBytes[1]) == 0xFE) {
        auto decoded = regtext::utf16leToUtf8(fileBytes.substr(2));
        if (!decoded)
            return {{}, "the file is not valid UTF-16", {}};
        text = std::move(*decoded);
        utf16 = true;
    } else {
        if (fileBytes.starts_with("\xEF\xBB\xBF"))
            fileBytes.remove_prefix(3);
        text = std::string(fileBytes);
    }
    // The header is the first line that is not blank, as the parser reads it.
    std::string_view rest = text, head;
    for (;;) {
        const std::size_t end = rest.find('\n');
        head = trim(rest.substr(0, end));
        if (!head.empty() || end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    const bool ansi = !utf16 && head == kHeader4;
    if (ansi) {
        text = codepage::cp1251ToUtf8(text);
    } else if (!utf16 && !regtext::validUtf8(text)) {
        return {{}, "the file is not valid UTF-8", {}};
    }
    ParseResult result = Parser(text, ansi).run();
    if (result.error.empty())
        for (const auto& key : result.keys)
            for (const auto& value : key.values)
                if (value.type == ValueType::Other && value.tag == kUndecodableTag)
                    result.undecodable.push_back("[" + key.path + "] " +
                                                 (value.name.empty() ? "@" : "\"" + value.name + "\""));
    return result;
}

namespace {

// The file's text in UTF-8.
std::string formatText(const std::vector<UserRegistry::Key>& keys) {
    std::string out(kHeader5);
    out += "\r\n";
    for (const auto& key : keys) {
        out += "\r\n[";
        out += key.path;
        out += "]\r\n";
        for (const auto& value : key.values) {
            if (value.name.empty())
                out += '@';
            else
                appendQuoted(out, value.name);
            out += '=';
            switch (value.type) {
            case ValueType::String:
                // Line breaks cannot stand inside quotes; such text goes as string-typed hex.
                if (value.text.find_first_of("\r\n") == std::string::npos)
                    appendQuoted(out, value.text);
                else
                    appendHex(out, "hex(1)", utf8ToUtf16leZ(value.text));
                break;
            case ValueType::Dword: {
                char buf[9];
                std::snprintf(buf, sizeof buf, "%08x", value.dword);
                out += "dword:";
                out += buf;
                break;
            }
            case ValueType::Binary:
                appendHex(out, "hex", value.bytes);
                break;
            case ValueType::Other:
                appendHex(out, value.tag, value.bytes);
                break;
            }
            out += "\r\n";
        }
    }
    return out;
}

} // namespace

std::string format(const std::vector<UserRegistry::Key>& keys) {
    const std::vector<std::uint8_t> wide = regtext::utf8ToUtf16le(formatText(keys));
    std::string out("\xFF\xFE");
    out.append(wide.begin(), wide.end());
    return out;
}

} // namespace settings::regfile
