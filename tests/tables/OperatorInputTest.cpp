/*
 * Tests by a table of cases which typed texts count as a number under a given decimal separator.
 */
#include "tables/OperatorInput.h"

#include <gtest/gtest.h>

namespace {

TEST(IsFloatText, AcceptsWhatReadsAsANumberWithTheSystemSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        bool accepted;
    };
    // Blanks may stand around the number but not inside it. One digit on either side of the
    // separator is enough, so "5." and ".5" pass while "." fails. An exponent needs digits before
    // and after its letter, which rules out "e5", "1e" and "1e+".
    for (const Case& c : {
             Case{"050", ".", true},    Case{"  +8903 ", ".", true},
             Case{"-3", ".", true},     Case{"1.5", ".", true},
             Case{"1,5", ",", true},    Case{"1,5", ".", false}, // another system's separator
             Case{"1.5", ",", false},   Case{"5.", ".", true},
             Case{".5", ".", true},     Case{"2e5", ".", true},
             Case{"1.5E-3", ".", true}, Case{"1e+07", ".", true},
             Case{"", ".", false},      Case{"   ", ".", false},
             Case{".", ".", false},     Case{"+", ".", false},
             Case{"e5", ".", false},    Case{"1e", ".", false},
             Case{"1e+", ".", false},   Case{"0 50", ".", false},
             Case{"050a", ".", false},  Case{"1.2.3", ".", false},
             Case{"\t050", ".", false}, // only blanks are skipped
             Case{"0x1F", ".", false},  Case{"--1", ".", false},
         }) {
        EXPECT_EQ(tables::IsFloatText(c.text, c.separator), c.accepted) << '"' << c.text << "\" with " << c.separator;
    }
}

} // namespace
