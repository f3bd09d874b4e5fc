#pragma once
// The composer's text rules: transliteration, counting against the per-SMS limit, shortening for block
// typing, splitting into SMS parts, and the limits dialog answers. Plain windows-1251 bytes, no widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace composer {

// Russian and Ukrainian letters to Latin letters; every other byte passes through unchanged.
std::string Transliterate(std::string_view text);

// The length a byte takes after Transliterate (1 for a byte the table does not name).
int transliteratedLength(unsigned char byte);

struct SmsPart {
    std::string subject; // empty for a message that fits into one SMS, else "j/n"
    std::string body;
};

struct SplitResult {
    std::vector<SmsPart> parts;
    int partCount = 0;   // n, the total in the subjects; 1 for a single part, 0 for an empty text
    bool noRoom = false; // the sender leaves too little room for a numbered part; parts is then empty
};

// Cuts the text to send into SMS parts. maxSymbols is the held limit (the limit minus one). n is chosen so
// that it equals the number of parts produced, even when subjects grow past three characters.
SplitResult SplitMessage(std::string_view text, int senderLength, int maxSymbols);

// The message lines: split at line breaks ("\n", also "\r\n"); a text ending in a line break gets no extra
// empty last line; an empty text has no lines.
std::vector<std::string> messageLines(std::string_view text);

// The text that goes into the outbox: the message lines joined with nothing between them, and a
// tab (which only a paste can bring in) as a blank.
std::string queuedText(std::string_view text);

struct TextCount {
    int countedLength = 0; // sum of line lengths after Transliterate (untransliterated when cyrillic)
    int senderLength = 0;
    int reserve = 0;      // 6 when countedLength > maxSymbols - senderLength, else 0
    int sendCapacity = 0; // maxSymbols - senderLength - reserve
    int remaining = 0;    // only meaningful when sendCapacity >= 1
    int partCount = 0;    // only meaningful when sendCapacity >= 1
};

TextCount countText(const std::vector<std::string>& lines, bool cyrillic, int maxSymbols, int senderLength);

// Block typing: removes the last character of the last line (a trailing line break stays where it is) until
// the text fits or its last line is empty. Returns the text unchanged when nothing needs removing.
std::string shortenForBlock(std::string_view text, bool cyrillic, int maxSymbols, int senderLength);

// The held value (answer - 1) for an answer that is a decimal integer in 1..32768, blanks around it allowed.
std::optional<std::int16_t> parseLimitAnswer(std::string_view answer);

// "Осталось 126 симв." from the catalogue texts for "left" and "symbols".
std::string remainingText(std::string_view left, std::string_view symb, int remaining);

// ",  2 сообщ." (a comma and two spaces) from the catalogue text for "messages".
std::string partsSuffix(std::string_view message, int partCount);

} // namespace composer
