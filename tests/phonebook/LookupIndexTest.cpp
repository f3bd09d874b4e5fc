// The lookup index: a unique prefix of a number or of an upper-cased name.
#include "phonebook/LookupIndex.h"

#include "text/Codepage.h"

#include <gtest/gtest.h>

namespace {

using phonebook::LookupContact;

// The tests are written in UTF-8, but the index compares Windows-1251 bytes, so Cyrillic text is
// converted first.
std::string cp(const char* utf8) {
    return codepage::utf8ToCp1251(utf8);
}

TEST(LookupIndex, UpperCaseCoversLatinCyrillicAndTheirExtraLetters) {
    EXPECT_EQ(phonebook::upperCase1251(cp("abz ёжик іїєґў Ivan 1")), cp("ABZ ЁЖИК ІЇЄҐЎ IVAN 1"));
    EXPECT_EQ(phonebook::upperCase1251(cp("ЯЁ")), cp("ЯЁ"));
    // Every letter of both alphabets, the last ones too.
    EXPECT_EQ(phonebook::upperCase1251(cp("абвгдеёжзийклмнопрстуфхцчшщъыьэюя іїєґў")),
              cp("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ІЇЄҐЎ"));
    phonebook::LookupIndex index;
    // In Windows-1251 я is FF, the very last code, which a range check can easily miss. Only one
    // name starts with it, so the lower-case prefix must find it.
    index.assign({{cp("Яна"), "1", "A"}, {cp("Юрий"), "2", "B"}});
    const auto yana = index.uniqueByName(cp("я"));
    ASSERT_TRUE(yana.has_value());
    EXPECT_EQ(yana->name, cp("Яна"));
}

TEST(LookupIndex, CompletesOnlyAUniquePrefix) {
    phonebook::LookupIndex index;
    // Ann and Bob share the first digit 5, and the two Ivans share a whole name, so neither prefix
    // is unique. The number -5 starts with a minus and does not count among the fives.
    index.assign({{"Ann", "567", "A"},
                  {"Bob", "599", "B"},
                  {cp("Иван Петров"), "12", "C"},
                  {"Ivan", "700", "D"},
                  {"Ivan", "701", "D"},
                  {"Neg", "-5", "E"}});
    struct Case {
        const char* typed;
        bool byName;
        const char* found; // name, or nullptr for no completion
    };
    // "5" fits two contacts and "56" only Ann. "5670" and "Bobby" run past the stored text and
    // match nothing, and "050" begins no number here. Names match in either case.
    const Case cases[] = {
        {"5", false, nullptr},       {"56", false, "Ann"},
        {"567", false, "Ann"},       {"5670", false, nullptr},
        {"050", false, nullptr},     {"-", false, "Neg"},
        {"", false, nullptr},        {"iv", true, nullptr},
        {"ив", true, "Иван Петров"}, {"ИВАН П", true, "Иван Петров"},
        {"b", true, "Bob"},          {"Bobby", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = cp(c.typed);
        const auto got = c.byName ? index.uniqueByName(typed) : index.uniqueByNumber(typed);
        if (!c.found) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->name, cp(c.found));
    }
    // With a single contact even the empty prefix is unique; among the six above it was not.
    phonebook::LookupIndex one;
    one.assign({{"Solo", "1", "A"}});
    EXPECT_EQ(one.uniqueByNumber("")->name, "Solo"); // an emptied field matches every contact
    EXPECT_EQ(one.uniqueByName("")->phone, "1");
}

} // namespace
