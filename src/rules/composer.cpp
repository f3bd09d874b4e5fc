// The composer's text rules: transliteration, counting and splitting.
#include "rules/composer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace composer {

namespace {

struct TranslitRow {
    unsigned char letter;
    std::string_view latin;
};

// Searched in this order; the first row naming a letter wins.
constexpr std::array<TranslitRow, 72> TranslitTable{{
    {0xE0, "a"},  {0xE1, "b"},  {0xE2, "v"},   {0xE3, "g"},   {0xE4, "d"}, {0xE5, "e"}, {0xB8, "yo"}, {0xE6, "zh"},
    {0xE7, "z"},  {0xE8, "i"},  {0xE9, "j"},   {0xEA, "k"},   {0xEB, "l"}, {0xEC, "m"}, {0xED, "n"},  {0xEE, "o"},
    {0xEF, "p"},  {0xF0, "r"},  {0xF1, "s"},   {0xF2, "t"},   {0xF3, "u"}, {0xF4, "f"}, {0xF5, "h"},  {0xF6, "c"},
    {0xF7, "ch"}, {0xF8, "sh"}, {0xF9, "sch"}, {0xFA, "'"},   {0xFB, "y"}, {0xFC, "'"}, {0xFD, "e"},  {0xFE, "yu"},
    {0xFF, "ya"}, {0xC0, "A"},  {0xC1, "B"},   {0xC2, "V"},   {0xC3, "G"}, {0xC4, "D"}, {0xC5, "E"},  {0xA8, "YO"},
    {0xC6, "ZH"}, {0xC7, "Z"},  {0xC8, "I"},   {0xC9, "J"},   {0xCA, "K"}, {0xCB, "L"}, {0xCC, "M"},  {0xCD, "N"},
    {0xCE, "O"},  {0xCF, "P"},  {0xD0, "R"},   {0xD1, "S"},   {0xD2, "T"}, {0xD3, "U"}, {0xD4, "F"},  {0xD5, "H"},
    {0xD6, "C"},  {0xD7, "CH"}, {0xD8, "SH"},  {0xD9, "SCH"}, {0xDA, "'"}, {0xDB, "Y"}, {0xDC, "'"},  {0xDD, "E"},
    {0xDE, "YU"}, {0xDF, "YA"}, {0xB3, "i"},   {0xBF, "yi"},  {0xBA, "e"}, {0xB2, "I"}, {0xAF, "YI"}, {0xAA, "E"},
}};

// Byte -> row index + 1 (0: no row), so a lookup costs one load.
constexpr std::array<unsigned char, 256> makeRowIndex() {
    std::array<unsigned char, 256> index{};
    for (std::size_t row = 0; row < TranslitTable.size(); ++row) {
        auto& slot = index[TranslitTable[row].letter];
        if (slot == 0)
            slot = static_cast<unsigned char>(row + 1);
    }
    return index;
}

constexpr std::array<unsigned char, 256> rowIndex = makeRowIndex();

int countedLength(std::string_view line, bool cyrillic) {
    if (cyrillic)
        return static_cast<int>(line.size());
    int length = 0;
    for (char c : line)
        length += transliteratedLength(static_cast<unsigned char>(c));
    return length;
}

int charLength(char c, bool cyrillic) {
    return cyrillic ? 1 : transliteratedLength(static_cast<unsigned char>(c));
}

// One part more is reserved for the numbering as soon as the text no longer fits into one SMS.
int sendCapacity(int counted, int maxSymbols, int senderLength) {
    const int room = maxSymbols - senderLength;
    return counted > room ? room - 6 : room;
}

int decimalWidth(int value) {
    int width = 1;
    while (value >= 10) {
        value /= 10;
        ++width;
    }
    return width;
}

int partSize(int room, int j, int n) {
    return room - (decimalWidth(j) + 1 + decimalWidth(n)) - 3;
}

// The parts that subjects numbered j/n produce for a text of this length; 0 when a part would have no room.
int partsProduced(int length, int room, int n) {
    int parts = 0;
    for (int sent = 0; sent < length;) {
        ++parts;
        const int size = partSize(room, parts, n);
        if (size < 1)
            return 0;
        sent += size;
    }
    return parts;
}

// Where the last line ends: before a trailing "\r\n" or "\n", else at the end of the text.
std::size_t lastLineEnd(const std::string& text) {
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') {
        --end;
        if (end > 0 && text[end - 1] == '\r')
            --end;
    }
    return end;
}

} // namespace

int transliteratedLength(unsigned char byte) {
    const unsigned char row = rowIndex[byte];
    return row == 0 ? 1 : static_cast<int>(TranslitTable[row - 1].latin.size());
}

std::string Transliterate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        const unsigned char row = rowIndex[static_cast<unsigned char>(c)];
        if (row == 0)
            out += c;
        else
            out += TranslitTable[row - 1].latin;
    }
    return out;
}

std::vector<std::string> messageLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            lf = text.size();
        std::size_t end = lf;
        if (lf < text.size() && end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

std::string queuedText(std::string_view text) {
    std::string joined;
    for (const std::string& line : messageLines(text))
        joined += line;
    std::replace(joined.begin(), joined.end(), '\t', ' ');
    return joined;
}

TextCount countText(const std::vector<std::string>& lines, bool cyrillic, int maxSymbols, int senderLength) {
    TextCount count;
    for (const auto& line : lines)
        count.countedLength += countedLength(line, cyrillic);
    count.senderLength = senderLength;
    count.reserve = count.countedLength > maxSymbols - senderLength ? 6 : 0;
    count.sendCapacity = maxSymbols - senderLength - count.reserve;
    if (count.sendCapacity >= 1) {
        const int remainder = count.countedLength % count.sendCapacity;
        count.remaining = remainder == 0 ? 0 : count.sendCapacity - remainder;
        count.partCount = count.countedLength / count.sendCapacity + (remainder == 0 ? 0 : 1);
    }
    return count;
}

std::string shortenForBlock(std::string_view original, bool cyrillic, int maxSymbols, int senderLength) {
    std::string text(original);
    int counted = 0;
    for (const auto& line : messageLines(text))
        counted += countedLength(line, cyrillic);
    // Each removal changes the count by the known length of the removed byte, so the text is counted once.
    while (!text.empty() && counted > sendCapacity(counted, maxSymbols, senderLength)) {
        const std::size_t end = lastLineEnd(text);
        if (end == 0 || text[end - 1] == '\n')
            break; // the last line is empty
        counted -= charLength(text[end - 1], cyrillic);
        // "...\rX\n" loses X: the "\r" now belongs to the line break and no longer counts.
        const bool crJoinsBreak = end + 1 == text.size() && end >= 2 && text[end - 2] == '\r';
        if (crJoinsBreak)
            counted -= 1;
        text.erase(end - 1, 1);
    }
    return text;
}

SplitResult SplitMessage(std::string_view text, int senderLength, int maxSymbols) {
    SplitResult result;
    if (text.empty())
        return result;
    const int room = maxSymbols - senderLength;
    const int length = static_cast<int>(text.size());
    if (length <= room) {
        result.parts.push_back({std::string(), std::string(text)});
        result.partCount = 1;
        return result;
    }
    if (room - 6 < 1) {
        result.noRoom = true;
        return result;
    }
    // Start from the count that three-character subjects would give; wider subjects carry less, so raise n
    // to the parts produced until the two agree. Parts produced never fall as n grows, so this ends.
    int n = length / (room - 6) + (length % (room - 6) == 0 ? 0 : 1);
    for (;;) {
        const int produced = partsProduced(length, room, n);
        if (produced == 0) {
            result.noRoom = true;
            return result;
        }
        if (produced == n)
            break;
        n = produced;
    }
    result.partCount = n;
    result.parts.reserve(n);
    std::size_t sent = 0;
    for (int j = 1; sent < text.size(); ++j) {
        const auto size = static_cast<std::size_t>(partSize(room, j, n));
        std::string subject = std::to_string(j) + "/" + std::to_string(n);
        result.parts.push_back({std::move(subject), std::string(text.substr(sent, size))});
        sent += size;
    }
    return result;
}

std::optional<std::int16_t> parseLimitAnswer(std::string_view answer) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!answer.empty() && isBlank(answer.front()))
        answer.remove_prefix(1);
    while (!answer.empty() && isBlank(answer.back()))
        answer.remove_suffix(1);
    if (answer.empty() || answer.front() < '0' || answer.front() > '9')
        return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    if (error != std::errc() || end != answer.data() + answer.size())
        return std::nullopt;
    if (value < 1 || value > 32768)
        return std::nullopt;
    return static_cast<std::int16_t>(value - 1);
}

std::string remainingText(std::string_view left, std::string_view symb, int remaining) {
    std::string text(left);
    text += ' ';
    text += std::to_string(remaining);
    text += ' ';
    text += symb;
    return text;
}

std::string partsSuffix(std::string_view message, int partCount) {
    std::string text = ",  ";
    text += std::to_string(partCount);
    text += ' ';
    text += message;
    return text;
}

} // namespace composer
