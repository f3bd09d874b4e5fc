// The operators window built with a workspace alone: no main window, no editor.
#include "gui/operators/oper.h"
#include "tables/Dataset.h"
#include "ui/DataBinding.h"
#include "util/Controls.h"
#include "util/LoneWindow.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

class OperatorsAlone : public ::testing::Test {
protected:
    OperatorsAlone() {
        for (const char* name : {"Kyivstar", "UMC"})
            testutil::LoneWindow::append(env.data().DBOper, {{"OPER", name}, {"PRED", "050"}, {"POST", "@sms.test"}});
        env.data().readOperators();
        window = std::make_unique<TForm9>(env.context);
    }
    void open() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); }));
    }
    ui::DataGrid* grid() const { return testutil::control<ui::DataGrid>(window.get(), "GOper"); }

    testutil::LoneWindow env;
    std::unique_ptr<TForm9> window;
};

// It shows the workspace's table, changes it, and on closing hands the new list to whoever follows it.
TEST_F(OperatorsAlone, EditsTheWorkspacesTableAndClosingReadsTheListAgain) {
    open();
    EXPECT_TRUE(env.data().DBOper.isOpen());
    EXPECT_EQ(grid()->model()->rowCount(), 2);
    QSignalSpy changed(&env.data(), &Workspace::operatorsChanged);
    env.dialogs.expect(Kind::YesNo, "yes");
    testutil::control<QToolButton>(window.get(), "del")->click();
    EXPECT_EQ(grid()->model()->rowCount(), 1);
    EXPECT_EQ(env.data().operators().size(), 2u) << "the list is read again only when the window closes";
    window->close();
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(env.data().operators().size(), 1u);
    EXPECT_EQ(env.data().operators()[0].oper, "UMC");
    EXPECT_FALSE(env.data().DBOper.isOpen());
    EXPECT_TRUE(env.dialogs.allAnswered());
}

// Without its editor the add and edit buttons open nothing.
TEST_F(OperatorsAlone, WithoutTheEditorAddingAndEditingDoNothing) {
    open();
    testutil::control<QToolButton>(window.get(), "Add")->click();
    testutil::control<QToolButton>(window.get(), "edit")->click();
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(grid()->model()->rowCount(), 2);
    EXPECT_TRUE(env.dialogs.calls().empty());
}

} // namespace
