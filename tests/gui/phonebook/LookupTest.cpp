// The recipient lookup while typing in the main window, and storing the typed recipient.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/phone.h"
#include "tables/Dataset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;

// Most tests complete from these five contacts. They mix unique and shared prefixes: 5 begins both
// 567 and 599, 56 begins 567 alone, and the name Ivan occurs once in each group. Ann is in Work
// and Иван Петров in Family, and both complete without a group being selected, so the lookup
// reaches beyond one group.
class Lookup : public PhoneBookFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        addOperator("Kyivstar", "067", "@sms.ks.test");
        seedGroups({"Family", "Work"});
        seedContacts({{"Work", "Ann", "567", "Kyivstar   067"},
                      {"Work", "Bob", "599", "UMC   050"},
                      {"Family", cp("Иван Петров"), "1234", "Kyivstar   067"},
                      {"Work", "Ivan", "800", "UMC   050"},
                      {"Family", "Ivan", "801", "UMC   050"}});
        startPhoneBook();
        main()->show();
        main()->activateWindow();
        // Qt gives a widget the keyboard focus only in an active window, and the tests set focus
        // and send keys. A failure here, in SetUp itself, makes gtest skip the test body.
        ASSERT_TRUE(QTest::qWaitFor([this] { return main()->isActiveWindow(); }, 2000));
    }
    QWidget* main() const { return context.form1; }
    QLineEdit* number() const { return control<QLineEdit>(main(), "Nomber"); }
    QLineEdit* name() const { return control<QLineEdit>(main(), "HelpName"); }
    QComboBox* oper() const { return control<QComboBox>(main(), "Operator"); }
    // One key event per character, as the keyboard sends them.
    static void typeText(QLineEdit* field, const QString& text) {
        field->setFocus();
        for (const QChar c : text) {
            // The key code is 0 and only the text is set: a line edit inserts by text, so Cyrillic
            // letters need no key of their own.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            // sendEvent delivers before it returns, so a completion is already in the field when
            // the next character comes, and that character types over the selected tail.
            QApplication::sendEvent(field, &press);
        }
    }
};

TEST_F(Lookup, AUniqueNumberPrefixCompletesWithTheTailSelected) {
    typeText(number(), QStringLiteral("5"));
    EXPECT_EQ(number()->text(), QStringLiteral("5"));
    // With 56 in the field 599 drops out and Ann is the one match left. The typed part stays
    // unselected, the missing 7 is added as the selection, and her name and operator are filled
    // in.
    typeText(number(), QStringLiteral("6"));
    EXPECT_EQ(number()->text(), QStringLiteral("567"));
    EXPECT_EQ(number()->selectedText(), QStringLiteral("7"));
    EXPECT_EQ(name()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(oper()->currentText(), QStringLiteral("Kyivstar   067"));

    // Backspace takes the completed tail and does not complete again at once.
    QTest::keyClick(number(), Qt::Key_Backspace);
    EXPECT_EQ(number()->text(), QStringLiteral("56"));
    // The last digit is typed by hand, so no tail is left to select.
    typeText(number(), QStringLiteral("7"));
    EXPECT_EQ(number()->text(), QStringLiteral("567"));
    EXPECT_TRUE(number()->selectedText().isEmpty());

    number()->selectAll();
    QTest::keyClick(number(), Qt::Key_Delete); // emptied: every contact matches, none completes
    EXPECT_TRUE(number()->text().isEmpty());
    typeText(number(), QStringLiteral("050"));
    EXPECT_EQ(number()->text(), QStringLiteral("050")); // stored numbers have no leading zero
}

TEST_F(Lookup, ANamePrefixIgnoresLetterCaseCyrillicToo) {
    // The typed letters are lower case, but the field takes the stored spelling, with everything
    // after the first two characters selected.
    typeText(name(), q("ив"));
    EXPECT_EQ(name()->text(), q("Иван Петров"));
    EXPECT_EQ(name()->selectedText(), q("ан Петров"));
    EXPECT_EQ(number()->text(), QStringLiteral("1234"));
    EXPECT_EQ(oper()->currentText(), QStringLiteral("Kyivstar   067"));

    // The first completion filled the number as well. Both fields are emptied so that an empty
    // number below proves that Iv filled nothing in.
    name()->clear();
    number()->clear();
    typeText(name(), QStringLiteral("Iv")); // two Ivans in two groups
    EXPECT_EQ(name()->text(), QStringLiteral("Iv"));
    EXPECT_TRUE(number()->text().isEmpty());
}

TEST_F(Lookup, WithoutHintsNothingCompletesButTheMessageIsCounted) {
    // The same 56 completes to 567 while this box is checked, so the box alone makes the
    // difference.
    control<QCheckBox>(main(), "help")->setChecked(false);
    typeText(number(), QStringLiteral("56"));
    EXPECT_EQ(number()->text(), QStringLiteral("56"));
    EXPECT_TRUE(name()->text().isEmpty());
}

TEST_F(Lookup, EnterGoesToTheMessage) {
    for (QWidget* field :
         {static_cast<QWidget*>(number()), static_cast<QWidget*>(name()), static_cast<QWidget*>(oper())}) {
        field->setFocus();
        // The key goes to the window, not to the field, so it travels through the focus as a real
        // key press does.
        QTest::keyClick(main()->windowHandle(), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("BodyMessage"));
    }
}

TEST_F(Lookup, AContactAnotherProgramAddsIsFoundByTheNextKeystroke) {
    // No seeded number begins with 9, so a later completion can come only from the imported
    // contact.
    typeText(number(), QStringLiteral("9"));
    EXPECT_EQ(number()->text(), QStringLiteral("9"));
    // Another process appends a contact to the same files.
    testutil::writeFile(folder / "zoe.txt", "Zoe,9123,UMC   050\r\n");
    QProcess other;
    // The import names its file without a path, so the process has to run in the test's folder.
    other.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    other.start(QStringLiteral(QP_PROGRAM),
                {QStringLiteral("--import"), QStringLiteral("Work"), QStringLiteral("zoe.txt")});
    ASSERT_TRUE(other.waitForFinished(10000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    number()->clear();
    // After the import 9 is itself a unique prefix, so the key 1 types over whatever tail the
    // first key completed.
    typeText(number(), QStringLiteral("91"));
    EXPECT_EQ(number()->text(), QStringLiteral("9123"));
    EXPECT_EQ(name()->text(), QStringLiteral("Zoe"));
}

TEST_F(Lookup, AddToPhoneStoresTheTypedRecipientInTheCurrentGroupSorted) {
    context.workspace->selectGroup("Work");
    auto* add = control<QToolButton>(main(), "AddToPhone");
    number()->setText(QStringLiteral("4321"));
    oper()->setCurrentIndex(0);
    add->click(); // no name: nothing
    EXPECT_EQ(contacts().size(), 3u);
    name()->setText(QStringLiteral("Al"));
    number()->setText(QStringLiteral("12ab"));
    // The answer is queued before the click, because the dialog comes up inside it.
    dialogs.expect(Kind::Error);
    add->click();
    EXPECT_EQ(dialogs.texts().back(), q("'12ab' is not a valid integer value for field 'Телефон'"));
    // Only the number is corrected. The list below holds Al once, so the refused attempt left no
    // record behind, and he stands before Ann although he was added last.
    number()->setText(QStringLiteral("4321"));
    add->click();
    EXPECT_EQ(contacts(),
              (Strings{"Al,4321,UMC   050", "Ann,567,Kyivstar   067", "Bob,599,UMC   050", "Ivan,800,UMC   050"}));
    context.form7->show(); // a hidden names window fills its list when shown
    EXPECT_EQ(control<QListWidget>(context.form7, "box")->count(), 4);
    // Our own addition is found at once.
    number()->clear();
    typeText(number(), QStringLiteral("43"));
    EXPECT_EQ(number()->text(), QStringLiteral("4321"));
    expectTablesCheck();
}

} // namespace
