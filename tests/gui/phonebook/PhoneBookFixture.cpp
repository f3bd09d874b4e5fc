/*
 * Puts records into the phone book tables, starts the program on them and reads the result back in
 * two ways. One way goes through the workspace's open datasets and gives what the program
 * currently shows; the other has the files read by a separate reader and gives what was really
 * stored. Seeding comes before the start, and the workspace readers need a started program.
 */
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "tables/Dataset.h"
#include "tables/TableTestUtil.h"

#include <QTest>
#include <QToolButton>

void PhoneBookFixture::seedGroups(const std::vector<std::string>& names) {
    tables::Dataset categ("categ.dbf");
    categ.open();
    for (const std::string& name : names) {
        categ.insert();
        categ.setFieldText("CAT", name);
        categ.post();
    }
}

// Records are appended in list order, so the first contact becomes record 1. Text is written as
// given: names outside ASCII must already be in code page 1251, as cp() returns them.
void PhoneBookFixture::seedContacts(const std::vector<Contact>& list) {
    // Opened together with its index, which expectTablesCheck() later compares too.
    tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
    phone.open();
    for (const Contact& c : list) {
        phone.insert();
        phone.setFieldText("CAT", c.cat);
        phone.setFieldText("NAME", c.name);
        phone.setFieldText("PHONE", c.phone);
        phone.setFieldText("OPER", c.oper);
        phone.post();
    }
}

void PhoneBookFixture::startPhoneBook() {
    // A failed start returns here, before the window is touched.
    ASSERT_TRUE(start());
    book()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(book()));
}

TForm2* PhoneBookFixture::book() const {
    return context.form2;
}

TForm3* PhoneBookFixture::editor() const {
    return context.form3;
}

void PhoneBookFixture::click(const char* button) const {
    // control() has already reported a missing button as a failure; the test for null only
    // prevents a crash.
    if (auto* b = control<QToolButton>(book(), button))
        b->click();
}

std::vector<std::string> PhoneBookFixture::groups() const {
    std::vector<std::string> out;
    for (int row = 0; row < context.workspace->groups().visibleCount(); ++row)
        out.push_back(context.workspace->groups().fieldTextAt(row, 0));
    return out;
}

std::vector<std::string> PhoneBookFixture::contacts() const {
    std::vector<std::string> out;
    const tables::Dataset& phone = context.workspace->contacts();
    // Column 0 is the group, the same for all rows of this view, so it is left out.
    for (int row = 0; row < phone.visibleCount(); ++row)
        out.push_back(phone.fieldTextAt(row, 1) + "," + phone.fieldTextAt(row, 2) + "," + phone.fieldTextAt(row, 3));
    return out;
}

std::string PhoneBookFixture::currentGroup() const {
    return context.workspace->currentGroup();
}

namespace {

std::vector<std::string> recordsOf(const std::filesystem::path& table) {
    std::vector<std::string> lines = tabletest::dbfread(table);
    // The reader's output is UTF-8 and is turned into 1251, so that it compares with strings made
    // by cp().
    for (std::string& line : lines)
        line = codepage::utf8ToCp1251(line);
    // The first line is no record. The check is needed because erasing from an empty vector is
    // undefined.
    if (!lines.empty())
        lines.erase(lines.begin());
    return lines;
}

} // namespace

std::vector<std::string> PhoneBookFixture::storedContacts() const {
    return recordsOf(folder / "phone.dbf");
}

std::vector<std::string> PhoneBookFixture::storedGroups() const {
    return recordsOf(folder / "categ.dbf");
}

void PhoneBookFixture::expectTablesCheck() const {
    const auto result = tabletest::check(folder.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
