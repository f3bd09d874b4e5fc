// The SMTP section of the connection page as the user meets it: the sender list and its
// messages, and the server search with the picker.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "gui/settings/SmtpPicker.h"
#include "text/Codepage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
namespace fs = std::filesystem;

// Shown after a refused address, by adding and by editing alike.
const QString kErrorMail = QString::fromUtf8("Не правильно введен e-mail");
// Shown when Edit or Delete is pressed while the list is empty.
const QString kSelectMail = QString::fromUtf8("Выберите существующий e-mail");

class SmtpSection : public ProgramFixture {
protected:
    // home belongs to the base class, so it is already set up when this body runs, and HOME
    // changes before any test starts the program.
    SmtpSection() {
        // The mail clients' files are looked for in this home only.
        setenv("HOME", home.path().c_str(), 1);
    }

    // Registry values have to be written before this call: they are saved first, and only then
    // does the program start and show its main window. The helper returns void because the fatal
    // ASSERT macros need that.
    void startWithHive() {
        registry->save();
        ASSERT_TRUE(start());
        context.form1->show();
    }

    // Returns the items in list order and keeps duplicates, so comparing the whole list also
    // checks the order and repeated entries.
    QStringList addresses() {
        QStringList items;
        for (int i = 0; i < control<QComboBox>("email")->count(); ++i)
            items << control<QComboBox>("email")->itemText(i);
        return items;
    }
    // Index in the sender list, counted from 0; -1 when nothing is selected.
    int selected() { return control<QComboBox>("email")->currentIndex(); }

    // Types an address into the add dialog; a rejected one is answered with a message.
    void add(const QString& typed, bool accepted = true) {
        // The answers are queued before the click, because click() runs the button's handler at
        // once and the dialogs are answered from this script. A rejected address needs two
        // entries, the input and then the message.
        dialogs.expect(Kind::Input, typed);
        if (!accepted)
            dialogs.expect(Kind::Message);
        control<QToolButton>("addmail")->click();
    }

    // The result table sits on form5, a window of its own, so it is looked up there and not on the
    // page.
    QTableWidget* picker() { return testutil::control<QTableWidget>(context.form5, "smtp"); }
    // Reads the source, host, port and address, which are columns 0 to 3. The security and the
    // user in columns 4 and 5 are read by the test that needs them. Every one of the four cells
    // must hold an item, as the pointer is used directly.
    QStringList pickerRow(int row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << picker()->item(row, column)->text();
        return cells;
    }
    // The path is taken from the temporary home. Its folders are made first, so
    // config/msmtp/config can be written into an empty home.
    void writeFile(const std::string& relative, const std::string& text) {
        fs::create_directories((home.path() / relative).parent_path());
        testutil::writeFile(home.path() / relative, text);
    }
};

TEST_F(SmtpSection, AddedAddressesMustPassTheRule) {
    startWithHive();
    struct Case {
        const char* typed;
        bool added;
    };
    // The first two differ by one letter: two letters after the last dot pass, one does not. The
    // others fail for a missing @, nothing before the @, a second @, a space and a Cyrillic
    // letter.
    const Case cases[] = {
        {"a@b.cd", true},      {"a@b.c", false},    {"mail.test", false},   {"@mail.test", false},
        {"a@b.c@d.ef", false}, {"a b@c.de", false}, {"я@mail.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Forgets the calls of the previous case, so that calls()[0] is this case's input dialog.
        dialogs.clear();
        const QStringList before = addresses();
        add(QString::fromUtf8(c.typed), c.added);
        // An accepted address opens the input dialog alone; a rejected one adds the message, which
        // makes two.
        ASSERT_EQ(dialogs.calls().size(), c.added ? 1u : 2u);
        EXPECT_EQ(dialogs.calls()[0].title, QString::fromUtf8("Новый"));
        EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Введите e-mail:"));
        if (c.added) {
            EXPECT_EQ(addresses(), before + QStringList{QString::fromUtf8(c.typed)});
            // The new address goes to the end of the list and becomes the selected one.
            EXPECT_EQ(selected(), addresses().size() - 1);
        } else {
            EXPECT_EQ(dialogs.calls()[1].text, kErrorMail);
            EXPECT_EQ(addresses(), before);
        }
    }
    dialogs.clear();
    dialogs.expect(Kind::Input, {}, true); // Cancel: no message
    control<QToolButton>("addmail")->click();
    EXPECT_EQ(dialogs.calls().size(), 1u);
    add("a@b.cd"); // the same address twice is listed twice
    // Only the first of the cases above was accepted, so the list held one entry before this
    // second copy.
    EXPECT_EQ(addresses(), (QStringList{"a@b.cd", "a@b.cd"}));
}

TEST_F(SmtpSection, TheSelectedAddressIsTheSenderTheComposerCounts) {
    startWithHive();
    control<QPlainTextEdit>("BodyMessage")->setPlainText("hello");
    add("sender@mail.test");
    // The panel text is compared as Windows-1251 bytes, where CE is О and F2 is т.
    EXPECT_EQ(context.form1->panel(0), "\xCE\xF2: sender@mail.test"); // От:
    dialogs.expect(Kind::Input, "other@mail.test");
    control<QToolButton>("editmail")->click();
    // Nothing happens between the click and this check, so the edit itself has to refresh the
    // panel. The same holds for the deletion below.
    EXPECT_EQ(context.form1->panel(0), "\xCE\xF2: other@mail.test");
    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("delmail")->click();
    // With the last address gone, only the label and its space remain.
    EXPECT_EQ(context.form1->panel(0), "\xCE\xF2: ");
}

TEST_F(SmtpSection, EditingAndDeletingWorkOnTheSelectedAddress) {
    startWithHive();
    // On an empty list both buttons answer with a message; neither the input dialog nor the
    // question may open, so two messages are all that is scripted.
    dialogs.expect(Kind::Message);
    dialogs.expect(Kind::Message);
    control<QToolButton>("editmail")->click();
    control<QToolButton>("delmail")->click();
    EXPECT_EQ(dialogs.texts(), (QStringList{kSelectMail, kSelectMail}));

    add("one@mail.test");
    add("two@mail.test");
    add("three@mail.test");
    // Adding left the third address selected. Moving to the middle one shows that editing and
    // deleting follow the selection and not the last entry.
    control<QComboBox>("email")->setCurrentIndex(1);
    dialogs.clear();
    dialogs.expect(Kind::Input, {}, true); // Cancel gives the old address back, which passes
    control<QToolButton>("editmail")->click();
    // A single call means the input dialog was not followed by an error message.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, QString::fromUtf8("Редактирование"));
    // A confirmed empty text is checked like any other and refused, unlike the Cancel before it.
    dialogs.expect(Kind::Input, "");
    dialogs.expect(Kind::Message);
    control<QToolButton>("editmail")->click();
    EXPECT_EQ(dialogs.calls().back().text, kErrorMail);
    dialogs.expect(Kind::Input, "deux@mail.test");
    control<QToolButton>("editmail")->click();
    // The edited address keeps its place: the list is neither reordered nor extended, and index 1
    // stays selected.
    EXPECT_EQ(addresses(), (QStringList{"one@mail.test", "deux@mail.test", "three@mail.test"}));
    EXPECT_EQ(selected(), 1);

    // Deleting asks first; No keeps the address.
    dialogs.expect(Kind::YesNo, "no");
    control<QToolButton>("delmail")->click();
    EXPECT_EQ(dialogs.calls().back().text, QString::fromUtf8("Удалить адрес отправителя \"deux@mail.test\"?"));
    EXPECT_EQ(addresses().size(), 3);
    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("delmail")->click(); // one of several: the first is selected
    EXPECT_EQ(addresses(), (QStringList{"one@mail.test", "three@mail.test"}));
    EXPECT_EQ(selected(), 0);
    // Two addresses are left and each deletion asks its own question, so two answers are queued.
    dialogs.expect(Kind::YesNo, "yes");
    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("delmail")->click();
    control<QToolButton>("delmail")->click(); // the only one: nothing stays selected
    EXPECT_TRUE(addresses().isEmpty());
    EXPECT_EQ(selected(), -1);
}

TEST_F(SmtpSection, TheSearchOffersTheRegistryAccountsAndAPickFillsThePage) {
    const std::string accounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
    registry->createKey(accounts);
    // An account with an empty server name gives no row; the two rows expected below come from the
    // second account and the proxy.
    registry->writeString(accounts + "\\00000001", "SMTP Server", "");
    registry->writeString(accounts + "\\00000002", "SMTP Server", "smtp.two.test");
    registry->writeString(accounts + "\\00000002", "SMTP EMail Address", "me@two.test");
    // Only the host of this value is offered. The proxy's own port 3128 is dropped, and the row
    // shows 25.
    registry->writeString("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "ProxyServer",
                          "proxy.lan:3128");
    startWithHive();
    // Security and login are set away from what the pick brings, so that the checks below can tell
    // a value that was reset from one left alone.
    control<QComboBox>("security")->setCurrentIndex(3);
    control<QCheckBox>("auth")->setChecked(true);
    control<QToolButton>("findsmtp")->click();

    TForm5* window = context.form5;
    // The click position below is taken from the table's layout, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Quillpost    SMTP servers");
    ASSERT_EQ(picker()->columnCount(), 6);
    EXPECT_EQ(picker()->columnWidth(1), 188);
    EXPECT_EQ(picker()->horizontalHeaderItem(3)->text(), "E-Mail");
    ASSERT_EQ(picker()->rowCount(), 2);
    // The account names no port, so the row shows 25.
    EXPECT_EQ(pickerRow(0), (QStringList{"SMTP", "smtp.two.test", "25", "me@two.test"}));
    EXPECT_EQ(pickerRow(1), (QStringList{"Proxy", "proxy.lan", "25", ""}));

    // visualItemRect gives viewport coordinates, which is why the mouse events go to viewport()
    // and not to the table itself.
    const QRect cell = picker()->visualItemRect(picker()->item(0, 1));
    QTest::mouseClick(picker()->viewport(), Qt::LeftButton, {}, cell.center()); // a double click's first click
    QTest::mouseDClick(picker()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "smtp.two.test");
    EXPECT_EQ(control<QSpinBox>("EPort")->value(), 25);
    // The list was empty, so the account's address is added and becomes the selected sender.
    EXPECT_EQ(addresses(), QStringList{"me@two.test"});
    EXPECT_EQ(selected(), 0);
    EXPECT_FALSE(control<QCheckBox>("auth")->isChecked());
    // The login field follows the tick: with auth off it cannot be edited.
    EXPECT_FALSE(control<QLineEdit>("ALogin")->isEnabled());
    EXPECT_EQ(control<QComboBox>("security")->currentIndex(), 3); // the registry says nothing of it

    // The proxy row has no address: the sender list stays as it is.
    control<QToolButton>("findsmtp")->click();
    // Calls the double-click handler directly with a row number; row 1 is the proxy.
    window->smtpDblClick(1);
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "proxy.lan");
    EXPECT_EQ(addresses(), QStringList{"me@two.test"});

    control<QToolButton>("findsmtp")->click();
    QTest::keyClick(picker(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Escape closes the picker without taking a row, so the host from the previous pick is still
    // there.
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "proxy.lan");
}

TEST_F(SmtpSection, NothingFoundSaysSoAndShowsNoPicker) {
    startWithHive();
    // With no registry accounts and an empty home the search ends in one message, and the picker
    // stays hidden.
    dialogs.expect(Kind::Message);
    control<QToolButton>("findsmtp")->click();
    EXPECT_EQ(dialogs.texts(), QStringList{QString::fromUtf8("Не удалось найти настройки SMTP сервера")});
    EXPECT_FALSE(context.form5->isVisible());
}

TEST_F(SmtpSection, AMailClientsServerBringsItsPortSecurityAndLogin) {
    // Both accounts have the same address and user. They differ in what the pick must carry over:
    // the first has a port, TLS and a login, the second has its login switched off and names
    // neither port nor TLS.
    writeFile("config/msmtp/config", "account work\nhost smtp.work.test\nport 587\ntls on\nfrom anna@work.test\n"
                                     "user anna\nauth on\n\naccount relay\nhost relay.lan\nfrom anna@work.test\n"
                                     "user anna\nauth off\n");
    startWithHive();
    // Leaves a server and password from before the search, to show that picking another host
    // empties the password field.
    control<QLineEdit>("EHost")->setText("smtp.old.test");
    control<QLineEdit>("APassword")->setText("old-secret");
    control<QToolButton>("findsmtp")->click();
    ASSERT_EQ(picker()->rowCount(), 2);
    EXPECT_EQ(pickerRow(0), (QStringList{"msmtp", "smtp.work.test", "587", "anna@work.test"}));
    context.form5->smtpDblClick(0);
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "smtp.work.test");
    EXPECT_EQ(control<QSpinBox>("EPort")->value(), 587);
    EXPECT_EQ(control<QComboBox>("security")->currentIndex(), 2); // STARTTLS
    EXPECT_TRUE(control<QCheckBox>("auth")->isChecked());
    EXPECT_EQ(control<QLineEdit>("ALogin")->text(), "anna");
    EXPECT_TRUE(control<QLineEdit>("APassword")->text().isEmpty()); // the old server's password is not sent here
    EXPECT_EQ(addresses(), QStringList{"anna@work.test"});

    // Each row shows its security and user; the arrows and Enter pick, as a double click does.
    // The account's own "auth off" unticks the login, whatever user name it keeps; its address,
    // already in the list, is chosen rather than added again.
    control<QToolButton>("findsmtp")->click();
    EXPECT_EQ(picker()->item(0, 4)->text(), "STARTTLS");
    EXPECT_EQ(picker()->item(1, 4)->text(), QString::fromUtf8("Нет"));
    EXPECT_EQ(picker()->item(1, 5)->text(), "anna");
    // Keys sent to the window reach whichever widget has the focus, so the table must have it
    // before the first key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker()->hasFocus(); }));
    // Down leads to the relay row and Return picks it. The keys go to the window handle, the way
    // real key presses arrive, and not straight to the table.
    QTest::keyClick(context.form5->windowHandle(), Qt::Key_Down);
    QTest::keyClick(context.form5->windowHandle(), Qt::Key_Return);
    EXPECT_FALSE(context.form5->isVisible());
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "relay.lan");
    EXPECT_FALSE(control<QCheckBox>("auth")->isChecked());
    EXPECT_EQ(addresses(), QStringList{"anna@work.test"});
    EXPECT_EQ(selected(), 0);
}

} // namespace
