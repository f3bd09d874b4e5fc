// The catch-all around event handlers, and the scripted dialogs the window tests answer with.
#include "ui/Guard.h"
#include "rules/StringCatalogue.h"
#include "tables/TableError.h"
#include "util/ScriptedDialogs.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

TEST(Guard, AnUnexpectedErrorIsShownWithItsOwnTextAndTheProgramGoesOn) {
    ui::ScriptedDialogs dialogs;
    dialogs.expect(Kind::Error);
    bool after = false;
    ui::guarded(dialogs, nullptr, nullptr,
                [] { throw std::runtime_error("Cannot open \"phone.dbf\": permission denied"); });
    ui::guarded(dialogs, nullptr, nullptr, [&after] { after = true; });
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Cannot open \"phone.dbf\": permission denied");
    EXPECT_TRUE(after);
    EXPECT_TRUE(dialogs.unexpected().isEmpty());
}

// A table failure the user meets in shared use reads as the catalogue has it, in the
// interface's language; one the catalogue has no text for keeps its own.
TEST(Guard, ATableFailureIsToldInTheCatalogueText) {
    StringCatalogue catalogue;
    ASSERT_TRUE(catalogue.set("RecordLocked", "Record %1 of %2 is held"));
    const struct {
        tables::TableError error;
        QString shown;
    } cases[] = {
        {tables::TableError("locked", "RecordLocked", {"3", "\"phone.dbf\""}), "Record 3 of \"phone.dbf\" is held"},
        {tables::TableError("no such text", "NoSuchKey", {}), "no such text"},
        {tables::TableError("plain"), "plain"},
    };
    for (const auto& c : cases) {
        ui::ScriptedDialogs dialogs;
        dialogs.expect(Kind::Error);
        ui::guarded(dialogs, nullptr, &catalogue, [&] { throw c.error; });
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].text, c.shown);
    }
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
