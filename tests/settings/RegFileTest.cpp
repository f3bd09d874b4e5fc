#include "settings/RegFile.h"

#include <gtest/gtest.h>

using settings::ValueType;
namespace regfile = settings::regfile;

namespace {

using namespace std::string_literals;

constexpr const char* kHeader5 =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n";
constexpr const char* kHeader4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n";

struct RoundTrip {
    const char* what;
    std::string file;
    std::string text; // the one value's text, as the file layer gives it
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.what;
}

class RegFileRoundTrip : public testing::TestWithParam<RoundTrip> {};

// What the reader accepts, the writer gives back: a load, a save and a load again read the same values.
TEST_P(RegFileRoundTrip, SavingWhatWasReadGivesTheSameValuesBack) {
    const auto first = regfile::parse(GetParam().file);
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(first.keys.size(), 1u);
    ASSERT_EQ(first.keys[0].values.size(), 1u);
    EXPECT_EQ(first.keys[0].values[0].type, ValueType::String);
    EXPECT_EQ(first.keys[0].values[0].text, GetParam().text);

    const std::string saved = regfile::format(first.keys);
    const auto second = regfile::parse(saved);
    ASSERT_EQ(second.error, "") << saved;
    EXPECT_EQ(second.keys, first.keys) << saved;
    EXPECT_EQ(regfile::format(second.keys), saved);
}

INSTANTIATE_TEST_SUITE_P(
    RegFile, RegFileRoundTrip,
    testing::Values(
        RoundTrip{"quoted string with a zero and a line break", kHeader5 + "\"A\"=\"x\0y\r\nz\"\r\n"s, "x\0y\nz"s},
        RoundTrip{"string data with a zero inside", kHeader5 + "\"A\"=hex(1):78,00,00,00,79,00,00,00\r\n"s, "x\0y"s},
        RoundTrip{"string data without its terminating zero", kHeader5 + "\"A\"=hex(1):78,00\r\n"s, "x"},
        RoundTrip{"ANSI string data with a zero inside", kHeader4 + "\"A\"=hex(1):78,00,79,00\r\n"s, "x\0y"s},
        RoundTrip{"blanks before a line break", kHeader5 + "\"A\"=\"x  \r\ny\"\r\n"s, "x  \ny"},
        RoundTrip{"a carriage return inside a line", kHeader5 + "\"A\"=\"x\ry\"\r\n"s, "x\ry"},
        RoundTrip{"a backslash at the end", kHeader5 + "\"A\"=\"x\\\\\"\r\n"s, "x\\"}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(RegFile, AKeyWithoutANameIsRefused) {
    EXPECT_NE(regfile::parse("REGEDIT4\r\n[\\]\r\n\"A\"=\"x\"\r\n").error, "");
}

TEST(RegFile, ARegedit4HeaderAfterBlankLinesStillMeansAnsiText) {
    const auto r = regfile::parse("\r\n\r\nREGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=\"\xcf\xf0\"\r\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.keys[0].values[0].text, "Пр");
}

} // namespace
