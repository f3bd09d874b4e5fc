// Keys of numeric tags: the 12 bytes dBase IV makes of a number, and their order by value.

#include "tables/Mdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using tables::MdxIndex;

namespace {

struct NumberCase {
    const char* field; // as the table holds it
    double value;
    const char* bytes; // the key in hex, zero bytes at the end left out
};

// Byte 0 places the first significant digit against the point (52 + digits before it, or 52 - zeros after it),
// byte 1 is the count of digits << 2 | 0x01, | 0x80 when negative; then the digits, two a byte.
const NumberCase kNumbers[] = {
    {"          0", 0, "3401"},
    {"           ", 0, "3401"}, // a blank field is zero
    {"-0", 0, "3401"},
    {"          5", 5, "350550"},
    {"42", 42, "360942"},
    {"100", 100, "370D1000"},
    {"0.5", 0.5, "340550"},
    {"0.05", 0.05, "330550"},
    {".050", 0.05, "330550"},
    {"12.5", 12.5, "360D1250"},
    {"13", 13, "360913"},
    {"-1", -1, "358510"},
    {"-12.5", -12.5, "368D1250"},
    {"123456789", 123456789, "3D251234567890"},
    {"99999999999", 99999999999, "3F2D999999999990"}, // the widest value of PHONE
    {"-2147483648", -2147483648.0, "3EA92147483648"}, // the widest a record of ours holds
};

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

TEST(NumericKey, NumbersAreKeptAsPackedDecimalDigits) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.field);
        std::string want = c.bytes;
        want.resize(24, '0');
        EXPECT_EQ(hex(MdxIndex::keyFor('N', c.field)), want);
    }
}

TEST(NumericKey, KeysGoInTheOrderOfTheirValues) {
    std::vector<NumberCase> cases(std::begin(kNumbers), std::end(kNumbers));
    std::reverse(cases.begin(), cases.end());
    std::stable_sort(cases.begin(), cases.end(), [](const NumberCase& a, const NumberCase& b) {
        return MdxIndex::compareKeys('N', MdxIndex::keyFor('N', a.field), MdxIndex::keyFor('N', b.field)) < 0;
    });
    for (std::size_t i = 1; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i - 1].field) + " before " + cases[i].field);
        EXPECT_LE(cases[i - 1].value, cases[i].value);
        const int c = MdxIndex::compareKeys('N', MdxIndex::keyFor('N', cases[i - 1].field),
                                            MdxIndex::keyFor('N', cases[i].field));
        EXPECT_EQ(c == 0, cases[i - 1].value == cases[i].value);
    }
    // Their bytes alone would put 13 before 12.5 and 5 before -1.
    EXPECT_GT(MdxIndex::keyFor('N', "12.5"), MdxIndex::keyFor('N', "13"));
    EXPECT_GT(MdxIndex::keyFor('N', "-1"), MdxIndex::keyFor('N', "5"));
    EXPECT_LT(MdxIndex::compareKeys('N', MdxIndex::keyFor('N', "12.5"), MdxIndex::keyFor('N', "13")), 0);
}

} // namespace
