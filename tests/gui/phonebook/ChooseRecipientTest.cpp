// Choosing a contact of the phone book as the recipient of the message being composed.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "ui/PageControl.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// Seeds a phone book whose two contacts differ in one way, one operator being in the composer's
// list and the other not, then picks a contact by double click or through Sel_Adr. SetUp leaves a
// known message text and operator in the composer, so each test can tell what the pick replaced
// from what it left alone. The visible page and the btnmulti state are set before the pick,
// because the outcome depends on them.
class ChooseRecipient : public PhoneBookFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        addOperator("Kyivstar", "067", "@sms.ks.test");
        seedGroups({"Work"});
        // Ann's operator text equals the list entry for Kyivstar, while Bob's matches no entry.
        seedContacts({{"Work", "Ann", "5551234", "Kyivstar   067"}, {"Work", "Bob", "777", "Gone   000"}});
        startPhoneBook();
        context.form1->show();
        body()->setPlainText(QStringLiteral("hello"));
        // Index 0 is UMC, so Ann's pick must change the selection, and Bob's must leave it visibly
        // unchanged.
        oper()->setCurrentIndex(0);
    }
    QWidget* main() const { return context.form1; }
    QLineEdit* number() const { return control<QLineEdit>(main(), "Nomber"); }
    QLineEdit* name() const { return control<QLineEdit>(main(), "HelpName"); }
    QComboBox* oper() const { return control<QComboBox>(main(), "Operator"); }
    QPlainTextEdit* body() const { return control<QPlainTextEdit>(main(), "BodyMessage"); }
    ui::PageControl* pages() const { return control<ui::PageControl>(main(), "PageControl1"); }
};

TEST_F(ChooseRecipient, DoubleClickFillsTheComposerAndClosesThePhoneBook) {
    pages()->setCurrentPage(control<QWidget>(main(), "TabSheet1"));
    auto* grid = control<QTableView>(book(), "GPhone");
    const QRect cell = grid->visualRect(grid->model()->index(0, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(number()->text(), QStringLiteral("5551234"));
    EXPECT_EQ(name()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(oper()->currentText(), QStringLiteral("Kyivstar   067"));
    EXPECT_FALSE(book()->isVisible());
    main()->activateWindow();
    // Window activation is asynchronous and no widget has the focus before it, hence the wait of
    // up to two seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == body(); }, 2000));
    EXPECT_TRUE(control<QToolButton>(main(), "BtnOut")->isEnabled()); // the counters ran again
}

TEST_F(ChooseRecipient, AnUnknownOperatorKeepsTheSelectionAndAnotherPageKeepsTheFocus) {
    pages()->setCurrentPage(control<QWidget>(main(), "TabSheet2"));
    context.workspace->contacts().moveToRow(1);
    click("Sel_Adr");
    EXPECT_EQ(number()->text(), QStringLiteral("777"));
    EXPECT_EQ(name()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(oper()->currentText(), QStringLiteral("UMC   050"));
    main()->activateWindow();
    // Without this wait the focus widget could still be null, and the inequality below would hold
    // without proving anything.
    EXPECT_TRUE(QTest::qWaitFor([this] { return main()->isActiveWindow(); }, 2000));
    EXPECT_NE(QApplication::focusWidget(), body());
    EXPECT_FALSE(book()->isVisible());
}

TEST_F(ChooseRecipient, NothingHappensWhileSendingToMany) {
    control<QToolButton>(main(), "btnmulti")->setChecked(true);
    // The "1" is a marker: had the pick gone through, a contact's number would have replaced it.
    number()->setText(QStringLiteral("1"));
    click("Sel_Adr");
    EXPECT_EQ(number()->text(), QStringLiteral("1"));
    EXPECT_TRUE(book()->isVisible());
}

TEST_F(ChooseRecipient, ThePhoneBookButtonsShowOrRaiseIt) {
    // Hiding the book before each click ensures that the button, not the earlier start, made it
    // visible.
    book()->hide();
    control<QToolButton>(main(), "btnphone1")->click();
    EXPECT_TRUE(book()->isVisible());
    book()->hide();
    control<QToolButton>(main(), "BtnPhone")->click();
    EXPECT_TRUE(book()->isVisible());
}

} // namespace
