// The names side window beside the main window: its lists, a click on a name, its size and place.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/phone.h"
#include "tables/Schemas.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

namespace fs = std::filesystem;

namespace {

using Kind = ui::ScriptedDialogs::Kind;

// SetUp only writes the tables and leaves the start to each test, so a test can look at the window
// before the phone book is read, or replace a table first. Work holds two contacts with the same
// name and different numbers, to show which of them a name leads to.
class NamesWindow : public PhoneBookFixture {
protected:
    void SetUp() override {
        addOperator("UMC", "050", "@sms.umc.test");
        seedGroups({"Family", "Work"});
        seedContacts({{"Work", "Ivan", "111", "UMC   050"},
                      {"Work", "Ivan", "222", "UMC   050"},
                      {"Family", "Mum", "333", "Gone"}});
    }
    TForm7* names() const { return context.form7; }
    QComboBox* cat() const { return control<QComboBox>(names(), "cat"); }
    QListWidget* box() const { return control<QListWidget>(names(), "box"); }
    // Row order is kept and equal names are not merged, so two Ivans come out as two entries.
    QStringList shownNames() const {
        QStringList out;
        for (int i = 0; i < box()->count(); ++i)
            out << box()->item(i)->text();
        return out;
    }
    void clickName(int row) const {
        // The rectangle is in viewport coordinates, so the click must go to the viewport and not
        // to the list itself. The row has to exist and be on screen.
        const QRect r = box()->visualItemRect(box()->item(row));
        QTest::mouseClick(box()->viewport(), Qt::LeftButton, {}, r.center());
    }
    QToolButton* mainButton(const char* name) const { return control<QToolButton>(context.form1, name); }
};

TEST_F(NamesWindow, ShowsTheCurrentGroupAndChoosingAGroupChangesThePhoneBooks) {
    startPhoneBook();
    EXPECT_EQ(box()->count(), 0); // nothing is read while the window is hidden
    mainButton("btnaddr")->click();
    EXPECT_EQ(cat()->currentText(), QStringLiteral("Family"));
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Mum")});
    cat()->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the test emits it by hand.
    emit cat()->activated(1);
    EXPECT_EQ(currentGroup(), "Work");
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Ivan"), QStringLiteral("Ivan")}));
}

// Shown before anything read the phone book, the window has it read and lists each group once.
TEST_F(NamesWindow, ShownFirstItReadsThePhoneBook) {
    // Plain start() is used because startPhoneBook() would show the phone book window, and the
    // tables would be read before the names window asks for them.
    ASSERT_TRUE(start());
    ASSERT_FALSE(context.workspace->phoneBookLoaded());
    mainButton("btnaddr")->click();
    EXPECT_TRUE(context.workspace->phoneBookLoaded());
    // A second reading that added to the list instead of replacing it would give 4 here.
    EXPECT_EQ(cat()->count(), 2);
    EXPECT_EQ(cat()->currentText(), QStringLiteral("Family"));
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Mum")});
}

TEST_F(NamesWindow, AClickOnANameFillsTheFirstContactsData) {
    startPhoneBook();
    context.workspace->selectGroup("Work");
    names()->FormCreate();
    mainButton("btnaddr")->click();
    // Row 1 is the second Ivan, whose number is 222. The click passes on only the name, and the
    // first contact bearing it, 111, is the one filled in.
    clickName(1);
    EXPECT_EQ(control<QLineEdit>(context.form1, "Nomber")->text(), QStringLiteral("111"));
    EXPECT_EQ(control<QComboBox>(context.form1, "Operator")->currentText(), QStringLiteral("UMC   050"));

    // A name whose contact was deleted since the last refresh does nothing.
    control<QLineEdit>(context.form1, "Nomber")->clear();
    // Each deletion asks for itself, so each click needs its own answer queued. After two of them
    // Work is empty, while the names window still lists both Ivans and row 0 can be clicked.
    dialogs.expect(Kind::YesNo, "yes");
    click("del_adr");
    dialogs.expect(Kind::YesNo, "yes");
    click("del_adr");
    clickName(0);
    EXPECT_TRUE(control<QLineEdit>(context.form1, "Nomber")->text().isEmpty());
}

TEST_F(NamesWindow, WidthStaysWithinItsBoundsAndTheHeightFollowsTheMainWindow) {
    startPhoneBook();
    context.form1->show();
    mainButton("btnaddr")->click();
    ASSERT_TRUE(names()->isVisible());
    struct Case {
        int asked, width;
    };
    // 30 is raised to 50, 400 is cut to 300, and 120 lies between and is kept. Both lists stay 8
    // narrower than the window, so 50 gives 42. The height of 100 is overridden each time by that
    // of the main window.
    for (const Case c : {Case{30, 50}, Case{400, 300}, Case{120, 120}}) {
        SCOPED_TRACE(c.asked);
        names()->resize(c.asked, 100);
        EXPECT_EQ(names()->width(), c.width);
        EXPECT_EQ(cat()->width(), c.width - 8);
        EXPECT_EQ(box()->width(), c.width - 8);
        EXPECT_EQ(names()->frameGeometry().height(), context.form1->frameGeometry().height());
    }
    // A refresh, as when the phone book closes, gives back the width read at start-up.
    names()->resize(250, 100);
    book()->close();
    EXPECT_EQ(names()->width(), 169);
}

TEST_F(NamesWindow, StaysBesideTheMainWindow) {
    startPhoneBook();
    QWidget* main = context.form1;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    mainButton("btnaddr")->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(names()));
    auto beside = [&] {
        // Left plus width is used because QRect::right() is one less than that: a frame at 100
        // with width 400 ends at 499, and its neighbour starts at 500.
        return names()->frameGeometry().topLeft() ==
               QPoint(main->frameGeometry().left() + main->frameGeometry().width(), main->frameGeometry().top());
    };
    // The window system may apply a move later, so the position is polled, and the lambda reads
    // both frames afresh each time.
    EXPECT_TRUE(QTest::qWaitFor(beside, 1000));
    names()->move(10, 10); // dragged away
    EXPECT_TRUE(QTest::qWaitFor(beside, 1000));
    main->move(main->x() + 40, main->y() + 30);
    EXPECT_TRUE(QTest::qWaitFor(beside, 1000));
}

TEST_F(NamesWindow, ClosingItReleasesItsButtonButNotSendingToMany) {
    startPhoneBook();
    context.form1->show();
    // Sending to many opens the names window by itself and holds the names button down with it.
    mainButton("btnmulti")->click();
    EXPECT_TRUE(mainButton("btnaddr")->isChecked());
    EXPECT_TRUE(names()->isVisible());
    EXPECT_EQ(box()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(control<QLineEdit>(context.form1, "Nomber")->isEnabled());
    names()->close();
    EXPECT_FALSE(mainButton("btnaddr")->isChecked());
    EXPECT_TRUE(mainButton("btnmulti")->isChecked());

    // Releasing the names button while sending to many ends it.
    mainButton("btnaddr")->click();
    // The first click shows the window again with the mode still on; this second one releases the
    // button, and with it the mode.
    mainButton("btnaddr")->click();
    EXPECT_FALSE(mainButton("btnmulti")->isChecked());
    EXPECT_EQ(box()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(control<QLineEdit>(context.form1, "Nomber")->isEnabled());
}

TEST_F(NamesWindow, GroupAndWidthComeBackAtTheNextStart) {
    startPhoneBook();
    context.form1->show();
    mainButton("btnaddr")->click();
    cat()->setCurrentIndex(1);
    emit cat()->activated(1);
    names()->resize(200, 100);
    stop();
    // The getters read the window pointers from the context on each call, so the checks below look
    // at the windows of the second run.
    startPhoneBook();
    EXPECT_EQ(currentGroup(), "Work");
    EXPECT_EQ(names()->width(), 200);
    EXPECT_TRUE(mainButton("btnaddr")->isChecked());
    context.form1->show();
    EXPECT_TRUE(QTest::qWaitFor([this] { return names()->isVisible(); }, 1000));
}

TEST_F(NamesWindow, WithoutGroupsEverythingIsEmpty) {
    // The seeded group table is replaced by an empty one before the program starts. The contacts
    // stay in their own table, yet none is listed, as there is no group to show them under.
    fs::remove(folder / "categ.dbf");
    tables::createTable(folder.path(), tables::categorySchema());
    startPhoneBook();
    mainButton("btnaddr")->click();
    EXPECT_EQ(cat()->count(), 0);
    // -1 is Qt's index for no current entry.
    EXPECT_EQ(cat()->currentIndex(), -1);
    EXPECT_EQ(box()->count(), 0);
}

} // namespace
