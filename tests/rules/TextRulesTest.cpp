/*
 * Checks the composer's text rules: the Latin spelling of Cyrillic letters, the splitting into
 * lines, the queued text, the count against the limit, the reading of a typed limit and the status
 * bar wording. Two tests share translitRows, one for the bytes it names and one for the rest, so
 * together they go through all 256 byte values. The count tests pass their texts through
 * messageLines first, so they rest on its handling of line breaks.
 */
#include "rules/composer.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string cp(std::string_view utf8) {
    return codepage::utf8ToCp1251(utf8);
}

// code is the letter's Windows-1251 byte; letter is the same letter as written in the source and
// goes through cp before use.
struct TranslitRow {
    unsigned char code;
    const char* letter;
    const char* latin;
};

const TranslitRow translitRows[] = {
    {0xE0, "а", "a"},  {0xE1, "б", "b"},  {0xE2, "в", "v"},   {0xE3, "г", "g"},  {0xE4, "д", "d"},  {0xE5, "е", "e"},
    {0xB8, "ё", "yo"}, {0xE6, "ж", "zh"}, {0xE7, "з", "z"},   {0xE8, "и", "i"},  {0xE9, "й", "j"},  {0xEA, "к", "k"},
    {0xEB, "л", "l"},  {0xEC, "м", "m"},  {0xED, "н", "n"},   {0xEE, "о", "o"},  {0xEF, "п", "p"},  {0xF0, "р", "r"},
    {0xF1, "с", "s"},  {0xF2, "т", "t"},  {0xF3, "у", "u"},   {0xF4, "ф", "f"},  {0xF5, "х", "h"},  {0xF6, "ц", "c"},
    {0xF7, "ч", "ch"}, {0xF8, "ш", "sh"}, {0xF9, "щ", "sch"}, {0xFA, "ъ", "'"},  {0xFB, "ы", "y"},  {0xFC, "ь", "'"},
    {0xFD, "э", "e"},  {0xFE, "ю", "yu"}, {0xFF, "я", "ya"},  {0xC0, "А", "A"},  {0xC1, "Б", "B"},  {0xC2, "В", "V"},
    {0xC3, "Г", "G"},  {0xC4, "Д", "D"},  {0xC5, "Е", "E"},   {0xA8, "Ё", "YO"}, {0xC6, "Ж", "ZH"}, {0xC7, "З", "Z"},
    {0xC8, "И", "I"},  {0xC9, "Й", "J"},  {0xCA, "К", "K"},   {0xCB, "Л", "L"},  {0xCC, "М", "M"},  {0xCD, "Н", "N"},
    {0xCE, "О", "O"},  {0xCF, "П", "P"},  {0xD0, "Р", "R"},   {0xD1, "С", "S"},  {0xD2, "Т", "T"},  {0xD3, "У", "U"},
    {0xD4, "Ф", "F"},  {0xD5, "Х", "H"},  {0xD6, "Ц", "C"},   {0xD7, "Ч", "CH"}, {0xD8, "Ш", "SH"}, {0xD9, "Щ", "SCH"},
    {0xDA, "Ъ", "'"},  {0xDB, "Ы", "Y"},  {0xDC, "Ь", "'"},   {0xDD, "Э", "E"},  {0xDE, "Ю", "YU"}, {0xDF, "Я", "YA"},
    {0xB3, "і", "i"},  {0xBF, "ї", "yi"}, {0xBA, "є", "e"},   {0xB2, "І", "I"},  {0xAF, "Ї", "YI"}, {0xAA, "Є", "E"},
};

TEST(Transliterate, EveryTableRowGivesItsLatinText) {
    // 33 Russian and 3 Ukrainian letters, each in two cases, make 72.
    ASSERT_EQ(std::size(translitRows), 72u);
    for (const auto& row : translitRows) {
        const std::string letter = cp(row.letter);
        // Holds the row's byte and letter against each other first, so a slip in the table isn't
        // taken for a wrong transliteration.
        ASSERT_EQ(letter, std::string(1, static_cast<char>(row.code))) << row.letter;
        EXPECT_EQ(composer::Transliterate(letter), row.latin) << row.letter;
        EXPECT_EQ(composer::transliteratedLength(row.code), static_cast<int>(std::string_view(row.latin).size()));
    }
}

TEST(Transliterate, BytesTheTableDoesNotNamePassThrough) {
    std::set<unsigned char> named;
    for (const auto& row : translitRows)
        named.insert(row.code);
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        if (named.count(static_cast<unsigned char>(byte)) != 0)
            continue;
        // Built by count, so the zero byte too makes a string of length one.
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(composer::Transliterate(one), one) << "byte " << byte;
        EXPECT_EQ(composer::transliteratedLength(static_cast<unsigned char>(byte)), 1);
    }
    EXPECT_EQ(composer::Transliterate(cp("ґҐ")), cp("ґҐ"));
}

TEST(Transliterate, MixedTextKeepsOrderAndLineBreaks) {
    // A capital gives capitals throughout, even before a small letter: Щу becomes SCHu, not Schu.
    EXPECT_EQ(composer::Transliterate(cp("Щука, ёж!\r\nЇжак 42")), "SCHuka, yozh!\r\nYIzhak 42");
    EXPECT_EQ(composer::Transliterate(""), "");
}

struct LinesCase {
    const char* text;
    std::vector<std::string> lines;
};

TEST(MessageLines, SplitsAtLineBreaks) {
    // A line break closes a line and doesn't open another, so "a\n" is one line and "a\n\n" has an
    // empty second one. A CR belongs to the break only directly before LF: "a\r\r\n" keeps its
    // first CR as text.
    const LinesCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"ab\ncd", {"ab", "cd"}},
        {"ab\r\ncd\r\n", {"ab", "cd"}},
        {"a\rb", {"a\rb"}},
        {"a\r", {"a\r"}},
        {"a\r\r\n", {"a\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composer::messageLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(QueuedText, JoinsTheLinesAndSendsATabAsABlank) {
    // Lines are joined with nothing between them, which agrees with countText counting line breaks
    // as nothing.
    EXPECT_EQ(composer::queuedText("ab\r\ncd\n\n"), "abcd");
    EXPECT_EQ(composer::queuedText("a\tb\t"), "a b ");
    EXPECT_EQ(composer::queuedText(""), "");
}

struct CountCase {
    const char* name;
    std::string text;
    bool cyrillic;
    int maxSymbols;
    int senderLength;
    int counted;
    int reserve;
    int capacity;
    int remaining;
    int parts;
};

TEST(CountText, CountsAgainstTheLimitAndTheSender) {
    // The room is 159 - 20 = 139. Up to that the reserve is 0; 140 letters bring a reserve of 6,
    // so each part takes 133, two parts are needed and 2 * 133 - 140 = 126 remain. An empty text
    // has the full room left and 0 parts.
    const CountCase cases[] = {
        {"139 Latin fit one part", std::string(139, 'a'), false, 159, 20, 139, 0, 139, 0, 1},
        {"140 Latin take the reserve", std::string(140, 'a'), false, 159, 20, 140, 6, 133, 126, 2},
        {"49 Cyrillic fit one part", std::string(49, '\xE0'), true, 69, 20, 49, 0, 49, 0, 1},
        {"50 Cyrillic take the reserve", std::string(50, '\xE0'), true, 69, 20, 50, 6, 43, 36, 2},
        {"empty count", "", false, 159, 20, 0, 0, 139, 0, 0},
        {"shch counts 3 in Latin", cp("щ"), false, 159, 20, 3, 0, 139, 136, 1},
        {"soft sign counts 1 in Latin", cp("ь"), false, 159, 20, 1, 0, 139, 138, 1},
        {"shch counts 1 in Cyrillic", cp("щ"), true, 69, 20, 1, 0, 49, 48, 1},
        {"soft sign counts 1 in Cyrillic", cp("ь"), true, 69, 20, 1, 0, 49, 48, 1},
        {"line breaks count nothing", "ab\ncd", false, 159, 20, 4, 0, 139, 135, 1},
        {"CR LF counts nothing", "ab\r\ncd\r\n", false, 159, 20, 4, 0, 139, 135, 1},
        {"three full parts", std::string(399, 'a'), false, 159, 20, 399, 6, 133, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const composer::TextCount count =
            composer::countText(composer::messageLines(c.text), c.cyrillic, c.maxSymbols, c.senderLength);
        EXPECT_EQ(count.countedLength, c.counted);
        EXPECT_EQ(count.senderLength, c.senderLength);
        EXPECT_EQ(count.reserve, c.reserve);
        EXPECT_EQ(count.sendCapacity, c.capacity);
        EXPECT_EQ(count.remaining, c.remaining);
        EXPECT_EQ(count.partCount, c.parts);
    }
}

TEST(CountText, SenderAsLongAsTheLimitLeavesNoCapacity) {
    // With a room of 0 even one letter is too long and brings the reserve. The capacity only has
    // to be zero or less, so that no text with a counted character passes as fitting.
    const composer::TextCount count = composer::countText({"a"}, false, 20, 20);
    EXPECT_EQ(count.reserve, 6);
    EXPECT_LE(count.sendCapacity, 0);
}

TEST(ParseLimitAnswer, AcceptsOnlyLimitsThatFitTheHeldValue) {
    // The held value is the answer less one, so 32768 gives 32767, the largest std::int16_t, and
    // 32769 is refused. The answer 1 gives a held 0, which is not the same as no value. Blanks and
    // tabs around the number are skipped, but "7 0" is refused.
    const struct {
        const char* answer;
        std::optional<std::int16_t> held;
    } cases[] = {
        {"200", 199},           {"1", 0},    {"32768", 32767}, {" 70 ", 69},
        {"\t160", 159},         {"abc", {}}, {"0", {}},        {"-5", {}},
        {"32769", {}},          {"", {}},    {"   ", {}},      {"12a", {}},
        {"99999999999999", {}}, {"7 0", {}}, {"1.5", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composer::parseLimitAnswer(c.answer), c.held) << '"' << c.answer << '"';
}

TEST(StatusTexts, RemainingAndPartsReadAsInTheStatusBar) {
    // 126 and 2 are the figures countText gives for 140 Latin letters. The suffix brings its own
    // comma and two blanks, so it is appended as it is.
    EXPECT_EQ(composer::remainingText(cp("Осталось"), cp("симв."), 126), cp("Осталось 126 симв."));
    EXPECT_EQ(composer::remainingText(cp("Осталось"), cp("симв."), 126) + composer::partsSuffix(cp("сообщ."), 2),
              cp("Осталось 126 симв.,  2 сообщ."));
    EXPECT_EQ(composer::partsSuffix("msg", 12), ",  12 msg");
}

} // namespace
