// The contact dialog over the phone book: adding, editing, checks, and the group it files under.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;

// Drives the contact dialog through its own fields and buttons, then compares the result with the
// rows shown and, for edits, with the stored records. The dialog must be active before it is
// filled in, because each activation sets the group field again from the current group. Tests
// therefore open it from the book, call activate(), set the fields and press OK, in that order.
// The two operators and two groups from SetUp give the list indexes and move targets used
// throughout.
class ContactDialog : public PhoneBookFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        addOperator("Kyivstar", "067", "@sms.ks.test");
        seedGroups({"Family", "Work"});
    }
    QLineEdit* name() const { return control<QLineEdit>(editor(), "RName"); }
    QLineEdit* phone() const { return control<QLineEdit>(editor(), "Rphone"); }
    QComboBox* oper() const { return control<QComboBox>(editor(), "Rop"); }
    QComboBox* group() const { return control<QComboBox>(editor(), "rCat"); }
    void ok() const { control<QPushButton>(editor(), "BitBtn1")->click(); }
    // Makes the dialog the active window, as the user's click on it does.
    void activate() const {
        // The main window goes first so that the dialog loses the activation and gains it again,
        // even if it was active already. The dialog ends up active, ready for input.
        for (QWidget* w : {static_cast<QWidget*>(context.form1), static_cast<QWidget*>(editor())}) {
            w->show();
            w->activateWindow();
            // A fatal assertion leaves only this function, so the calling test goes on after a
            // failure here.
            ASSERT_TRUE(QTest::qWaitFor([w] { return w->isActiveWindow(); }, 2000));
        }
    }
    // The last argument is an index in the operator list: 0 is UMC and 1 is Kyivstar.
    void add(const QString& n, const QString& p, int op) {
        click("add_adr");
        activate();
        name()->setText(n);
        phone()->setText(p);
        oper()->setCurrentIndex(op);
        ok();
    }
};

TEST_F(ContactDialog, AddingFilesTheContactAndSortsItsGroupByBytes) {
    startPhoneBook();
    context.workspace->selectGroup("Work");
    click("add_adr");
    EXPECT_EQ(editor()->windowTitle(), q("Новый"));
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_EQ(oper()->count(), 2);
    // A new contact starts with no operator chosen, so the user has to pick one.
    EXPECT_EQ(oper()->currentIndex(), -1);
    activate();
    EXPECT_FALSE(book()->isEnabled());
    EXPECT_EQ(group()->currentText(), QStringLiteral("Work"));
    name()->setText(q("Борис"));
    // The number is kept as an integer: "0123" comes back as 123, and "-4" further down is
    // accepted with its sign.
    phone()->setText(QStringLiteral("0123"));
    oper()->setCurrentIndex(1);
    ok();
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(book()->isEnabled());
    add(QStringLiteral("anna"), QStringLiteral("2"), 0);
    add(QStringLiteral("Boris"), QStringLiteral("3"), 0);
    add(QStringLiteral("Anna"), QStringLiteral("-4"), 0);
    // Byte order puts capitals before small letters, so "Boris" precedes "anna", and the Cyrillic
    // name comes last although it was added first.
    EXPECT_EQ(contacts(),
              (Strings{"Anna,-4,UMC   050", "Boris,3,UMC   050", "anna,2,UMC   050", cp("Борис,123,Kyivstar   067")}));
    EXPECT_EQ(context.workspace->contacts().visibleRow(), 0);
    EXPECT_TRUE(dialogs.calls().empty());
    expectTablesCheck();
}

TEST_F(ContactDialog, ChecksNameNumberAndOperatorInThatOrder) {
    startPhoneBook();
    click("add_adr");
    activate();
    struct Case {
        const char* name;
        const char* number;
        int oper;
        const char* message;
        const char* focus;
    };
    // The first case fails all three checks, yet only the name is reported. The later ones have a
    // valid name, so the number or the operator is at fault. 9999999999 consists of digits only
    // but exceeds 2147483647, the largest signed 32-bit value.
    const Case cases[] = {
        {"", "", -1, "Введите имя", "RName"},
        {"Ann", "", 0, "Введите правильно номер", "Rphone"},
        {"Ann", "12,5", 0, "Введите правильно номер", "Rphone"},
        {"Ann", "1e5", 0, "Введите правильно номер", "Rphone"},
        {"Ann", "9999999999", 0, "Введите правильно номер", "Rphone"},
        {"Ann", "123", -1, "Выберите оператора", "Rop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        name()->setText(q(c.name));
        phone()->setText(q(c.number));
        oper()->setCurrentIndex(c.oper);
        // The answer is queued before OK is pressed, because the message appears during the click.
        dialogs.expect(Kind::Message);
        ok();
        EXPECT_EQ(dialogs.texts().back(), q(c.message));
        EXPECT_TRUE(editor()->isVisible());
        // With no focused widget the comparison gets an empty name and fails, instead of
        // dereferencing null.
        EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                  QString::fromLatin1(c.focus));
    }
    EXPECT_TRUE(contacts().empty());
    name()->setText(QStringLiteral("  ")); // blanks are a name
    phone()->setText(QStringLiteral("5"));
    oper()->setCurrentIndex(0);
    ok();
    // The two blanks pass the name check but read back as an empty name.
    EXPECT_EQ(contacts(), (Strings{",5,UMC   050"}));
}

TEST_F(ContactDialog, EditingWritesTheContactItWasOpenedForAndCanMoveIt) {
    seedContacts({{"Work", "Ann", "1", "UMC   050"}, {"Work", "Bob", "2", "gone"}, {"Family", "Dad", "3", "x"}});
    startPhoneBook();
    context.workspace->selectGroup("Work");
    context.workspace->contacts().moveToRow(1);
    click("edit_adr");
    EXPECT_EQ(editor()->windowTitle(), q("Редактирование"));
    EXPECT_EQ(name()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(phone()->text(), QStringLiteral("2"));
    EXPECT_EQ(oper()->currentIndex(), -1); // its operator is not in the list
    activate();
    // The names window or the lookup moves the current contact meanwhile, even to another group.
    context.workspace->selectGroup("Family");
    activate();
    EXPECT_EQ(group()->currentText(), QStringLiteral("Family")); // each activation takes the current group
    // The activation has just put Family here; without choosing Work again, OK would file Bob's
    // record under Family.
    group()->setCurrentIndex(group()->findText(QStringLiteral("Work")));
    name()->setText(QStringLiteral("Al"));
    oper()->setCurrentIndex(1);
    ok();
    EXPECT_EQ(currentGroup(), "Work");
    // Bob, renamed to Al, now sorts before Ann. Dad is unchanged although his group was current
    // while the dialog was open.
    EXPECT_EQ(contacts(), (Strings{"Al,2,Kyivstar   067", "Ann,1,UMC   050"}));
    // Sorting rearranges the group within its own records: the first two held Ann and Bob and now
    // hold Al and Ann, while the Family record stays third.
    EXPECT_EQ(storedContacts(), (Strings{"Work|Al|2|Kyivstar   067", "Work|Ann|1|UMC   050", "Family|Dad|3|x"}));

    // Moving a contact to another group files and sorts it there.
    context.workspace->contacts().moveToRow(1);
    click("edit_adr");
    activate();
    group()->setCurrentIndex(group()->findText(QStringLiteral("Family")));
    oper()->setCurrentIndex(0);
    ok();
    // The book follows the moved contact to its new group.
    EXPECT_EQ(currentGroup(), "Family");
    EXPECT_EQ(contacts(), (Strings{"Ann,1,UMC   050", "Dad,3,x"}));
    expectTablesCheck();
}

TEST_F(ContactDialog, EnterMovesAlongTheFieldsAndCancelStoresNothing) {
    startPhoneBook();
    click("add_adr");
    activate();
    QWindow* window = editor()->windowHandle();
    const char* order[] = {"Rphone", "Rop", "rCat", "BitBtn1"};
    for (const char* next : order) {
        // The key goes to the window rather than to a field, so it reaches whichever control has
        // the focus at each step. The walk ends on the OK button without pressing it.
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
    }
    // Gives Escape something to discard; an empty dialog would prove little.
    name()->setText(QStringLiteral("Ann"));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(book()->isEnabled());
    EXPECT_TRUE(contacts().empty());
}

} // namespace
