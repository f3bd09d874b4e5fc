// The group exchange file's line format, read and written as bytes.
#include "phonebook/GroupFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using phonebook::ContactLine;

// Collects every line as a copy; returning true asks for the next one.
std::vector<std::string> linesOf(std::string_view bytes) {
    std::vector<std::string> lines;
    phonebook::forEachLine(bytes, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

TEST(GroupFile, SplitsNameNumberAndTheRestAsOperator) {
    struct Case {
        const char* line;
        ContactLine expected;
    };
    // With no comma the whole text is the operator, and with one comma the number is empty. From
    // two commas on, the first two separate and the rest belongs to the operator, so "A,B,C,"
    // gives "C,". The number is not checked at this stage: "B" passes.
    const Case cases[] = {
        {"Anna,123,OperatorA", {"Anna", "123", "OperatorA"}},
        {"Ivan,123,OperatorA, prepaid", {"Ivan", "123", "OperatorA, prepaid"}},
        {"Ivan", {"", "", "Ivan"}},
        {"Ivan,OperatorA", {"Ivan", "", "OperatorA"}},
        {"", {"", "", ""}},
        {",,", {"", "", ""}},
        {"A,B,C,", {"A", "B", "C,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ContactLine got = phonebook::splitContactLine(c.line);
        EXPECT_EQ(got.name, c.expected.name);
        EXPECT_EQ(got.number, c.expected.number);
        EXPECT_EQ(got.oper, c.expected.oper);
    }
}

TEST(GroupFile, WritesEveryLineWithCrLfAndAnEmptyNumberEmpty) {
    EXPECT_EQ(phonebook::formatContactLine("Anna", "123", "OperatorA"), "Anna,123,OperatorA\r\n");
    EXPECT_EQ(phonebook::formatContactLine("", "", ""), ",,\r\n");
    EXPECT_EQ(phonebook::splitContactLine(",,").number, ""); // and reads back empty, not as 0
    // Bytes above 7F and runs of spaces are written unchanged.
    EXPECT_EQ(phonebook::formatContactLine("\xc0\xed\xff", "-5", "UMC   050"), "\xc0\xed\xff,-5,UMC   050\r\n");
}

TEST(GroupFile, ReadsEveryKindOfLineEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // In "a\rjunk\nb\r\r\nc" the first CR ends "a" and "junk" is skipped up to the LF; "b" ends at
    // its first CR and the second is skipped, leaving a, b, c. The literals with Ctrl-Z are split
    // because a hex escape takes in every hex digit after it: "\x1a" followed by "c" would
    // otherwise be read as one escape.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"last line without an end", "a\r\nb", {"a", "b"}},
        {"blank lines count", "a\r\n\r\n\nb", {"a", "", "", "b"}},
        {"a lone CR ends the text, the rest up to LF is skipped", "a\rjunk\nb\r\r\nc", {"a", "b", "c"}},
        {"a lone CR at the very end", "a\r", {"a"}},
        {"Ctrl-Z ends the input",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"Ctrl-Z at the start of a line",
         "a\r\n\x1a"
         "b\r\n",
         {"a"}},
        {"Ctrl-Z in the skipped part", "a\rx\x1a\nb", {"a"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.bytes), c.lines);
    }
}

TEST(GroupFile, ReadsLinesOfAnyLengthWhole) {
    // Long enough to show a line being broken at a buffer's end, if reading went through one of
    // fixed size.
    const std::string longName(100000, 'x');
    EXPECT_EQ(linesOf(longName + ",1,op\r\nb"), (std::vector<std::string>{longName + ",1,op", "b"}));
}

TEST(GroupFile, StopsWhenTheReaderSaysSo) {
    int seen = 0;
    // The reader returns true for the first line and false for the second, so the third is never
    // handed over.
    phonebook::forEachLine("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(GroupFile, NumberTextAsThePhoneFieldTakesIt) {
    struct Case {
        const char* text;
        std::optional<std::string> stored;
    };
    // Leading spaces, leading zeros and a plus sign are dropped, and the range is that of a signed
    // 32-bit integer, both ends included. Empty text is a valid empty number, while spaces alone
    // or a lone minus are refused. The 23-digit value would not fit 64 bits either, so overflow
    // while reading must be caught too.
    const Case cases[] = {
        {"123", "123"},
        {" 123", "123"},
        {"0123", "123"},
        {"-42", "-42"},
        {"+42", "42"},
        {"", ""},
        {"2147483647", "2147483647"},
        {"-2147483648", "-2147483648"},
        {"2147483648", std::nullopt},
        {"9999999999", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"123 ", std::nullopt},
        {"12,5", std::nullopt},
        {"1e5", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"- 1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(phonebook::phoneFieldText(c.text), c.stored);
    }
}

} // namespace
