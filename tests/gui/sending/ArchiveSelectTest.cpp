// Taking a message back from the archive into the composer.
#include "gui/sending/ArchiveFixture.h"

#include "text/Codepage.h"
#include "ui/DataBinding.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace {

class Select : public ArchiveFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        addOperator("Kyivstar", "067", "@sms.ks.test");
        ArchiveFixture::SetUp();
        email()->addItem("first@mail.test");
        email()->addItem("second@mail.test");
        email()->setCurrentIndex(0);
    }
    QComboBox* email() const { return mainControl<QComboBox>("email"); }
    QComboBox* operatorBox() const { return mainControl<QComboBox>("Operator"); }
    QString body() const { return mainControl<QPlainTextEdit>("BodyMessage")->toPlainText(); }
    QString number() const { return mainControl<QLineEdit>("Nomber")->text(); }
    QString name() const { return mainControl<QLineEdit>("HelpName")->text(); }
    // A plain click comes first, as in a real double click, so the row is current when the double
    // click arrives. The cell's rectangle is in viewport coordinates, hence the viewport as
    // target; the row has to be scrolled into view.
    void doubleClickRow(int row) {
        auto* grid = control<ui::DataGrid>("DBGrid1");
        const QRect cell = grid->visualRect(grid->model()->index(row, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

TEST_F(Select, ASentMessageFillsTheComposerAndClosesTheWindow) {
    struct Case {
        const char* what;
        std::string oper, from;
        const char* expectedOperator; // UMC was selected before
        int expectedSender;
    };
    // Each case changes one thing. A listed sender gives its index, 1, and an unlisted one gives
    // the first address, 0. An unlisted operator is not replaced by the first in the list: the one
    // already selected stays.
    const Case cases[] = {
        {"known operator and sender", "Kyivstar   067", "second@mail.test", "Kyivstar   067", 1},
        {"sender no longer listed", "Kyivstar   067", "gone@mail.test", "Kyivstar   067", 0},
        {"operator no longer listed", "Gone   099", "second@mail.test", "UMC   050", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one program, so the table is emptied between them. The loop counts on
        // each deletion leaving the cursor on a remaining record, or at the end once none is left.
        sent().first();
        while (!sent().eof())
            sent().deleteRecord();
        // This record takes row 0, so the double click on row 1 has to pick the message under the
        // mouse and not simply the first one.
        add(sent(), message("Older"));
        add(sent(), message("Ирина", "671234567", "привет", c.oper, c.from));
        // Operator, sender and text are put back to known values, otherwise the result of the
        // previous case could satisfy the checks of this one.
        operatorBox()->setCurrentIndex(operatorBox()->findText("UMC   050"));
        email()->setCurrentIndex(0);
        mainControl<QPlainTextEdit>("BodyMessage")->setPlainText("draft");

        openArchive();
        doubleClickRow(1);
        EXPECT_FALSE(archive()->isVisible());
        EXPECT_EQ(number(), "671234567");
        EXPECT_EQ(name(), QString::fromUtf8("Ирина"));
        EXPECT_EQ(body(), QString::fromUtf8("привет"));
        EXPECT_EQ(operatorBox()->currentText(), c.expectedOperator);
        EXPECT_EQ(email()->currentIndex(), c.expectedSender);
    }
}

TEST_F(Select, SendingToManyIsLeftBeforeTheRecipientIsFilledIn) {
    add(sent(), message("Anna", "5551234", "hi", "UMC   050"));
    auto* multi = mainControl<QToolButton>("btnmulti");
    multi->setChecked(true);
    int clicks = 0;
    // setChecked() does not emit clicked, so the count stays 0 until the message is taken. A count
    // of 1 then shows that the mode was left through a click, which also runs whatever is
    // connected to that signal, and not by merely clearing the check mark.
    QObject::connect(multi, &QToolButton::clicked, [&clicks] { ++clicks; });
    openArchive();
    control<QToolButton>("sel_mes")->click();
    EXPECT_FALSE(multi->isChecked());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(number(), "5551234");
    EXPECT_EQ(name(), "Anna");
}

TEST_F(Select, ALongMessageSwitchesSplittingOnAndAShortOneLeavesTheChoice) {
    auto* razb = mainControl<QRadioButton>("razb");
    auto* block = mainControl<QRadioButton>("block");
    // 160 Latin characters, less one, less the 15 of the sender: room for 144.
    add(sent(), message("Short", "5551234", std::string(144, 's'), "UMC   050", "first@mail.test"));
    add(sent(), message("Long", "5551234", std::string(145, 'l'), "UMC   050", "first@mail.test"));

    block->setChecked(true);
    openArchive();
    // The window opens on the newest record, the long one; the short one has to be chosen by hand.
    sent().first();
    control<QToolButton>("sel_mes")->click();
    EXPECT_TRUE(block->isChecked());
    EXPECT_EQ(body().size(), 144);

    openArchive(); // on the newest, the long one
    control<QToolButton>("sel_mes")->click();
    EXPECT_TRUE(razb->isChecked());
    EXPECT_EQ(body().size(), 145); // not cut to one SMS
}

// With both tables empty the window opens on the sent view, where taking a message is allowed.
// Every composer field is filled beforehand and the sender moved to index 1, so each check sees a
// real change: the texts become empty and the sender returns to index 0.
TEST_F(Select, AnEmptySentViewEmptiesTheComposer) {
    mainControl<QLineEdit>("Nomber")->setText("5550000");
    mainControl<QLineEdit>("HelpName")->setText("Someone");
    mainControl<QPlainTextEdit>("BodyMessage")->setPlainText("draft");
    email()->setCurrentIndex(1);
    openArchive();
    control<QToolButton>("sel_mes")->click();
    EXPECT_FALSE(archive()->isVisible());
    EXPECT_EQ(number(), "");
    EXPECT_EQ(name(), "");
    EXPECT_EQ(body(), "");
    EXPECT_EQ(email()->currentIndex(), 0);

    // With no sender address at all, none is selected.
    email()->clear();
    openArchive();
    control<QToolButton>("sel_mes")->click();
    EXPECT_EQ(email()->currentIndex(), -1);
}

// One waiting message is enough for the window to open on the outbox. The record's number and
// sender differ from those in the composer, so the unchanged 5550000 and index 0 show that nothing
// but the text was copied.
TEST_F(Select, InTheOutboxViewOnlyTheTextIsCopiedAndTheWindowStays) {
    add(out(), message("Anna", "5551234", "waiting text", "UMC   050", "second@mail.test"));
    mainControl<QLineEdit>("Nomber")->setText("5550000");
    openArchive();
    doubleClickRow(0);
    EXPECT_TRUE(archive()->isVisible());
    EXPECT_EQ(body(), "waiting text");
    EXPECT_EQ(number(), "5550000");
    EXPECT_EQ(email()->currentIndex(), 0);
}

} // namespace
