/*
 * Pins how language files turn into lists of header and entry lines: from a single line, a whole
 * text, a text fed in pieces, a source that fails midway, and files on disk. Expected lines are
 * built with header() and entry() and compared whole. Read failures arrive as text in the result's
 * error, beside the lines already read. Separate tests cover section names and the choice of a
 * shipped language by locale.
 */
#include "settings/LanguageFile.h"

#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using settings::LanguageLine;
using settings::LanguageSection;

namespace {

// Value and hint stay empty, so comparing with a parsed line also shows that the parser put
// nothing there.
LanguageLine header(std::string name) {
    return {LanguageLine::Kind::Header, std::move(name), {}, {}};
}

// An omitted hint equals an empty one, so "LabelPhone=Phone" and "LabelPhone=Phone;" have the same
// expected line.
LanguageLine entry(std::string key, std::string value, std::string hint = {}) {
    return {LanguageLine::Kind::Entry, std::move(key), std::move(value), std::move(hint)};
}

struct LineCase {
    const char* name;
    std::string line;
    // An empty optional means that the line yields nothing.
    std::optional<LanguageLine> expected;
};

TEST(LanguageFile, EachKindOfLine) {
    // The kinds are tried in a fixed order: comment, header, entry. "//[MAIN]" is therefore
    // dropped and "[a=b]" is a header. Both markers count only in the first column, so " //a=b"
    // becomes an entry with the key " //a". Within an entry the first equals sign ends the key and
    // the first semicolon after it ends the value.
    const LineCase cases[] = {
        {"comment", "//Caption=x", std::nullopt},
        {"comment after a blank is an entry", " //a=b", entry(" //a", "b")},
        {"header", "[MAIN]", header("MAIN")},
        {"header keeps what lies around its name", "[ Main ]=x", header(" Main ")},
        {"header ends at its first bracket", "[A]B]", header("A")},
        {"header without a closing bracket has no name", "[MAIN", header("")},
        {"header must start the line", " [MAIN]", std::nullopt},
        {"header wins over an equals sign", "[a=b]", header("a=b")},
        {"comment wins over a header", "//[MAIN]", std::nullopt},
        {"entry", "LabelPhone=Phone number", entry("LabelPhone", "Phone number")},
        {"entry keeps its blanks", " Key = Value ", entry(" Key ", " Value ")},
        {"key ends at the first equals sign", "a=b=c", entry("a", "b=c")},
        {"hint after the first semicolon", "BtnOut=Out;Put;away", entry("BtnOut", "Out", "Put;away")},
        {"empty value with a hint", "BtnOut=;Put into the outbox", entry("BtnOut", "", "Put into the outbox")},
        {"value ending in a semicolon has an empty hint", "LabelPhone=Phone;", entry("LabelPhone", "Phone", "")},
        {"empty key and value", "=", entry("", "")},
        {"a line without equals sign", "just words", std::nullopt},
        {"an empty line", "", std::nullopt},
        {"windows-1251 bytes pass unchanged", "Caption=\xD2\xE5\xEB\xE5\xF4\xEE\xED",
         entry("Caption", "\xD2\xE5\xEB\xE5\xF4\xEE\xED")},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings::parseLanguageLine(c.line), c.expected);
    }
}

// The parser keeps blanks inside the brackets, and a leading blank spoils the match here, so a
// header such as "[ Main ]" parses but names no section.
TEST(LanguageFile, SectionNamesIgnoreLetterCaseAndNothingElse) {
    EXPECT_EQ(settings::languageSectionNamed("MAIN"), LanguageSection::Main);
    EXPECT_EQ(settings::languageSectionNamed("main"), LanguageSection::Main);
    EXPECT_EQ(settings::languageSectionNamed("EditOperator"), LanguageSection::EditOperator);
    EXPECT_EQ(settings::languageSectionNamed("outbox"), LanguageSection::Outbox);
    EXPECT_EQ(settings::languageSectionNamed("string"), LanguageSection::String);
    EXPECT_EQ(settings::languageSectionNamed(" MAIN"), std::nullopt);
    EXPECT_EQ(settings::languageSectionNamed("HELP"), std::nullopt);
    EXPECT_EQ(settings::languageSectionNamed("SMTP"), std::nullopt);
    EXPECT_EQ(settings::languageSectionNamed(""), std::nullopt);
}

struct TextCase {
    const char* name;
    std::string text;
    std::vector<LanguageLine> expected;
};

TEST(LanguageFile, LinesEndAtLfOrCrLf) {
    // A CR is dropped only when an LF follows directly: "A=1\r\r\n" loses one CR and keeps the
    // other in the value.
    const TextCase cases[] = {
        {"LF", "[MAIN]\nA=1\n", {header("MAIN"), entry("A", "1")}},
        {"CR LF", "[MAIN]\r\nA=1\r\n", {header("MAIN"), entry("A", "1")}},
        {"no line end after the last line", "[MAIN]\nA=1", {header("MAIN"), entry("A", "1")}},
        {"a CR alone does not end a line", "A=1\rB=2\n", {entry("A", "1\rB=2")}},
        {"only the CR before LF belongs to the line end", "A=1\r\r\n", {entry("A", "1\r")}},
        {"a CR at the very end stays in the last line", "A=1\r", {entry("A", "1\r")}},
        {"comments and other lines are left out", "// x\n\nwords\n[S]\n", {header("S")}},
        {"an empty file", "", {}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const settings::LanguageFile file = settings::parseLanguageText(c.text);
        EXPECT_EQ(file.lines, c.expected);
        EXPECT_EQ(file.error, "");
    }
}

TEST(LanguageFile, ALineSplitAcrossPiecesIsOneLine) {
    settings::LanguageReader reader;
    // The cuts fall inside a header, between CR and LF, inside a key and inside a value, so the
    // reader has to carry unfinished text from one feed to the next. The closing "x" has no equals
    // sign and adds no line.
    for (const char* piece : {"[MA", "IN]\r", "\nLabel", "Phone=Ph", "one\r\nx"})
        reader.feed(piece);
    const settings::LanguageFile file = std::move(reader).finish();
    EXPECT_EQ(file.lines, (std::vector{header("MAIN"), entry("LabelPhone", "Phone")}));
}

// Gives its text in pieces of a few bytes, then fails.
class FailingSource : public settings::ByteSource {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {}
    // An empty optional with error filled in signals failure. This source reports one where its
    // text ends, so the reader never sees a normal end.
    std::optional<std::size_t> read(char* buffer, std::size_t size, std::string& error) override {
        if (at_ == text_.size()) {
            error = "Cannot read \"Broken.lng\": Input/output error";
            return std::nullopt;
        }
        // Five bytes at most make lines span several reads: the first gives "[MAIN", the second
        // "]\nLab".
        const std::size_t n = std::min({size, std::size_t{5}, text_.size() - at_});
        text_.copy(buffer, n, at_);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

TEST(LanguageFile, AReadErrorKeepsTheLinesBeforeIt) {
    // "LabelName=Na" would be a valid entry at a normal end of text, but the failure leaves it
    // incomplete, so it must not appear among the lines.
    FailingSource source("[MAIN]\nLabelPhone=Phone\nLabelName=Na");
    const settings::LanguageFile file = settings::readLanguage(source);
    EXPECT_EQ(file.lines, (std::vector{header("MAIN"), entry("LabelPhone", "Phone")}));
    EXPECT_EQ(file.error, "Cannot read \"Broken.lng\": Input/output error");
}

TEST(LanguageFile, AFileIsReadWholeOrSaysWhyNot) {
    testutil::TempDir dir;
    // About 70 KB in 3001 lines, the header included; checking the last entry shows that nothing
    // was cut off.
    std::string big = "[STRING]\r\n";
    for (int i = 0; i < 3000; ++i)
        big += "key" + std::to_string(i) + "=text " + std::to_string(i) + ";hint\r\n";
    testutil::writeFile(dir / "English.lng", big);
    const settings::LanguageFile read = settings::readLanguageFile(dir / "English.lng");
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.lines.size(), 3001u);
    EXPECT_EQ(read.lines[3000], entry("key2999", "text 2999", "hint"));

    const settings::LanguageFile missing = settings::readLanguageFile(dir / "Missing.lng");
    EXPECT_TRUE(missing.lines.empty());
    EXPECT_EQ(missing.error, "Cannot open \"" + (dir / "Missing.lng").string() + "\": No such file or directory");

    // Linux lets a folder be opened for reading and fails only at the read, hence "Cannot read"
    // here but "Cannot open" for the missing file.
    std::filesystem::create_directory(dir / "Folder.lng");
    const settings::LanguageFile folder = settings::readLanguageFile(dir / "Folder.lng");
    EXPECT_TRUE(folder.lines.empty());
    EXPECT_EQ(folder.error, "Cannot read \"" + (dir / "Folder.lng").string() + "\": Is a directory");
}

TEST(LanguageFile, TheDesktopLocaleChoosesAShippedLanguageAndEnglishForOthers) {
    // Russian locales give no language at all, while unlisted ones fall back to English. "ukr"
    // shows that the language part must match as a whole, not by its first two letters.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"en_US.UTF-8", "English"}, {"en_GB", "English"},    {"en", "English"},    {"uk_UA.UTF-8", "Ukrainian"},
        {"uk", "Ukrainian"},        {"ru_RU", std::nullopt}, {"ru", std::nullopt}, {"de_DE.UTF-8", "English"},
        {"fr_FR", "English"},       {"C", "English"},        {"ukr", "English"},   {"", "English"},
    };
    for (const auto& [locale, language] : cases) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(settings::shippedLanguageForLocale(locale), language);
    }
}

} // namespace
