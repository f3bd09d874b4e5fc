// Picking an interface language in the main window, and the language applied at every start.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "settings/Settings.h"
#include "ui/Text.h"
#include "util/Controls.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
namespace fs = std::filesystem;

// Runs the program through starts, shows and stops to check which interface language it applies
// and which it stores. Language files are put into bin/Languages under the test's home, and a
// stored choice is written before start(). The language takes effect when the main window is first
// shown, not in start(), so tests that look at translated texts call show() first. What was stored
// is read back after stop(), and a second start() then shows what the next session makes of it.
class LanguageChange : public ProgramFixture {
protected:
    // The languages member is initialised before this body runs, from the home directory of the
    // base class, so the folder exists before a test puts files into it.
    LanguageChange() { fs::create_directories(languages); }

    // Takes the real file from the source tree. copy_file() throws if the target already exists,
    // so a name can be copied only once in a test.
    void shippedFile(const char* name) {
        fs::copy_file(fs::path(QP_SOURCE_DIR) / "Languages" / name, languages / name);
    }
    // Writes the choice as an earlier session would have left it, so it has to be called before
    // start().
    void storeLanguage(const std::string& name) {
        registry->load();
        registry->createKey(settings::kSettingsKey);
        registry->writeString(settings::kSettingsKey, "LanguageInterface", name);
        registry->save();
    }
    // Reads through a new registry object, so it sees what the program saved and not what the
    // fixture's own one holds in memory. The result is empty when no language is stored.
    std::optional<std::string> storedLanguage() {
        settings::UserRegistry stored;
        stored.load();
        return stored.readString(settings::kSettingsKey, "LanguageInterface");
    }
    // Chooses an item as the user does, with the keyboard on the closed list.
    // The item is named by the value the settings store ("Ukrainian"), not by its text.
    void pick(const QString& item) {
        auto* box = control<QComboBox>("language");
        const int target = box->findData(item);
        // findData() gives -1 for a missing item, and the loop below would then never reach its
        // target. The ASSERT leaves only pick(); the calling test goes on.
        ASSERT_GE(target, 0);
        box->setFocus();
        // One key press moves one item, so the items in between are selected on the way. With
        // "(Default)", English and Ukrainian listed, picking Ukrainian from the top passes through
        // English.
        while (box->currentIndex() != target)
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
    QString phoneLabel() const { return control<QLabel>("LabelPhone")->text(); }

    const fs::path languages = home.path() / "bin" / "Languages";
};

TEST_F(LanguageChange, TheStoredLanguageIsAppliedWhenTheWindowIsFirstShown) {
    shippedFile("English.lng");
    storeLanguage("English");
    ASSERT_TRUE(start());
    EXPECT_EQ(phoneLabel(), QString::fromUtf8("Номер телефона")) << "nothing applied before the window shows";
    context.form1->show();
    EXPECT_EQ(phoneLabel(), "Phone number");
    // Were the indicator written before the language is applied, it would still hold the Russian
    // text that the broken-file test below expects.
    EXPECT_EQ(context.form1->panel(1), "Lat") << "the alphabet indicator is written with the new texts";
    EXPECT_EQ(control<QComboBox>("security")->itemText(1), "STARTTLS if offered");
}

// Qt's own buttons, as every message box and file dialog shows them.
QString qtButtons() {
    // A new box is built on every call, so its captions come from the translation in force at that
    // moment.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    QStringList texts;
    // The buttons are asked for by role in a fixed order, because their layout order depends on
    // the platform. The "&" that marks a shortcut is removed, so only the words are compared.
    for (auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Yes, QDialogButtonBox::No})
        texts << box.button(button)->text().remove(QLatin1Char('&'));
    return texts.join(QLatin1Char(' '));
}

TEST_F(LanguageChange, QtsOwnButtonsSpeakTheInterfaceLanguage) {
    shippedFile("English.lng");
    shippedFile("Ukrainian.lng");
    ASSERT_TRUE(start());
    context.form1->show();
    EXPECT_EQ(qtButtons(), QString::fromUtf8("OK Отмена Да Нет"));
    pick("Ukrainian");
    EXPECT_EQ(qtButtons(), QString::fromUtf8("OK Скасувати Так Ні"));
    pick("English");
    EXPECT_EQ(qtButtons(), "OK Cancel Yes No");
}

TEST_F(LanguageChange, DefaultChangesNothingUntilTheNextStart) {
    shippedFile("English.lng");
    ASSERT_TRUE(start());
    context.form1->show();
    EXPECT_EQ(phoneLabel(), QString::fromUtf8("Номер телефона"));
    pick("English");
    EXPECT_EQ(phoneLabel(), "Phone number");
    // "(Default)" has no file to apply, so the English texts stay until the program is restarted.
    // The choice is stored all the same, and the second start comes up with the built-in Russian.
    pick("(Default)");
    EXPECT_EQ(phoneLabel(), "Phone number");
    stop();
    EXPECT_EQ(storedLanguage(), "(Default)");

    ASSERT_TRUE(start());
    context.form1->show();
    EXPECT_EQ(phoneLabel(), QString::fromUtf8("Номер телефона"));
}

// A language is laid over what is shown now, not over the built-in texts. Second.lng names only
// LabelPhone, so LabelName keeps the "Name" that First.lng gave it.
TEST_F(LanguageChange, SwitchingLanguagesKeepsWhatTheSecondFileDoesNotSet) {
    testutil::writeFile(languages / "First.lng", "[MAIN]\nLabelPhone=Phone\nLabelName=Name\n");
    testutil::writeFile(languages / "Second.lng", "[MAIN]\nLabelPhone=Telefon\n");
    ASSERT_TRUE(start());
    context.form1->show();
    pick("First");
    pick("Second");
    EXPECT_EQ(phoneLabel(), "Telefon");
    EXPECT_EQ(control<QLabel>("LabelName")->text(), "Name");
}

TEST_F(LanguageChange, AFileThatCannotBeReadIsReportedAndTheProgramGoesOn) {
    // A directory with the name of a language file can be opened but not read, which gives a read
    // error that does not depend on file permissions.
    fs::create_directory(languages / "Broken.lng");
    storeLanguage("Broken");
    ASSERT_TRUE(start());
    // Announced before show(), because the language is applied, and the error raised, during that
    // call.
    dialogs.expect(Kind::Error);
    context.form1->show();
    EXPECT_EQ(dialogs.texts(),
              QStringList{"Cannot read \"" + QString::fromStdString((languages / "Broken.lng").string()) +
                          "\": Is a directory"});
    // The indicator is written even though the language failed, in the built-in text. The panel
    // holds windows-1251 bytes, hence the conversion.
    EXPECT_EQ(context.form1->panel(1), ui::toCp1251(QString::fromUtf8("Англ")));
}

// A desktop in a language we do not ship reads English, not the built-in Russian.
TEST_F(LanguageChange, AFirstStartTakesTheDesktopsLanguageOrEnglish) {
    shippedFile("English.lng");
    shippedFile("Ukrainian.lng");
    // Ukrainian is shipped here and is taken as it is, Russian is the built-in "(Default)", and
    // the other locales fall back to English. The last case carries an encoding suffix, which must
    // not upset the choice.
    const std::pair<const char*, const char*> cases[] = {{"uk_UA", "Ukrainian"},
                                                         {"en_GB", "English"},
                                                         {"ru_RU", "(Default)"},
                                                         {"de_DE", "English"},
                                                         {"fr_FR.UTF-8", "English"}};
    for (const auto& [locale, language] : cases) {
        SCOPED_TRACE(locale);
        // Without the settings file each pass is a first start again; otherwise the language
        // stored by the pass before would win over the locale.
        fs::remove(settingsFile());
        context.desktopLocale = QString::fromLatin1(locale);
        ASSERT_TRUE(start());
        EXPECT_EQ(control<QComboBox>("language")->currentData().toString(), language);
        stop();
        EXPECT_EQ(storedLanguage(), language);
    }
}

TEST_F(LanguageChange, AStoredChoiceOutweighsTheDesktop) {
    shippedFile("Ukrainian.lng");
    // A stored "(Default)" is a choice and not a missing value. Ukrainian.lng is present and the
    // desktop is Ukrainian, so only the stored value keeps that language from being taken.
    storeLanguage("(Default)");
    context.desktopLocale = QStringLiteral("uk_UA");
    ASSERT_TRUE(start());
    EXPECT_EQ(control<QComboBox>("language")->currentData().toString(), "(Default)");
}

// Each language is listed by its own name and "(Default)" in the interface's words; the settings
// keep the file's name, which the next start finds again.
TEST_F(LanguageChange, TheListShowsLanguagesByTheirOwnNamesAndStoresTheFileName) {
    shippedFile("English.lng");
    shippedFile("Ukrainian.lng");
    ASSERT_TRUE(start());
    context.form1->show();
    pick("Ukrainian");
    auto* box = control<QComboBox>("language");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown << box->itemText(i);
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("(Типова)"), "English", QString::fromUtf8("Українська")}));
    stop();
    EXPECT_EQ(storedLanguage(), "Ukrainian");

    ASSERT_TRUE(start());
    // The window is not shown in this second session, so the own name is in the list before any
    // language has been applied.
    EXPECT_EQ(control<QComboBox>("language")->currentText(), QString::fromUtf8("Українська"));
}

} // namespace
