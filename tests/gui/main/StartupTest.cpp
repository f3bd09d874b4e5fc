// Start-up on real files: the table check, the operator table, the language list, and the
// settings read at start and written at exit.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "settings/LegacyEncoder.h"
#include "settings/Settings.h"
#include "text/Codepage.h"
#include "ui/PageControl.h"
#include "util/Unprivileged.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <unistd.h>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
namespace fs = std::filesystem;

// Tests of starts that must fail call storeSettings() first and compare the file with `before`
// afterwards, to show that such a start leaves the user's settings alone.
class Startup : public ProgramFixture {
protected:
    // Settings of an earlier run, written as a user's file.
    void storeSettings() {
        // Goes through the program's own saveSettings, so the file has the form a real exit
        // leaves.
        settings::Settings s;
        s.host = "smtp.example.test";
        s.mails = {"me@mail.test"};
        s.mailSelect = 0;
        settings::saveSettings(*registry, s, *protector);
        before = testutil::readFile(settingsFile());
    }
    // The bytes of the settings file as storeSettings() left them; empty in a test that does not
    // call it.
    std::string before;
};

// One box lists every missing file in the order they are tested and says how to make the tables.
TEST_F(Startup, TheMissingFilesAreListedInOneBoxAndNothingElseHappens) {
    // The box uses the program's spelling of the names, not the disk's: "categ.dbf" is removed and
    // "Categ.DBF" reported.
    storeSettings();
    fs::remove(folder / "categ.dbf");
    fs::remove(folder / "sent.DBF");
    fs::remove(folder / "mesoff.dbt");
    dialogs.expect(Kind::Error);
    EXPECT_FALSE(start());
    // The box names the process's current folder, so the expected path is taken from there.
    const QString path = QString::fromStdString(fs::current_path().string());
    // "%1" stands twice in the text, and the single arg() replaces both.
    EXPECT_EQ(dialogs.texts(),
              QStringList{QString::fromUtf8("В рабочей папке \"%1\" нет файлов, нужных программе:\n"
                                            "Categ.DBF, Sent.DBF, MesOff.DBT\n"
                                            "Создайте пустые таблицы командой quillpost-init \"%1\" (в папке, где нет "
                                            "ни одной из них), или запустите программу в папке с таблицами.")
                              .arg(path)});
    // One window had been created when the start gave up; a full start logs eleven.
    EXPECT_EQ(program->creationLog().size(), 1u);
    stop();
    // Byte for byte the same, though stop() ran: the saving at exit must not follow a failed
    // start.
    EXPECT_EQ(testutil::readFile(settingsFile()), before);
}

// Before any window is shown, the box speaks the language the user will have: the stored one, or
// on a first start the desktop's.
TEST_F(Startup, TheMissingFilesBoxSpeaksTheUsersLanguage) {
    // The program finds its language files in bin/Languages under the test's home, so the real
    // ones are copied there.
    const fs::path languages = home.path() / "bin" / "Languages";
    fs::create_directories(languages);
    for (const char* file : {"English.lng", "Ukrainian.lng"})
        fs::copy_file(fs::path(QP_SOURCE_DIR) / "Languages" / file, languages / file);
    fs::remove(folder / "operator.DBF");
    fs::remove(folder / "phone.dbf");
    // There is no German file, so a German desktop gets the English text, while a Ukrainian one
    // gets its own language.
    const std::pair<const char*, const char*> cases[] = {{"de_DE", "The working folder"}, {"uk_UA", "У робочій теці"}};
    for (const auto& [locale, start] : cases) {
        SCOPED_TRACE(locale);
        context.desktopLocale = QString::fromLatin1(locale);
        dialogs.expect(Kind::Error);
        // The loop's `start` hides the fixture's method of that name, hence this->.
        EXPECT_FALSE(this->start());
        ASSERT_EQ(dialogs.texts().size(), 1);
        EXPECT_TRUE(dialogs.texts()[0].startsWith(QString::fromUtf8(start))) << dialogs.texts()[0].toStdString();
        EXPECT_TRUE(dialogs.texts()[0].contains(QStringLiteral("\nOperator.DBF, Phone.DBF\n")));
        stop();
        // With no settings file left behind, the next round is a first start again, and the
        // desktop's locale decides once more.
        EXPECT_FALSE(fs::exists(settingsFile()));
        // Without this the next round would count the earlier box too and fail its size check.
        dialogs.clear();
    }
}

// The other tests use the lower or mixed case of the fixture's files; here two are renamed to
// capitals, and the check for missing files must still find them.
TEST_F(Startup, FileNamesInCapitalsWillDo) {
    fs::rename(folder / "operator.DBF", folder / "OPERATOR.DBF");
    fs::rename(folder / "mesoff.dbt", folder / "MESOFF.DBT");
    EXPECT_TRUE(start());
}

// The file exists, so the check for missing files passes and the failure comes from opening the
// table. The user gets the general database text, and the stored settings stay as they were.
TEST_F(Startup, AnOperatorTableThatCannotBeOpenedEndsTheProgram) {
    storeSettings();
    testutil::writeFile(folder / "operator.DBF", "not a table");
    dialogs.expect(Kind::Error);
    EXPECT_FALSE(start());
    EXPECT_EQ(dialogs.texts(), QStringList{QString::fromUtf8("Ошибка открытия базы данных")});
    stop();
    EXPECT_EQ(testutil::readFile(settingsFile()), before);
}

// Permission bits do not hold root back, so the check needs an ordinary user; where ranAsNobody()
// returns true, this run has nothing more to do.
TEST_F(Startup, AnOperatorTableWithoutAccessSaysSo) {
    if (testutil::ranAsNobody())
        return;
    // The file is still there and its content intact; the lost access alone must lead to the other
    // error text.
    fs::permissions(folder / "operator.DBF", fs::perms::none);
    dialogs.expect(Kind::Error);
    EXPECT_FALSE(start());
    EXPECT_EQ(dialogs.texts(), QStringList{QString::fromUtf8("Нет возможности записи на диск")});
}

// An entry is the name, three spaces and the first seven characters of the code, so "0671234567"
// shows as "0671234". Without a name the code stands alone, with no leading spaces.
TEST_F(Startup, OperatorsFillTheComposerInFileOrderWithNothingSelected) {
    addOperator("UMC", "050", "@umc.test");
    addOperator(codepage::utf8ToCp1251("Киевстар"), "0671234567", "@ks.test"); // code cut to 7 in the key
    addOperator("", "099", "@x.test");
    ASSERT_TRUE(start());
    QComboBox* box = control<QComboBox>("Operator");
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "UMC   050");
    EXPECT_EQ(box->itemText(1), QString::fromUtf8("Киевстар   0671234"));
    EXPECT_EQ(box->itemText(2), "099");
    // A filled list selects nothing by itself; the user has to choose the operator.
    EXPECT_EQ(box->currentIndex(), -1);
    // The record in memory holds the shortened code as well, not just the list's text.
    EXPECT_EQ(context.workspace->operators()[1].pred, "0671234");
}

// The extension matches in either case and is dropped from the entry: "Ukr.LNG" becomes "Ukr".
// Other files in the folder are passed over.
TEST_F(Startup, TheLanguageListHoldsTheLanguageFilesFound) {
    fs::create_directories(home / "bin" / "Languages");
    testutil::writeFile(home / "bin" / "Languages" / "English.lng", "[MAIN]\n");
    testutil::writeFile(home / "bin" / "Languages" / "Ukr.LNG", "[MAIN]\n");
    testutil::writeFile(home / "bin" / "Languages" / "readme.txt", "");
    ASSERT_TRUE(start());
    QComboBox* box = control<QComboBox>("language");
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    // Sorted because a folder may list its files in any order; "(" comes before the letters.
    items.sort();
    EXPECT_EQ(items, (QStringList{"(Default)", "English", "Ukr"}));
    EXPECT_EQ(box->currentIndex(), 0); // nothing stored: "(Default)"
}

// No Languages folder is made here, and its absence must not stop the start.
TEST_F(Startup, WithoutLanguagesOnlyTheDefaultIsOffered) {
    ASSERT_TRUE(start());
    EXPECT_EQ(control<QComboBox>("language")->count(), 1);
}

// With nothing stored the program opens where the server has to be entered, not on the message
// page. The login fields stay disabled until their option is chosen.
TEST_F(Startup, FirstRunOpensOnTheConnectionPageWithItsDefaults) {
    ASSERT_TRUE(start());
    EXPECT_EQ(control<ui::PageControl>("PageControl1")->currentPage(), control<QWidget>("TabSheet5"));
    EXPECT_TRUE(control<QLineEdit>("EHost")->text().isEmpty());
    EXPECT_EQ(control<QSpinBox>("EPort")->value(), 25);
    EXPECT_EQ(control<QComboBox>("email")->count(), 0);
    EXPECT_TRUE(control<QRadioButton>("no_connect")->isChecked());
    EXPECT_FALSE(control<QComboBox>("entries")->isEnabled());
    EXPECT_FALSE(control<QCheckBox>("hangup")->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("login")->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("ALogin")->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("APassword")->isEnabled());
    EXPECT_EQ(control<QComboBox>("security")->currentIndex(), 1);
    stop();
    // An ordinary exit writes the file even if nothing was changed, unlike the failed starts
    // above.
    EXPECT_TRUE(fs::exists(settingsFile()));
}

// Sets the widgets, stops, starts again and compares. The values differ from the defaults, such as
// port 587 against 25 and security 2 against 1, so a setting that was not stored shows up.
TEST_F(Startup, SettingsSurviveARestart) {
    ASSERT_TRUE(start());
    control<QLineEdit>("EHost")->setText("smtp.mail.test");
    control<QSpinBox>("EPort")->setValue(587);
    control<QComboBox>("security")->setCurrentIndex(2);
    control<QSpinBox>("pace")->setValue(30);
    control<QComboBox>("email")->addItem("a@mail.test");
    control<QComboBox>("email")->addItem("b@mail.test");
    // The second sender is chosen, because index 0 could also come from a list that merely
    // selected its first entry.
    control<QComboBox>("email")->setCurrentIndex(1);
    control<QCheckBox>("auth")->setChecked(true);
    control<QLineEdit>("ALogin")->setText("login");
    control<QLineEdit>("APassword")->setText("Pa55-word");
    control<QRadioButton>("razb")->setChecked(true);
    control<QCheckBox>("cbrus")->setChecked(true);
    control<QCheckBox>("SaveSent")->setChecked(false);
    // Set in the state directly, not through a control, and it has to survive the restart like the
    // rest.
    context.state.maxLatHeld = 199;
    stop();
    const std::string file = testutil::readFile(settingsFile());
    // The password may not stand in the file as typed; further down it must still come back whole.
    EXPECT_EQ(file.find("Pa55-word"), std::string::npos);

    // Clears the state and reads the registry from disk again, so the second start cannot lean on
    // what the first left in memory.
    context.state = {};
    registry->load();
    ASSERT_TRUE(start());
    // With settings stored, the program opens on the message page instead of the connection page.
    EXPECT_EQ(control<ui::PageControl>("PageControl1")->currentPage(), control<QWidget>("TabSheet1"));
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "smtp.mail.test");
    EXPECT_EQ(control<QSpinBox>("EPort")->value(), 587);
    EXPECT_EQ(control<QComboBox>("security")->currentIndex(), 2);
    EXPECT_EQ(control<QSpinBox>("pace")->value(), 30);
    EXPECT_EQ(control<QComboBox>("email")->count(), 2);
    EXPECT_EQ(control<QComboBox>("email")->currentIndex(), 1);
    EXPECT_TRUE(control<QCheckBox>("auth")->isChecked());
    // The ticked box has to enable its fields when it is restored from the file too, not just when
    // it is clicked.
    EXPECT_TRUE(control<QLineEdit>("ALogin")->isEnabled());
    EXPECT_EQ(control<QLineEdit>("APassword")->text(), "Pa55-word");
    EXPECT_TRUE(control<QRadioButton>("razb")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("cbrus")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("SaveSent")->isChecked());
    EXPECT_EQ(context.state.maxLatHeld, 199);
}

// An old password is stored as a string. The start must decode it into the field, and the exit
// must replace it under the same name with the protected form, which is stored as binary.
TEST_F(Startup, ALegacyPasswordIsReadAndStoredProtectedAtExit) {
    registry->createKey(settings::kSettingsKey);
    registry->writeString(settings::kSettingsKey, "Host", "smtp.mail.test");
    registry->writeString(settings::kSettingsKey, "APassword",
                          settingstest::encodeLegacyPassword("old-secret", settings::LegacyPasswordKind::SmtpPassword));
    registry->save();
    ASSERT_TRUE(start());
    EXPECT_EQ(control<QLineEdit>("APassword")->text(), "old-secret");
    stop();
    // Read back from disk, so that the type checked is the one in the file and not one held in
    // memory.
    registry->load();
    EXPECT_EQ(registry->valueType(settings::kSettingsKey, "APassword"), settings::ValueType::Binary);
    EXPECT_EQ(testutil::readFile(settingsFile()).find("old-secret"), std::string::npos);
}

// Without this value the copies box and its frame stay hidden, as the Shell tests expect.
TEST_F(Startup, AValueNamedManyShowsTheCopies) {
    registry->createKey(settings::kSettingsKey);
    registry->writeString(settings::kSettingsKey, "many", "");
    registry->save();
    ASSERT_TRUE(start());
    // isVisible() needs both the window shown and the right page in front.
    context.form1->show();
    control<ui::PageControl>("PageControl1")->setCurrentPage(control<QWidget>("TabSheet2"));
    EXPECT_TRUE(control<QSpinBox>("num_cop")->isVisible());
    EXPECT_TRUE(control<QFrame>("Bevel6")->isVisible());
    EXPECT_EQ(control<QSpinBox>("num_cop")->value(), 1);
}

} // namespace

namespace {

// The selection is kept by key and not by position: it survives a change to another row and is
// dropped when its own row goes.
TEST_F(Startup, ReloadingTheOperatorsKeepsTheSelectedKeyWhileItExists) {
    addOperator("UMC", "050", "@umc.test");
    addOperator("Life", "063", "@life.test");
    ASSERT_TRUE(start());
    TForm1* w = context.form1;
    ASSERT_TRUE(w->SelectOperatorByKey("Life   063"));
    EXPECT_FALSE(w->SelectOperatorByKey("Nobody"));
    EXPECT_EQ(control<QComboBox>("Operator")->currentText(), "Life   063"); // an unknown key leaves the selection

    // Changes the first row, UMC, while the second, Life, is selected. readOperators() then
    // rebuilds the list, which must show the new name and keep the selection.
    context.workspace->DBOper.open();
    context.workspace->DBOper.first();
    context.workspace->DBOper.edit();
    context.workspace->DBOper.setFieldText("OPER", "Kyivstar");
    context.workspace->DBOper.post();
    context.workspace->readOperators();
    EXPECT_EQ(control<QComboBox>("Operator")->itemText(0), "Kyivstar   050");
    EXPECT_EQ(control<QComboBox>("Operator")->currentText(), "Life   063");

    // The last row is the selected one. Once it is gone the selection becomes -1 and does not slip
    // to the operator that remains.
    context.workspace->DBOper.last();
    context.workspace->DBOper.deleteRecord();
    context.workspace->readOperators();
    context.workspace->DBOper.close();
    EXPECT_EQ(control<QComboBox>("Operator")->count(), 1);
    EXPECT_EQ(control<QComboBox>("Operator")->currentIndex(), -1);
}

} // namespace

namespace {

// Unlike the operator table, whose failure gives a general text, this one must be named in the box
// so the user knows which file is damaged.
TEST_F(Startup, ADamagedOutboxIsReportedWithItsOwnTextAndEndsTheProgram) {
    testutil::writeFile(folder / "mesoff.DBF", std::string(40, '\x03'));
    dialogs.expect(Kind::Error);
    EXPECT_FALSE(start());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("mesoff.DBF")) << dialogs.calls()[0].text.toStdString();
    // The start ended before this window was created.
    EXPECT_EQ(context.form6, nullptr);
    stop();
}

} // namespace

namespace {

// The phone book is read after the main window is on screen; a contact table that cannot be
// opened then ends the program as it would have at start-up.
TEST_F(Startup, ThePhoneBookIsReadAfterTheFirstPaintAndADamagedOneEndsTheProgram) {
    // The sound round has to come first, because the damaged file stays in the folder.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        if (damaged)
            testutil::writeFile(folder / "phone.dbf", std::string(40, '\x03'));
        ASSERT_TRUE(start());
        ASSERT_NE(context.form2, nullptr);
        // start() succeeds in both rounds, since the phone book has not been read yet and its
        // damage is still unnoticed.
        EXPECT_FALSE(context.workspace->phoneBookLoaded());
        if (damaged)
            dialogs.expect(Kind::Error);
        // Begins as true, so a timer that never fired would fail the check after run().
        bool loadedAtFirstPaint = true;
        // Queued before run(), so it fires as the event loop begins, ahead of the reading. The
        // inner timer ends the program 50 ms later, which leaves time for the table to be read.
        QTimer::singleShot(0, context.form1, [this, &loadedAtFirstPaint] {
            loadedAtFirstPaint = context.workspace->phoneBookLoaded();
            QTimer::singleShot(50, context.form1, [this] {
                // In the damaged round the program may have closed the window already.
                if (context.form1->isVisible())
                    context.form1->close();
            });
        });
        program->run();
        EXPECT_FALSE(loadedAtFirstPaint);
        // True when exactly one of the two holds: loaded in the sound round, not loaded in the
        // damaged one.
        EXPECT_TRUE(context.workspace->phoneBookLoaded() != damaged);
        if (damaged) {
            ASSERT_EQ(dialogs.calls().size(), 1u);
            EXPECT_TRUE(dialogs.calls()[0].text.contains("phone.dbf")) << dialogs.calls()[0].text.toStdString();
        }
        // The next round needs a program started afresh, one that has not read the phone book.
        stop();
    }
}

} // namespace

namespace {

// A phone book a power cut left with a header counting one record more than the file holds is
// mended as it is read after the first paint, and the user hears of it then, as of any table.
TEST_F(Startup, APhoneBookMendedAfterTheFirstPaintIsToldOnce) {
    std::string phone = testutil::readFile(folder / "phone.dbf");
    // The record count of a DBF header takes bytes 4 to 7, lowest byte first, so the file must be
    // at least that long before byte 4 is changed.
    ASSERT_GE(phone.size(), 8u);
    // The lowest byte goes from 0 to 1 while no record is added, so header and file disagree by
    // one.
    phone[4] = static_cast<char>(phone[4] + 1); // an empty table that says it holds one record
    testutil::writeFile(folder / "phone.dbf", phone);
    ASSERT_TRUE(start());
    // Set after start() because the mending, and so the message, belongs to run().
    dialogs.expect(Kind::Message);
    // A mended table does not end the program, so the test closes the window itself, 100 ms after
    // the loop has begun.
    QTimer::singleShot(0, context.form1, [this] {
        QTimer::singleShot(100, context.form1, [this] {
            if (context.form1->isVisible())
                context.form1->close();
        });
    });
    program->run();
    // Mended counts as loaded, in contrast to the damaged table of the test before, and the one
    // message names the file.
    EXPECT_TRUE(context.workspace->phoneBookLoaded());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("phone.dbf")) << dialogs.calls()[0].text.toStdString();
    stop();
}

} // namespace
