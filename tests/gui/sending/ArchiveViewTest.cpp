// The archive grid's own order and the search box: what is shown changes, the files and the
// cursor's order do not.
#include "gui/sending/ArchiveFixture.h"

#include "gui/sending/ArchiveView.h"

#include "ui/DataBinding.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;

class ArchiveView : public ArchiveFixture {
protected:
    void clickTitle(int column) {
        QHeaderView* titles = control<ui::DataGrid>("DBGrid1")->horizontalHeader();
        const QPoint at(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                        titles->height() / 2);
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, at);
    }
    void find(const QString& text) { control<QLineEdit>("Find")->setText(text); }
    static tables::MessageRecord on(tables::MessageRecord r, int day, int month, int year) {
        r.date = tables::Date{year, month, day};
        return r;
    }
};

TEST_F(ArchiveView, ATitleClickSortsTheGridUpThenDownThenBackToTheTableOrder) {
    add(out(), on(message("boris", "10"), 5, 1, 2027));
    add(out(), on(message("Ёлка", "9"), 21, 12, 2026));
    add(out(), on(message("Anna", "100"), 1, 2, 2026));
    add(out(), on(message("анна", "9"), 21, 12, 2026));
    openArchive();
    out().moveToRow(1);

    clickTitle(2);
    EXPECT_EQ(column(2), QStringList({"Anna", "boris", QString::fromUtf8("анна"), QString::fromUtf8("Ёлка")}));
    EXPECT_EQ(control<QLabel>("DBText1")->text(), QString::fromUtf8("Ёлка")); // the cursor stays on its record
    EXPECT_EQ(gridRow(), 3);
    clickTitle(2);
    EXPECT_EQ(column(2), QStringList({QString::fromUtf8("Ёлка"), QString::fromUtf8("анна"), "boris", "Anna"}));
    clickTitle(2);
    EXPECT_EQ(column(2), QStringList({"boris", QString::fromUtf8("Ёлка"), "Anna", QString::fromUtf8("анна")}));

    // Numbers by value and days by date; equal keys keep the table's order.
    clickTitle(3);
    EXPECT_EQ(column(3), QStringList({"9", "9", "10", "100"}));
    EXPECT_EQ(column(2)[0], QString::fromUtf8("Ёлка"));
    clickTitle(0);
    EXPECT_EQ(column(0), QStringList({"01.02.2026", "21.12.2026", "21.12.2026", "05.01.2027"}));

    // The files and the cursor's own order are untouched.
    EXPECT_THAT(namesInFile("mesoff.DBF"), ElementsAre("boris", "Ёлка", "Anna", "анна"));
    out().first();
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "boris");
    EXPECT_EQ(gridRow(), 3);
}

TEST_F(ArchiveView, TheSearchBoxNarrowsToNameNumberOrTextWithoutRegardToCase) {
    add(sent(), message("Anna", "5551234", "see you at noon"));
    add(sent(), message("Борис", "671112233", "Привет из Киева"));
    add(sent(), message("Vera", "5559999", "ANNA's birthday"));
    openArchive();

    const struct {
        const char* needle;
        QStringList names;
    } cases[] = {
        {"anna", {"Anna", "Vera"}},
        {"555", {"Anna", "Vera"}},
        {"ПРИВЕТ", {QString::fromUtf8("Борис")}},
        {"борис", {QString::fromUtf8("Борис")}},
        {"noon", {"Anna"}},
        {"nobody", {}},
        {"", {"Anna", QString::fromUtf8("Борис"), "Vera"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        find(QString::fromUtf8(c.needle));
        EXPECT_EQ(column(2), c.names);
    }

    // Narrowing keeps the order chosen by a title, and a new message shows when it matches.
    clickTitle(2);
    find("a");
    EXPECT_EQ(column(2), QStringList({"Anna", "Vera"}));
    add(sent(), message("Adam", "5550000", "new"));
    EXPECT_EQ(column(2), QStringList({"Adam", "Anna", "Vera"}));
}

TEST_F(ArchiveView, TheButtonsActOnlyOnAMessageTheGridShows) {
    add(out(), message("Anna"));
    add(out(), message("Boris"));
    openArchive();

    find("bor");
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "Boris"); // the cursor went to what is shown
    EXPECT_EQ(gridRow(), 0);

    find("nobody");
    control<QToolButton>("del_mes")->click(); // no question, nothing deleted
    EXPECT_EQ(out().visibleCount(), 2);

    find("");
    dialogs.expect(ui::ScriptedDialogs::Kind::YesNo, "yes");
    control<QToolButton>("del_mes")->click();
    EXPECT_THAT(namesInFile("mesoff.DBF"), ElementsAre("Anna"));
}

// Messages queued while the window is hidden are sorted and narrowed in only when it is shown
// again; a button used meanwhile still acts only on a message the grid would show.
TEST_F(ArchiveView, AHiddenWindowCatchesUpWhenShown) {
    add(out(), message("boris"));
    add(out(), message("Anna"));
    openArchive();
    clickTitle(2);
    find("a");
    EXPECT_EQ(column(2), QStringList({"Anna"}));
    archive()->hide();
    add(out(), message("Alla"));
    add(out(), message("Vera"));
    EXPECT_EQ(control<ui::DataGrid>("DBGrid1")->model()->rowCount(), 0); // nothing arranged while hidden
    out().first();                                                       // boris, which the search hides
    control<QToolButton>("del_mes")->click();                            // no question, nothing deleted
    EXPECT_EQ(out().visibleCount(), 4);
    archive()->show();
    EXPECT_EQ(column(2), QStringList({"Alla", "Anna", "Vera"}));
}

// A large archive: a keystroke shows what it found among the texts read in its time, the rest
// follows in the pauses, and the cursor then goes to a message found.
TEST_F(ArchiveView, ASearchOfALargeArchiveFinishesAfterTheKeystroke) {
    for (int i = 0; i < 300; ++i)
        add(sent(), message("n" + std::to_string(i), "5551234", i == 100 || i == 250 ? "a rare word" : "hello"));
    openArchive();
    sent().first();
    auto* view = qobject_cast<::ArchiveView*>(control<ui::DataGrid>("DBGrid1")->model());
    ASSERT_NE(view, nullptr);
    view->setKeystrokeReadTime(0);
    // The view switched there and back: its texts are to be read again, and no pause came yet.
    control<QComboBox>("mes")->setCurrentIndex(0);
    control<QComboBox>("mes")->setCurrentIndex(1);

    find("rare");
    EXPECT_TRUE(view->searching());
    EXPECT_EQ(column(2), QStringList()); // neither match is among the first rows read
    QTRY_COMPARE_WITH_TIMEOUT(column(2), QStringList({"n100", "n250"}), 5000);
    EXPECT_FALSE(view->searching());
    EXPECT_EQ(control<QLabel>("DBText1")->text(), "n100");
    EXPECT_EQ(gridRow(), 0);

    find("word"); // every text is at hand now
    EXPECT_FALSE(view->searching());
    EXPECT_EQ(column(2), QStringList({"n100", "n250"}));
}

} // namespace
