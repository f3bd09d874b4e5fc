// Language files applied to the program's own windows, by section and by name.
#include "gui/main/ProgramFixture.h"

#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/sending/ArchiveWindow.h"
#include "gui/settings/LanguageApply.h"
#include "rules/StringCatalogue.h"
#include "text/Codepage.h"
#include "ui/Text.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Feeds language texts to the running program and reads the results back from its windows and
// string catalogue. apply() goes straight from text through the parser to applyLanguage(); the
// last three tests instead take the way over folders and files on disk. The program is started
// once per test in the constructor, so a text that a language file does not name can be compared
// with its built-in Russian value. Later apply() calls in a test work on top of the earlier ones.
class LanguageApply : public ProgramFixture {
protected:
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used
    // in a constructor.
    LanguageApply() { EXPECT_TRUE(start()); }

    void apply(const std::string& text) {
        // The parser takes windows-1251 bytes, while the literals in these tests are UTF-8. The
        // lines that applyLanguage() returns as having changed nothing are dropped here.
        languages::applyLanguage(context, settings::parseLanguageText(codepage::utf8ToCp1251(text)).lines);
    }
    template <typename W = QWidget> W* main(const char* name) const {
        return context.form1->findChild<W*>(QLatin1String(name));
    }
    QString catalogueText(const char* key) const { return ui::toQString(context.catalogue()->text(key)); }
};

TEST_F(LanguageApply, SectionsAndKeysIgnoreLetterCaseButCaptionDoesNot) {
    apply("[main]\nlabelphone=Phone number\ncaption=Not a title\nCaption=Quillpost EN\n");
    EXPECT_EQ(main<QLabel>("LabelPhone")->text(), "Phone number");
    EXPECT_EQ(context.form1->windowTitle(), "Quillpost EN");
}

// The first entry has no section to belong to and is dropped, so LabelPhone keeps its Russian
// text. [HELP] and [SMTP] do not replace the current section: LabelName and LabelOperator still
// land in the main window because [MAIN] stays in force.
TEST_F(LanguageApply, EntriesNeedASectionAndAnUnknownHeaderKeepsTheLastOne) {
    apply("LabelPhone=Before any section\n[MAIN]\n[HELP]\nLabelName=Name\n[SMTP]\nLabelOperator=Operator\n");
    EXPECT_EQ(main<QLabel>("LabelPhone")->text(), QString::fromUtf8("Номер телефона"));
    EXPECT_EQ(main<QLabel>("LabelName")->text(), "Name");
    EXPECT_EQ(main<QLabel>("LabelOperator")->text(), "Operator");
}

// The part before ";" is the caption and the part after it the hint. The two treat emptiness
// differently: an empty caption is written and clears the button's text, while an empty hint
// leaves the old tooltip alone.
TEST_F(LanguageApply, EmptyCaptionWithHintAndCaptionWithEmptyHint) {
    const QString hint = main<QLabel>("LabelPhone")->toolTip();
    apply("[MAIN]\nBtnOut=;Put into the outbox\nLabelPhone=Phone;\n");
    EXPECT_EQ(main<QToolButton>("BtnOut")->text(), "");
    EXPECT_EQ(main<QToolButton>("BtnOut")->toolTip(), "Put into the outbox");
    EXPECT_EQ(main<QLabel>("LabelPhone")->text(), "Phone");
    EXPECT_EQ(main<QLabel>("LabelPhone")->toolTip(), hint);
}

// Keys match in any letter case, and a text ends at its ";". An unknown key is passed over without
// stopping the rest, and "Caption" here sets the title of form11 instead of a catalogue text.
TEST_F(LanguageApply, TheStringSectionSetsCatalogueTextsByKey) {
    apply("[STRING]\nERRORMAIL=Not a valid e-mail address;ignored\nNoSuchKey=x\nstrlat=Lat\n"
          "Caption=Texts\n[MAIN]\nLabelName=Name\n");
    EXPECT_EQ(catalogueText("errormail"), "Not a valid e-mail address");
    EXPECT_EQ(catalogueText("strlat"), "Lat");
    EXPECT_EQ(context.form11->windowTitle(), "Texts");
    EXPECT_EQ(catalogueText("strnew"), QString::fromUtf8("Новый"));
    EXPECT_EQ(main<QLabel>("LabelName")->text(), "Name") << "the rest of the file is still applied";
}

// The section header alone empties the list, so a section without "mes" entries leaves it with
// none. Each "mes" line then appends one item in file order: two lines give items 0 and 1.
TEST_F(LanguageApply, TheArchiveSectionEmptiesTheViewListBeforeItsEntries) {
    auto* mes = context.form6->findChild<QComboBox*>("mes");
    ASSERT_TRUE(mes);
    apply("[OUTBOX]\nCaption=Messages\n");
    EXPECT_EQ(mes->count(), 0);
    apply("[outbox]\nmes=Outbox\nmes=Sent\n");
    ASSERT_EQ(mes->count(), 2);
    EXPECT_EQ(mes->itemText(0), "Outbox");
    EXPECT_EQ(mes->itemText(1), "Sent");
    EXPECT_EQ(context.form6->findChild<QLabel*>("Label1")->text(), QString::fromUtf8("Кому"));
}

TEST_F(LanguageApply, AFileIsFoundWhateverTheCaseOfItsExtension) {
    const fs::path dir = home.path() / "bin" / "Languages";
    fs::create_directories(dir);
    testutil::writeFile(dir / "Upper.LNG", "[MAIN]\r\nLabelName=Name\r\n");
    const QString folder = languages::languageFolder(context.executableDir);
    EXPECT_EQ(folder, QString::fromStdString(dir.string()) + "/");
    EXPECT_EQ(languages::languageNames(folder), QStringList{"Upper"});
    // An empty result means success; on failure the reason comes back as text. The path is built
    // from the bare name "Upper" and still has to reach the file ending in ".LNG".
    EXPECT_EQ(languages::applyLanguageFile(context, languages::languageFilePath(folder, "Upper")), "");
    EXPECT_EQ(main<QLabel>("LabelName")->text(), "Name");
}

TEST_F(LanguageApply, AnInstalledProgramFindsItsLanguagesInItsShareFolder) {
    const fs::path share = home.path() / "share" / "quillpost" / "Languages";
    fs::create_directories(share);
    testutil::writeFile(share / "English.lng", "");
    const QString folder = languages::languageFolder(context.executableDir);
    // Both sides are made canonical because the returned folder may be spelt differently, for
    // instance with a trailing slash, and still be the same directory.
    EXPECT_EQ(fs::canonical(folder.toStdString()), fs::canonical(share));
    EXPECT_EQ(languages::languageNames(folder), QStringList{"English"});
}

TEST_F(LanguageApply, AFileThatCannotBeReadSaysWhy) {
    const QString missing = QString::fromStdString((home.path() / "Gone.lng").string());
    EXPECT_EQ(languages::applyLanguageFile(context, missing),
              "Cannot open \"" + missing + "\": No such file or directory");
}

} // namespace
