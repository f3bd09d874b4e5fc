// The archive window on real tables: which view it opens on, deleting, closing, and the
// text of a waiting message edited in the memo.
#include "gui/sending/ArchiveFixture.h"

#include "rules/StringCatalogue.h"
#include "text/Codepage.h"
#include "ui/DataBinding.h"
#include "ui/Text.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Question texts are compared with the program's own catalogue instead of literals, so rewording
// an entry there does not break the tests. The unsent count is a label of the main window, not of
// the archive.
class Archive : public ArchiveFixture {
protected:
    QString text(const char* key) const { return ui::toQString(context.catalogue()->text(key)); }
    QLabel* unsent() const { return mainControl<QLabel>("CaptMes"); }
};

TEST_F(Archive, OpensOnTheSentArchiveAtItsNewestWhenNothingWaitsAndOnTheOutboxOtherwise) {
    add(sent(), message("Anna"));
    add(sent(), message("Boris"));
    openArchive();
    EXPECT_EQ(control<QComboBox>("mes")->currentIndex(), 1);
    EXPECT_EQ(archive()->CurrentArchiveTable(), &sent());
    // Row 1 is the second of two records, the one added last.
    EXPECT_EQ(gridRow(), 1);
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "Boris");
    EXPECT_TRUE(control<QToolButton>("sel_mes")->isEnabled());
    EXPECT_FALSE(control<QToolButton>("sent_mes")->isEnabled());
    EXPECT_TRUE(control<ui::DataMemo>("DBMemo1")->isReadOnly());

    // The view is chosen at each opening. These two records arrive while the sent view is shown,
    // so the window is closed and opened again before the outbox is expected.
    add(out(), message("Vera", "671234567", "first waiting"));
    add(out(), message("Gleb"));
    control<QToolButton>("btn_exit")->click();
    EXPECT_FALSE(archive()->isVisible());
    // The unsent count under the message opens it as the button does.
    unsent()->show();
    QTest::mouseClick(unsent(), Qt::LeftButton);
    EXPECT_TRUE(archive()->isVisible());
    EXPECT_EQ(control<QComboBox>("mes")->currentIndex(), 0);
    EXPECT_EQ(archive()->CurrentArchiveTable(), &out());
    EXPECT_EQ(gridRow(), 0);
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "Vera");
    EXPECT_EQ(control<QLabel>("DBText2")->text(), "671234567");
    EXPECT_EQ(control<QLabel>("DBText3")->text(), "UMC   050");
    EXPECT_EQ(control<ui::DataMemo>("DBMemo1")->toPlainText(), "first waiting");
    EXPECT_FALSE(control<QToolButton>("sel_mes")->isEnabled());
    EXPECT_TRUE(control<QToolButton>("sent_mes")->isEnabled());
    EXPECT_FALSE(control<ui::DataMemo>("DBMemo1")->isReadOnly());

    // The six columns show the record's fields; the text is only in the memo.
    const QStringList row = {column(0)[0], column(1)[0], column(2)[0], column(3)[0], column(4)[0], column(5)[0]};
    // One value is taken from each column of the first row. The date 2026, 12, 21 of the record is
    // shown day first, as 21.12.2026.
    EXPECT_EQ(row, QStringList({"21.12.2026", "10:00:00", "Vera", "671234567", "UMC   050", "me@mail.test"}));
    EXPECT_EQ(control<ui::DataGrid>("DBGrid1")->model()->columnCount(), 6);

    // The view switch by hand: the sent archive again, on its newest record.
    control<QComboBox>("mes")->setCurrentIndex(1);
    EXPECT_EQ(archive()->CurrentArchiveTable(), &sent());
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "Boris");
}

TEST_F(Archive, DeletingOneWaitingMessageAsksThenLeavesTheCursorWhereTheUnsentCountLeftIt) {
    // Four records keep the possible cursor positions apart. After Boris is deleted, a cursor that
    // only moved to the next record would show Vera in row 1, while the walk to the end leaves it
    // on Gleb in row 2.
    for (const char* name : {"Anna", "Boris", "Vera", "Gleb"})
        add(out(), message(name));
    openArchive();
    out().moveToRow(1);

    // Answers are queued before the click because the question is asked during it. "no" must leave
    // all four records.
    dialogs.expect(Kind::YesNo, "no");
    control<QToolButton>("del_mes")->click();
    EXPECT_EQ(out().visibleCount(), 4);

    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("del_mes")->click();
    EXPECT_EQ(dialogs.calls().back().text, text("StrDelRecord"));
    EXPECT_THAT(namesInFile("mesoff.DBF"), ElementsAre("Anna", "Vera", "Gleb"));
    // The count walks the outbox to its end, so the last waiting message is current.
    EXPECT_EQ(gridRow(), 2);
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "Gleb");
    EXPECT_EQ(unsent()->text(), QString::fromUtf8("Неотправленные сообщения (3 шт.)"));
    EXPECT_FALSE(unsent()->isHidden());
}

TEST_F(Archive, DeletingTheLastWaitingMessageHidesTheUnsentCount) {
    add(out(), message("Anna"));
    openArchive();
    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("del_mes")->click();
    EXPECT_TRUE(out().isEmpty());
    EXPECT_TRUE(unsent()->isHidden());

    // Nothing left: no question, nothing deleted.
    control<QToolButton>("del_mes")->click();
    EXPECT_TRUE(dialogs.allAnswered());
}

TEST_F(Archive, DeleteAllEmptiesTheShownTableAfterItsQuestion) {
    for (const char* name : {"Anna", "Boris", "Vera"})
        add(sent(), message(name));
    // This waiting message makes the window open on the outbox, hence the switch to the sent view
    // by hand. It also shows that emptying one table leaves the other alone, and it gives the
    // unsent count something to report.
    add(out(), message("Waiting"));
    openArchive();
    control<QComboBox>("mes")->setCurrentIndex(1);

    dialogs.expect(Kind::YesNo, "no");
    control<QToolButton>("DelAll_Mes")->click();
    EXPECT_EQ(sent().visibleCount(), 3);

    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("DelAll_Mes")->click();
    EXPECT_EQ(dialogs.calls().back().text, text("DelAll"));
    EXPECT_TRUE(namesInFile("sent.DBF").empty());
    EXPECT_EQ(column(2), QStringList());
    EXPECT_THAT(namesInFile("mesoff.DBF"), ElementsAre("Waiting"));
    EXPECT_EQ(unsent()->text(), QString::fromUtf8("Неотправленные сообщения (1 шт.)"));

    // An empty table: no question; the unsent count is still refreshed.
    unsent()->hide();
    control<QToolButton>("DelAll_Mes")->click();
    EXPECT_FALSE(unsent()->isHidden());
}

TEST_F(Archive, CtrlDeleteInTheGridAsksAndLeavesTheUnsentCountAlone) {
    add(out(), message("Anna"));
    add(out(), message("Boris"));
    openArchive();
    auto* grid = control<ui::DataGrid>("DBGrid1");
    // The marker text would be overwritten by any recount. It survives the key, whereas deleting
    // by the button rewrites the label.
    unsent()->setText("as before");

    dialogs.expect(Kind::YesNo, "no");
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(out().visibleCount(), 2);

    dialogs.expect(Kind::YesNo, "yes");
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    // The cursor was never moved from the first record, so Anna is the one deleted.
    EXPECT_THAT(namesInFile("mesoff.DBF"), ElementsAre("Boris"));
    EXPECT_EQ(unsent()->text(), "as before");
}

TEST_F(Archive, CloseButtonPutsTheOutboxOnItsFirstRecordAndEscapeLeavesItWhereItWas) {
    for (const char* name : {"Anna", "Boris", "Vera"})
        add(out(), message(name));
    openArchive();
    // The last row is chosen so that the two ways of closing give different results: 0 after the
    // button and 2 after Escape.
    out().moveToRow(2);
    control<QToolButton>("btn_exit")->click();
    EXPECT_FALSE(archive()->isVisible());
    EXPECT_EQ(out().visibleRow(), 0);

    openArchive();
    // The close button has just put the cursor on row 0, so it is moved again before Escape is
    // tried.
    out().moveToRow(2);
    QTest::keyClick(control<ui::DataGrid>("DBGrid1"), Qt::Key_Escape);
    EXPECT_FALSE(archive()->isVisible());
    EXPECT_EQ(out().visibleRow(), 2);
}

// The edit is never saved explicitly. Both ways of leaving the record, closing by the button and
// moving to another row, have to store it.
TEST_F(Archive, AWaitingMessageEditedInTheMemoIsStoredWhenTheCursorMoves) {
    add(out(), message("Anna", "5551234", "old text"));
    add(out(), message("Boris"));
    openArchive();
    auto* memo = control<ui::DataMemo>("DBMemo1");
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, " and more");
    // The cursor is already on the first record, yet closing must still write the pending text.
    control<QToolButton>("btn_exit")->click();

    EXPECT_FALSE(out().isEditing());
    // The bars on both sides make the match cover the whole field, so extra or missing characters
    // at either end fail.
    EXPECT_THAT(dbfreadRows("mesoff.DBF")[0], HasSubstr("|old text and more|"));
    // A move to another row writes too.
    openArchive();
    memo->setFocus();
    // The memo's cursor is at the start after reopening and Ctrl+End is not pressed this time, so
    // "new " lands in front of the stored text.
    QTest::keyClicks(memo, "new ");
    out().moveToRow(1);
    EXPECT_THAT(dbfreadRows("mesoff.DBF")[0], HasSubstr("|new old text and more|"));
}

// Escape goes back to the text the memo had when it last got the focus, which need not be the
// stored text. Here "kept" grows to "kept typed", the focus leaves and returns, " discarded" is
// added, and Escape brings back "kept typed".
TEST_F(Archive, EscapeInTheMemoDiscardsWhatWasTypedSinceItGotTheFocus) {
    add(out(), message("Anna", "5551234", "kept"));
    openArchive();
    auto* memo = control<ui::DataMemo>("DBMemo1");
    memo->setFocus();
    // The focus has to have really arrived before typing, because that moment fixes the text
    // Escape returns to.
    ASSERT_TRUE(QTest::qWaitFor([memo] { return memo->hasFocus(); }));
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, " typed");
    control<ui::DataGrid>("DBGrid1")->setFocus(); // the edit is still pending
    memo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([memo] { return memo->hasFocus(); }));
    QTest::keyClicks(memo, " discarded");
    QTest::keyClick(memo, Qt::Key_Escape);

    EXPECT_FALSE(archive()->isVisible());
    EXPECT_EQ(memo->toPlainText(), "kept typed");
    // The text kept by Escape may still be a pending edit; moving the cursor stores it before the
    // file is read.
    out().first();
    EXPECT_THAT(dbfreadRows("mesoff.DBF")[0], HasSubstr("|kept typed|"));

    // Typing in a fresh focus, then Escape: the stored text is untouched.
    openArchive();
    memo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([memo] { return memo->hasFocus(); }));
    QTest::keyClicks(memo, "xyz");
    QTest::keyClick(memo, Qt::Key_Escape);
    // When the only typing is what Escape discards, the whole edit is cancelled: the table leaves
    // the editing state and no unsaved change is left behind.
    EXPECT_FALSE(out().isEditing());
    EXPECT_EQ(memo->toPlainText(), "kept typed");
}

} // namespace
