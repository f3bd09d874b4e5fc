// Queueing one message for every name chosen in the names window.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Strings = std::vector<std::string>;

// Each test begins with the main window shown, a sender chosen and sending to many switched on,
// which also opens the names window. The two Ivans differ in number and operator, so a queued
// record tells which contact it was made from.
class SendToMany : public PhoneBookFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        seedGroups({"Work"});
        seedContacts({{"Work", "Ann", "111", "UMC   050"},
                      {"Work", "Ivan", "222", "UMC   050"},
                      {"Work", "Ivan", "333", "Other   099"},
                      {"Work", "Zoe", "444", "UMC   050"}});
        startPhoneBook();
        context.form1->show();
        control<QComboBox>(context.form1, "email")->addItem(QStringLiteral("me@mail.test"));
        control<QComboBox>(context.form1, "email")->setCurrentIndex(0);
        control<QToolButton>(context.form1, "btnmulti")->click();
    }
    QListWidget* box() const { return control<QListWidget>(context.form7, "box"); }
    void select(std::initializer_list<int> rows) const {
        // Selections add up only because sending to many puts the list in extended selection; in
        // single selection each row would replace the one before.
        for (int row : rows)
            box()->item(row)->setSelected(true);
    }
    void queue(const QString& text) const {
        control<QPlainTextEdit>(context.form1, "BodyMessage")->setPlainText(text);
        control<QToolButton>(context.form1, "BtnOut")->click();
    }
    // NAME|NOMB|OPER|MESSAGE of every outbox record.
    Strings outbox() const {
        Strings out;
        tables::Dataset& table = context.workspace->DSOut;
        // Fields are looked up by name, so the result does not depend on the column order of the
        // table.
        for (int row = 0; row < table.visibleCount(); ++row)
            out.push_back(table.fieldTextAt(row, table.fieldIndex("NAME")) + "|" +
                          table.fieldTextAt(row, table.fieldIndex("NOMB")) + "|" +
                          table.fieldTextAt(row, table.fieldIndex("OPER")) + "|" +
                          table.fieldTextAt(row, table.fieldIndex("MESSAGE")));
        return out;
    }
};

TEST_F(SendToMany, OneRecordPerChosenNameWithTheFirstContactsData) {
    EXPECT_FALSE(control<QLineEdit>(context.form1, "Nomber")->isEnabled());
    EXPECT_EQ(control<QComboBox>(context.form1, "Operator")->currentIndex(), -1);
    // The list is sorted by name: row 0 is Ann, 1 and 2 are the Ivans, 3 is Zoe. A chosen row
    // counts as a name, so both Ivans give a record with 222, and 333 is not used.
    select({1, 2, 3}); // both Ivans and Zoe
    queue(QStringLiteral("hi all"));
    EXPECT_EQ(outbox(),
              (Strings{"Ivan|222|UMC   050|hi all", "Ivan|222|UMC   050|hi all", "Zoe|444|UMC   050|hi all"}));
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_TRUE(control<QPlainTextEdit>(context.form1, "BodyMessage")->toPlainText().isEmpty());
    // Looking up the recipients leaves the phone book on its first contact.
    EXPECT_EQ(context.workspace->contacts().visibleRow(), 0);
}

TEST_F(SendToMany, ANameNoContactBearsAnyMoreIsSkippedAndNamedOnce) {
    select({0, 3});
    // Row 3 of the contacts is the same Zoe as row 3 of the names window, as both show the one
    // group in the same order.
    context.workspace->contacts().moveToRow(3);
    context.workspace->contacts().deleteRecord(); // Zoe goes; the names window has not been refreshed
    dialogs.expect(Kind::Message);
    queue(QStringLiteral("x"));
    // The missing name does not hold up the rest: Ann is queued all the same.
    EXPECT_EQ(outbox(), (Strings{"Ann|111|UMC   050|x"}));
    // This has to be an ASSERT, since back() below needs at least one recorded text.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.texts().back().endsWith(QStringLiteral(" Zoe"))) << dialogs.texts().back().toStdString();
}

} // namespace
