// The catch-all around event handlers, and the scripted dialogs the window tests answer with.
#include "ui/Guard.h"
#include "util/ScriptedDialogs.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

TEST(Guard, AnUnexpectedErrorIsShownWithItsOwnTextAndTheProgramGoesOn) {
    ui::ScriptedDialogs dialogs;
    dialogs.expect(Kind::Error);
    bool after = false;
    ui::guarded(dialogs, nullptr, [] { throw std::runtime_error("Cannot open \"phone.dbf\": permission denied"); });
    ui::guarded(dialogs, nullptr, [&after] { after = true; });
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Cannot open \"phone.dbf\": permission denied");
    EXPECT_TRUE(after);
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

TEST(ScriptedDialogsTest, ReportsCallsItDidNotExpect) {
    ui::ScriptedDialogs dialogs;
    dialogs.expect(Kind::Input, "200");
    dialogs.expect(Kind::Input, {}, true);
    EXPECT_EQ(dialogs.input(nullptr, "t", "p", "160"), "200");
    EXPECT_EQ(dialogs.input(nullptr, "t", "p", "70"), "70"); // Cancel returns the default
    EXPECT_FALSE(dialogs.askYesNo(nullptr, "delete?"));
    EXPECT_EQ(dialogs.unexpected().size(), 1);
}

} // namespace
