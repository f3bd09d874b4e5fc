/*
 * Feeds .reg text to regfile::parse and checks the keys, values and errors that come back. The
 * parameterised suite also sends the parsed keys through regfile::format and parses the result
 * again, so reader and writer are held to each other. The later tests check how deletions and
 * repeated names combine, what happens to string data that is not valid UTF-16, and how the header
 * decides the text encoding. No state is shared between tests; each case is a complete file held
 * in memory.
 */
#include "settings/RegFile.h"

#include <gtest/gtest.h>

using settings::ValueType;
namespace regfile = settings::regfile;

namespace {

using namespace std::string_literals;

// Both headers end with an opened key, so a case has to add just its value line. Under version 5
// hex(1) data is read as UTF-16LE units, under REGEDIT4 as single bytes.
constexpr const char* kHeader5 =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n";
constexpr const char* kHeader4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n";

struct RoundTrip {
    const char* what;
    // These are std::string because some cases carry zero bytes, at which a plain C string would
    // end. The literals take the s suffix for the same reason; without it "x\0y" would shrink to
    // "x".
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
    // The counts are asserted before the indexing below, since a missing key or value would
    // otherwise be read out of bounds.
    ASSERT_EQ(first.keys.size(), 1u);
    ASSERT_EQ(first.keys[0].values.size(), 1u);
    EXPECT_EQ(first.keys[0].values[0].type, ValueType::String);
    EXPECT_EQ(first.keys[0].values[0].text, GetParam().text);

    const std::string saved = regfile::format(first.keys);
    const auto second = regfile::parse(saved);
    ASSERT_EQ(second.error, "") << saved;
    // Comparing whole keys covers paths, names and types too. The text in the failure message
    // shows what the writer produced.
    EXPECT_EQ(second.keys, first.keys) << saved;
    // Formatting a second time must give identical bytes, so repeated load and save cycles do not
    // let the file drift.
    EXPECT_EQ(regfile::format(second.keys), saved);
}

// The expected text shows the reader's rules. A CR LF inside quotes becomes one \n, while a lone
// \r stays. In hex(1) data one final zero is the terminator and is dropped:
// 78,00,00,00,79,00,00,00 is x, zero, y, terminator, giving "x\0y". The same text in ANSI form is
// 78,00,79,00. Data without a terminator, 78,00, still reads as "x".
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
        // GoogleTest takes only letters, digits and underscores in these names and needs them
        // distinct, so two descriptions must not differ in punctuation alone. The cast matters
        // because std::isalnum is undefined for negative char values.
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Keys and their string values as "path: name=text, name=text; path: ...".
std::string describe(const std::vector<settings::UserRegistry::Key>& keys) {
    std::string out;
    for (const auto& k : keys) {
        out += (out.empty() ? "" : "; ") + k.path + ":";
        // A key without values leaves just its path and a colon, as in "L:", so emptied or bare
        // keys still show up in the expected strings.
        for (std::size_t i = 0; i < k.values.size(); ++i)
            out += (i ? ", " : " ") + k.values[i].name + "=" + k.values[i].text;
    }
    return out;
}

TEST(RegFile, NamesDeletionsAndRepeatsReadAsAnImportWouldApplyThem) {
    const struct {
        const char* what;
        // Order and spelling are part of what is expected. A repeated value keeps the first one's
        // place but takes the last one's name and text, so Host, Port, HOST gives "HOST=b,
        // Port=1". A repeated key keeps its first place and spelling, so [k] adds to K ahead of L.
        std::string body;
        std::string keys;
    } cases[] = {
        {"a quote and a backslash in a value name", "[K]\r\n\"say \\\"hi\\\" \\\\ now\"=\"x\"\r\n",
         "K: say \"hi\" \\ now=x"},
        {"the last of a repeated name wins, whatever its case",
         "[K]\r\n\"Host\"=\"a\"\r\n\"Port\"=\"1\"\r\n\"HOST\"=\"b\"\r\n", "K: HOST=b, Port=1"},
        {"a repeated key gathers its values", "[K]\r\n\"A\"=\"1\"\r\n[L]\r\n[k]\r\n\"B\"=\"2\"\r\n", "K: A=1, B=2; L:"},
        {"a deleting section is skipped up to the next key",
         "[-K]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n[L]\r\n\"C\"=\"3\"\r\n", "L: C=3"},
        {"a deleted value goes", "[K]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n\"a\"=-\r\n", "K: B=2"},
        {"a deleted key goes with its subkeys, wherever they stood, and not a key that only starts alike",
         "[K\\Sub]\r\n\"A\"=\"1\"\r\n[KX]\r\n\"B\"=\"2\"\r\n[K]\r\n\"C\"=\"3\"\r\n[L]\r\n[-k\\]\r\n", "KX: B=2; L:"},
        {"a key named again after its deletion starts empty", "[K]\r\n\"A\"=\"1\"\r\n[-K]\r\n[K]\r\n\"B\"=\"2\"\r\n",
         "K: B=2"},
        {"a second export appended keeps its header",
         "[K]\r\n\"A\"=\"1\"\r\n\r\nWindows Registry Editor Version 5.00\r\n"
         "\r\n[L]\r\n\"B\"=\"2\"\r\nREGEDIT4\r\n[K]\r\n\"C\"=\"3\"\r\n",
         "K: A=1, C=3; L: B=2"},
        {"line breaks written as \\n and \\r, and another escape kept as it stands",
         "[K]\r\n\"A\\nB\"=\"one\\r\\ntwo\\nthree \\t\"\r\n", "K: A\nB=one\r\ntwo\nthree \\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = regfile::parse("Windows Registry Editor Version 5.00\r\n\r\n" + c.body);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(describe(r.keys), c.keys);
    }
}

// A file's text as UTF-16LE after a byte-order mark, unit by unit, well formed or not.
std::string utf16File(const std::u16string& text) {
    // The mark FF FE announces little-endian units, hence the low byte is written first below.
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

// regedit accepts and exports string data that is not well-formed UTF-16. Such a value is kept as its bytes
// (a value of another type to the program) and written back with the same data; the rest of the file loads.
TEST(RegFile, StringDataThatCannotBeDecodedIsKeptAsItWasAndNamedOnce) {
    // The same opening and closing lines exist in two encodings: UTF-16 for cases that need a
    // stray surrogate inside quotes, and narrow text for those that spell the bytes in hex.
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n";
    const std::u16string tail = u"\"B\"=\"ok\"\r\n";
    const std::string head8 = "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\S]\r\n";
    const std::string tail8 = "\"B\"=\"ok\"\r\n";
    const struct {
        const char* what;
        std::string file;
        // Quoted text gains a two-byte terminator when it is turned into bytes, so x and D800
        // become 78,00,00,D8,00,00. Hex data is taken as written: 41,00,42 stays three bytes with
        // nothing added.
        std::vector<std::uint8_t> data; // as the value keeps it
    } cases[] = {
        {"a lone high surrogate in a quoted string",
         utf16File(head + u"\"A\"=\"x" + char16_t(0xD800) + u"\"\r\n" + tail),
         {0x78, 0, 0x00, 0xD8, 0, 0}},
        {"a lone low surrogate at the start",
         utf16File(head + u"\"A\"=\"" + char16_t(0xDC01) + u"y\"\r\n" + tail),
         {0x01, 0xDC, 0x79, 0, 0, 0}},
        {"two high surrogates in a row",
         utf16File(head + u"\"A\"=\"" + char16_t(0xD801) + char16_t(0xD802) + u"\"\r\n" + tail),
         {0x01, 0xD8, 0x02, 0xD8, 0, 0}},
        {"string data with a lone surrogate", head8 + "\"A\"=hex(1):00,d8,00,00\r\n" + tail8, {0x00, 0xD8, 0, 0}},
        {"string data of an odd length", head8 + "\"A\"=hex(1):41,00,42\r\n" + tail8, {0x41, 0, 0x42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = regfile::parse(c.file);
        ASSERT_EQ(first.error, "");
        ASSERT_EQ(first.keys.size(), 1u);
        ASSERT_EQ(first.keys[0].values.size(), 2u);
        const auto& kept = first.keys[0].values[0];
        EXPECT_EQ(kept.type, ValueType::Other);
        EXPECT_EQ(kept.bytes, c.data);
        EXPECT_EQ(first.keys[0].values[1].text, "ok") << "the rest loads";
        // Comparing the whole list shows that the value is named once, by key and name, and that
        // the readable B is not reported.
        EXPECT_EQ(first.undecodable, std::vector<std::string>{"[HKEY_CURRENT_USER\\S] \"A\""});

        const auto second = regfile::parse(regfile::format(first.keys));
        ASSERT_EQ(second.error, "");
        EXPECT_EQ(second.keys, first.keys) << "written back with the same data";
        // The data is still undecodable after being written back, so the second load has to report
        // it again.
        EXPECT_EQ(second.undecodable, first.undecodable);
    }
}

TEST(RegFile, AKeyWithoutANameIsRefused) {
    // The name is a lone backslash. The check asks for some error and leaves its wording free.
    EXPECT_NE(regfile::parse("REGEDIT4\r\n[\\]\r\n\"A\"=\"x\"\r\n").error, "");
}

TEST(RegFile, ARegedit4HeaderAfterBlankLinesStillMeansAnsiText) {
    // The bytes CF and F0 are two Cyrillic letters in code page 1251. They come out right only if
    // the header is recognised behind the blank lines.
    const auto r = regfile::parse("\r\n\r\nREGEDIT4\r\n[HKEY_CURRENT_USER\\S]\r\n\"A\"=\"\xcf\xf0\"\r\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.keys[0].values[0].text, "Пр");
}

} // namespace
