// The phone book built with a workspace alone: no main window, no contact dialog, no names window.
#include "gui/phonebook/phone.h"
#include "tables/Dataset.h"
#include "ui/DataBinding.h"
#include "util/Controls.h"
#include "util/LoneWindow.h"

#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

class PhoneBookAlone : public ::testing::Test {
protected:
    PhoneBookAlone() {
        Workspace& data = env.data();
        for (const char* group : {"Family", "Work"})
            testutil::LoneWindow::append(data.DBCat, {{"CAT", group}});
        testutil::LoneWindow::append(data.DBPhone,
                                     {{"CAT", "Work"}, {"NAME", "Ivan"}, {"PHONE", "111"}, {"OPER", "UMC   050"}});
        env.context.state.group = "Work";
        window = std::make_unique<TForm2>(env.context);
        QObject::connect(window.get(), &TForm2::recipientChosen,
                         [this](const std::string& oper, const std::string& phone, const std::string& name) {
                             chosen.push_back(name + "," + phone + "," + oper);
                         });
    }
    void click(const char* button) { testutil::control<QToolButton>(window.get(), button)->click(); }
    int rows(const char* grid) const {
        return testutil::control<ui::DataGrid>(window.get(), grid)->model()->rowCount();
    }

    testutil::LoneWindow env;
    std::unique_ptr<TForm2> window;
    std::vector<std::string> chosen;
};

// Shown, it reads the workspace's phone book at the group last used; the chosen contact goes out as a
// signal and the window closes, which it announces too.
TEST_F(PhoneBookAlone, ReadsTheWorkspacesTablesAndHandsBackTheChosenContact) {
    EXPECT_FALSE(env.data().phoneBookLoaded());
    window->show();
    ASSERT_TRUE(env.data().phoneBookLoaded());
    EXPECT_EQ(env.data().currentGroup(), "Work");
    EXPECT_EQ(rows("GCat"), 2);
    EXPECT_EQ(rows("GPhone"), 1);
    QSignalSpy closed(window.get(), &TForm2::closed);
    click("Sel_Adr");
    EXPECT_EQ(chosen, std::vector<std::string>{"Ivan,111,UMC   050"});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

// While no recipient is wanted (sending to many) a choice hands back nothing and the window stays.
TEST_F(PhoneBookAlone, HandsBackNothingWhileNoRecipientIsWanted) {
    window->show();
    window->setRecipientWanted(false);
    click("Sel_Adr");
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(window->isVisible());
    window->hide();
}

// A group added in the window lands in the workspace's table, sorted; without the contact dialog
// the add button opens nothing.
TEST_F(PhoneBookAlone, ChangesReachTheWorkspace) {
    window->show();
    env.dialogs.expect(Kind::Input, "Clients");
    click("Add_cat");
    const tables::Dataset& groups = env.data().groups();
    ASSERT_EQ(groups.visibleCount(), 3);
    EXPECT_EQ(groups.fieldTextAt(0, 0), "Clients");
    EXPECT_EQ(rows("GCat"), 3);
    click("add_adr");
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(env.dialogs.allAnswered());
    window->hide();
}

} // namespace
