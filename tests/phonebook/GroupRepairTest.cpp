// Groups given back to contacts that a crashed rename left outside the group list.
#include "phonebook/GroupRepair.h"

#include "tables/TableTestUtil.h"

#include <gtest/gtest.h>

namespace {

class GroupRepair : public tabletest::TableFolder {};

TEST_F(GroupRepair, ContactsUnderAnUnlistedNameGetTheirGroupBackInOrder) {
    tables::Dataset groups("categ.dbf");
    tables::Dataset contacts("phone.dbf", phoneOptions());
    groups.open();
    contacts.open();
    addContact(contacts, "Friends", "Zed");
    EXPECT_EQ(phonebook::restoreMissingGroups(groups, contacts), 0); // a list made afresh stays empty
    addRecord(groups, {{"CAT", "Friends"}});
    addContact(contacts, "Friends", "Anna");
    addContact(contacts, "Pals", "Boris"); // moved, but the group was not renamed yet
    addContact(contacts, "Pals", "Clara");
    addContact(contacts, "Family", "Dan");
    addContact(contacts, "", "Eve"); // no group at all: left alone

    EXPECT_EQ(phonebook::restoreMissingGroups(groups, contacts), 2);
    EXPECT_EQ(column(groups, "CAT"), (std::vector<std::string>{"Family", "Friends", "Pals"}));
    EXPECT_EQ(phonebook::restoreMissingGroups(groups, contacts), 0);
    const auto check = tabletest::check(dir_.path());
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

} // namespace
