/*
 * Checks the conversions between windows-1251, UTF-8 and QString, both where the text survives and
 * where it cannot.
 */
#include "ui/Text.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, EveryWindows1251ByteSurvivesTheToolkit) {
    std::string all;
    // Begins at 1, so the zero byte is not covered.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(ui::toCp1251(ui::toQString(all)), all);
    EXPECT_EQ(codepage::utf8ToCp1251(codepage::cp1251ToUtf8(all)), all);
}

TEST(Text, ACharacterWindows1251CannotHoldBecomesAQuestionMark) {
    EXPECT_EQ(ui::toCp1251(QString::fromUtf8("€ ✓ 😀 Жж ґ")), "\x88 ? ? \xC6\xE6 \xB4");
    // Each undecodable byte gives its own question mark: one for FF, two for the cut-off E2 82.
    EXPECT_EQ(codepage::utf8ToCp1251("a\xFF"
                                     "b\xE2\x82"),
              "a?b??");
}

TEST(Text, ErrorTextsAreReadAsUtf8OrElseAsWindows1251) {
    EXPECT_EQ(ui::errorText("Cannot open \xC2\xAB"
                            "f\xC2\xBB"),
              QString::fromUtf8("Cannot open «f»"));
    // CE followed by E4 is not valid UTF-8, hence the second reading.
    EXPECT_EQ(ui::errorText("'\xCE\xE4\xE8\xED' is not a valid integer value"),
              QString::fromUtf8("'Один' is not a valid integer value"));
}

} // namespace
