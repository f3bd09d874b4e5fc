/*
 * Checks how a message's length is counted and split into SMS parts. The table test turns UTF-8
 * into windows-1251 for countSmsCp1251; the other test gives UTF-32 to countSms, to reach a
 * character windows-1251 cannot hold.
 */
#include "text/SmsCount.h"

#include "text/Codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using smstext::Coding;

// Repeats the whole string, so a letter of several UTF-8 bytes still counts as one repetition.
std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Case {
    const char* name;
    std::string text; // UTF-8, counted as the windows-1251 the program holds
    Coding coding;
    // Units are septets for Gsm7 and 16-bit units for Ucs2. left is the room in the last part: 161
    // septets in two parts leave 2 * 153 - 161 = 145.
    int units, parts, left;
};

// A septet left empty because a pair did not fit is missing from left but not added to units. With
// 152 letters, "[" and 10 letters, the second part holds 2 + 10 = 12, so 153 - 12 = 141 are left,
// while units stay 164.
TEST(SmsCount, LimitsPerAlphabetAndPart) {
    const std::string cyrillic = "ж";
    const Case cases[] = {
        {"empty", "", Coding::Gsm7, 0, 0, 0},
        {"160 Latin letters fill one SMS", times(160, "a"), Coding::Gsm7, 160, 1, 0},
        {"161 go in two parts of 153", times(161, "a"), Coding::Gsm7, 161, 2, 145},
        {"306 fill two parts", times(306, "a"), Coding::Gsm7, 306, 2, 0},
        {"307 need a third", times(307, "a"), Coding::Gsm7, 307, 3, 152},
        {"an extension character counts two", times(80, "€"), Coding::Gsm7, 160, 1, 0},
        {"one more makes two parts, the 77th whole in the second", times(80, "€") + "a", Coding::Gsm7, 161, 2, 144},
        {"a two-septet character is not cut across parts", times(152, "a") + "[" + times(10, "a"), Coding::Gsm7, 164, 2,
         141},
        {"GSM letters and signs outside ASCII", "@$_!§¤", Coding::Gsm7, 6, 1, 154},
        {"70 Cyrillic letters fill one UCS-2 SMS", times(70, cyrillic), Coding::Ucs2, 70, 1, 0},
        {"71 go in two parts of 67", times(71, cyrillic), Coding::Ucs2, 71, 2, 63},
        {"one Cyrillic letter turns Latin text to UCS-2", times(100, "a") + cyrillic, Coding::Ucs2, 101, 2, 33},
        {"a sign GSM lacks does too", "a`b", Coding::Ucs2, 3, 1, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const smstext::SmsCount n = smstext::countSmsCp1251(codepage::utf8ToCp1251(c.text));
        EXPECT_EQ(n.coding, c.coding);
        EXPECT_EQ(n.units, c.units);
        EXPECT_EQ(n.parts, c.parts);
        EXPECT_EQ(n.left, c.left);
    }
}

TEST(SmsCount, ACharacterBeyondSixteenBitsTakesTwoUnitsInOnePart) {
    // The last character is a surrogate pair in UTF-16, so 68 + 2 = 70 units just fill one
    // message.
    const smstext::SmsCount one = smstext::countSms(std::u32string(68, U'ж') + U"\U0001F600");
    EXPECT_EQ(one.coding, Coding::Ucs2);
    EXPECT_EQ(one.units, 70);
    EXPECT_EQ(one.parts, 1);
    EXPECT_EQ(one.left, 0);
    // 66 letters leave one unit in the first part of 67: the pair goes whole into the second.
    const smstext::SmsCount two = smstext::countSms(std::u32string(66, U'ж') + U"\U0001F600" + U"жжж");
    EXPECT_EQ(two.units, 71);
    EXPECT_EQ(two.parts, 2);
    // The second part holds the pair and three letters, 2 + 3 = 5 units.
    EXPECT_EQ(two.left, 67 - 5);
}

} // namespace
