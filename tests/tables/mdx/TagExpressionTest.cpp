// Key and filter expressions of other programs' tags, evaluated over one record.

#include "tables/TagExpression.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tables::FieldDef;
using tables::TagExpression;

namespace {

// A record with every kind of field an expression may name: NAME C 10, PHONE N 11, BORN D, VIP L.
const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 10, 0, 1, false},
    {"PHONE", 'N', 11, 0, 11, false},
    {"BORN", 'D', 8, 0, 22, false},
    {"VIP", 'L', 1, 0, 30, false},
};
// The texts below are written in UTF-8 and go in and out as windows-1251.
std::string cp(const char* utf8) {
    return codepage::utf8ToCp1251(utf8);
}
const std::string kRecord = " " + cp("Иван Ab   ") + "        -42" + "19991231" + "T";

struct Case {
    const char* expression;
    char type;
    const char* value; // text, or the number or logical written as text
};

const Case kCases[] = {
    {"NAME", 'C', "Иван Ab   "},
    {"name", 'C', "Иван Ab   "}, // names without regard to case
    {"UPPER(NAME)", 'C', "ИВАН AB   "},
    {"lower(NAME)", 'C', "иван ab   "},
    {"TRIM(NAME)", 'C', "Иван Ab"},
    {"RTRIM(NAME) + '!'", 'C', "Иван Ab!"},
    {"NAME - '!'", 'C', "Иван Ab!   "}, // the blanks move to the end
    {"LEFT(NAME, 3)", 'C', "Ива"},
    {"LEFT(NAME, 0)", 'C', ""},
    {"SUBSTR(NAME, 6)", 'C', "Ab   "},
    {"SUBSTR(NAME, 6, 2)", 'C', "Ab"},
    {"SUBSTR(NAME, 11, 2)", 'C', ""},
    {"STR(PHONE)", 'C', "       -42"},
    {"STR(PHONE, 5)", 'C', "  -42"},
    {"STR(PHONE, 2)", 'C', "**"},
    {"STR(2.25, 5, 1)", 'C', "  2.3"},
    {"LEFT(NAME, 99999999999999999999)", 'C', "Иван Ab   "}, // counts from a damaged file stay within bounds
    {"SUBSTR(NAME, -99999999999999999999, 3)", 'C', ""},
    {"STR(-2.25, 5, 1)", 'C', " -2.3"},
    {"DTOS(BORN)", 'C', "19991231"},
    {"DTOS(BORN) + UPPER(LEFT(NAME, 2))", 'C', "19991231ИВ"},
    {"[x]+\"y\"+'z'", 'C', "xyz"},
    {"PHONE", 'N', "-42"},
    {"PHONE + 50 - -2", 'N', "10"},
    {"-PHONE", 'N', "42"},
    {"VIP", 'L', "T"},
    {"NAME = 'Ив'", 'L', "T"}, // over the right text's length
    {"NAME = 'Иван Ab    x'", 'L', "F"},
    {"NAME == 'Иван Ab'", 'L', "T"}, // whole, trailing blanks aside
    {"NAME == 'Ив'", 'L', "F"},
    {"NAME <> 'Ив'", 'L', "F"},
    {"NAME # 'Пётр'", 'L', "T"},
    {"'Ab' $ NAME", 'L', "T"},
    {"PHONE < 0 .AND. .NOT. VIP", 'L', "F"},
    {"PHONE >= -42 .and. (VIP .OR. .F.)", 'L', "T"},
    {"!VIP .OR. PHONE != -42", 'L', "F"},
    {"BORN > BORN", 'L', "F"},
};

// Not understood, or not of kinds that go together: a tag with one of these is left to its program.
const char* const kRefused[] = {
    "",
    "NAME +",
    "(NAME",
    "NOSUCH",
    "SOUNDEX(NAME)",
    "IIF(VIP, NAME, NAME)",
    "DELETED()",
    "UPPER(PHONE)",
    "LEFT(NAME)",
    "LEFT(NAME, 'x')",
    "NAME + PHONE",
    "STR(NAME)",
    "DTOS(NAME)",
    "NAME < 'x'", // texts are not ordered: that depends on settings of the other program
    "DTOS(BORN) > '1999'",
    "STR(PHONE / 1, 6, 1)",
    "PHONE $ PHONE",
    "VIP + VIP",
    "PHONE .AND. VIP",
    "'open",
    "1.2.3",
    "NAME NAME",
    "alias->NAME",
};

TEST(TagExpression, EvaluatesTheExpressionsDbaseProgramsIndex) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expression);
        const auto e = TagExpression::parse(cp(c.expression), kFields);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type(), c.type);
        const TagExpression::Value v = e->evaluate(kRecord.data());
        switch (c.type) {
        case 'N':
            EXPECT_EQ(v.number, std::stod(c.value));
            break;
        case 'L':
            EXPECT_EQ(v.logical, *c.value == 'T');
            break;
        default:
            EXPECT_EQ(v.text, cp(c.value));
        }
    }
}

TEST(TagExpression, RefusesWhatItDoesNotUnderstand) {
    for (const char* text : kRefused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TagExpression::parse(cp(text), kFields));
    }
}

TEST(TagExpression, CaseChangesLatinAndCyrillicLettersOnly) {
    EXPECT_EQ(tables::upper1251(cp("abz ёїієґ яа 1-µ")), cp("ABZ ЁЇІЄҐ ЯА 1-µ"));
    EXPECT_EQ(tables::lower1251(cp("ABZ ЁЇІЄҐ ЯА 1-µ")), cp("abz ёїієґ яа 1-µ"));
}

TEST(TagExpression, AWidthFromADamagedFileStaysBounded) {
    const auto e = TagExpression::parse("STR(PHONE, 99999999999)", kFields);
    ASSERT_TRUE(e);
    const std::string text = e->evaluate(kRecord.data()).text;
    EXPECT_EQ(text.size(), std::size_t(tables::kMaxStrWidth));
    EXPECT_EQ(text.substr(text.size() - 5), "  -42");
}

} // namespace
