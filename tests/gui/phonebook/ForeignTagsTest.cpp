// phone.MDX with tags of another dBase program beside CAT, one of each kind kept up to date, and the phone book
// window's writes on it: a contact added (which sorts the group), one edited, one deleted, the group renamed.
// The file is written by an independent writer and every tag read back by an independent reader.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "tables/TableTestUtil.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using tabletest::quote;
using tabletest::run;

// The tag's name, then its definition as write_mdx.py takes it.
const std::pair<const char*, const char*> kTags[] = {
    {"NAME", "NAME"},
    {"NAMEDESC", "NAMEDESC=NAME DESCENDING"},
    {"PHONEONCE", "PHONEONCE=PHONE UNIQUE"},
    {"UPNAME", "UPNAME=UPPER(TRIM(NAME))+STR(PHONE,5)"},
    {"WORKONLY", "WORKONLY=LEFT(NAME,3) FOR CAT = \"Work\""},
};

class ForeignTags : public PhoneBookFixture {
protected:
    void SetUp() override { addOperator("UMC", "050", "@sms.umc.test"); }

    void activate() const {
        for (QWidget* w : {static_cast<QWidget*>(context.form1), static_cast<QWidget*>(editor())}) {
            w->show();
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitFor([w] { return w->isActiveWindow(); }, 2000));
        }
    }
    void fillDialog(const char* name, const char* phone) const {
        activate();
        control<QLineEdit>(editor(), "RName")->setText(QString::fromUtf8(name));
        control<QLineEdit>(editor(), "Rphone")->setText(QString::fromUtf8(phone));
        control<QComboBox>(editor(), "Rop")->setCurrentIndex(0);
        control<QPushButton>(editor(), "BitBtn1")->click();
    }
    std::string walk(const std::string& tag) const {
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                           quote(folder / "phone.dbf") + " " + quote(folder / "phone.MDX") + " " + tag);
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400);
    }
};

TEST_F(ForeignTags, TheWindowsWritesKeepEveryTagOfAnotherProgramTrue) {
    seedGroups({"Family", "Work"});
    std::vector<Contact> seed;
    for (int i = 0; i < 14; ++i)
        seed.push_back({i % 2 ? "Work" : "Family", "Name " + std::to_string(i % 5), std::to_string(i % 4), "x"});
    seedContacts(seed);
    std::string definitions;
    for (const auto& [name, definition] : kTags)
        definitions += std::string(" '") + definition + "'";
    const auto made = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                          quote(folder / "phone.dbf") + " " + quote(folder / "phone.MDX") + " 3 CAT" + definitions);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    startPhoneBook();
    context.workspace->selectGroup("Work");
    click("add_adr");
    fillDialog("Aaron", "3"); // files the contact and sorts the group
    context.workspace->contacts().moveToRow(2);
    click("edit_adr");
    fillDialog("Zed", "77");
    dialogs.expect(Kind::OkCancel, "ok");
    context.workspace->contacts().moveToRow(1);
    QTest::keyClick(control<QTableView>(book(), "GPhone"), Qt::Key_Delete, Qt::ControlModifier);
    dialogs.expect(Kind::Input, "Office");
    click("Rename_cat");
    EXPECT_EQ(groups(), (std::vector<std::string>{"Family", "Office"}));
    EXPECT_TRUE(dialogs.allAnswered());
    stop();

    EXPECT_EQ(walk("CAT"), "");
    for (const auto& [name, definition] : kTags) {
        SCOPED_TRACE(definition);
        EXPECT_EQ(walk(name), "");
    }
    expectTablesCheck();
}

} // namespace
