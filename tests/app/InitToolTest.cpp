/*
 * Runs the tool that creates the tables on temporary folders and judges the result from outside,
 * with the checker and dbfread, and from inside, through Dataset. The tool comes first in each
 * test, since the later steps open, change or damage the files it made. Tests that open tables by
 * relative name switch the working folder for as long as they need it. The last test turns the
 * question round and damages files, to show that the checker does notice.
 */
#include "TableTestUtil.h"

#include "settings/AddressRules.h"
#include "tables/Dataset.h"
#include "tables/OperatorDirectory.h"
#include "util/TempDir.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

using namespace tables;
using namespace tabletest;
using ::testing::HasSubstr;

namespace {

std::string tool(const std::string& args) {
    return std::string(QP_INIT_TOOL) + " " + args;
}

TEST(InitTool, CreatesTheFiveTablesAndRefusesToOverwrite) {
    testutil::TempDir dir;
    ASSERT_EQ(run(tool(quote(dir.path()))).exitCode, 0);
    for (const char* f :
         {"operator.DBF", "categ.dbf", "phone.dbf", "phone.MDX", "mesoff.DBF", "mesoff.dbt", "sent.DBF", "sent.dbt"})
        EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    EXPECT_EQ(check(dir.path()).exitCode, 0);
    // The first line describes each field as name, type and width.
    EXPECT_EQ(dbfread(dir / "phone.dbf")[0], "CAT:C:30 NAME:C:50 PHONE:N:11 OPER:C:30");
    EXPECT_EQ(dbfread(dir / "sent.DBF")[0], "DATE:D:8 TIME:C:8 NAME:C:50 NOMB:N:11 OPER:C:50 MESSAGE:M:10 FROM:C:60");
    EXPECT_EQ(dbfread(dir / "operator.DBF", "cp866")[0], "OPER:C:50 PRED:C:10 POST:C:30");

    const std::string before = testutil::readFile(dir / "categ.dbf");
    // Leaves the tool something it could create, while the rename leaves an existing table under
    // other letter case. It has to notice CATEG.DBF before it writes the first file.
    std::filesystem::remove(dir / "sent.dbt");
    std::filesystem::rename(dir / "categ.dbf", dir / "CATEG.DBF");
    const auto again = run(tool(quote(dir.path())));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.output, HasSubstr("CATEG.DBF"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sent.dbt")) << "nothing is created beside existing tables";
    EXPECT_EQ(testutil::readFile(dir / "CATEG.DBF"), before);
    // A missing folder argument gives 2, apart from the 1 of a refusal.
    EXPECT_EQ(run(tool("")).exitCode, 2);
}

// The sample list is a start to edit: each entry its own key and gateway, none of them real, its
// names in Latin letters that read the same whatever the interface language.
TEST(InitTool, SampleOperatorsAreDistinctAndUseReservedExampleDomains) {
    testutil::TempDir dir;
    ASSERT_EQ(run(tool("--sample-operators " + quote(dir.path()))).exitCode, 0);
    Dataset oper((dir / "operator.DBF").string(), DatasetOptions{true, "", ""});
    oper.open();
    const OperatorList list = LoadOperatorList(oper);
    ASSERT_GE(list.size(), 2u);
    // An operator's key is its name, three blanks and its code.
    EXPECT_NE(FindOperator(list, "UMC (example)   050"), nullptr);
    const auto reserved = [](const std::string& domain) {
        // The dot in front of the name matters: "sms.example.com" passes, while "myexample.com"
        // does not.
        for (const std::string name : {"example", "example.com", "example.net", "example.org"})
            if (domain == name || (domain.size() > name.size() && domain.ends_with("." + name)))
                return true;
        return false;
    };
    std::set<std::string> keys, gateways;
    for (const auto& e : list) {
        SCOPED_TRACE(utf8(e.oper));
        EXPECT_TRUE(keys.insert(OperatorKey(e)).second) << "repeated key";
        EXPECT_TRUE(std::all_of(e.oper.begin(), e.oper.end(), [](unsigned char c) { return c < 0x80; }))
            << "a name in one language";
        EXPECT_TRUE(gateways.insert(e.pred + e.post).second) << "repeated code and domain";
        // Stops the test here because substr(1) below throws on an empty string.
        ASSERT_TRUE(e.post.starts_with("@"));
        EXPECT_TRUE(settings::CheckDomain(e.post.substr(1))) << "the editor could not save it again";
        EXPECT_TRUE(reserved(e.post.substr(1))) << e.post;
    }
}

// After each kind of change to each table the files stay sound for the checker and for dbfread.
TEST(InitTool, CheckAcceptsTheTablesAfterEveryKindOfChange) {
    testutil::TempDir dir;
    ASSERT_EQ(run(tool(quote(dir.path()))).exitCode, 0);
    testutil::WorkingFolder folder(dir.path());
    struct Table {
        const char* file;
        DatasetOptions options;
        std::vector<std::pair<std::string, std::string>> values;
        const char* editField;
    };
    // The edited fields are those with a second file behind them where there is one: CAT of
    // phone.dbf is the index key, so its entry has to move, and MESSAGE lives in the memo file. In
    // sent.DBF a text of 1000 characters is replaced by one of 15.
    const std::vector<Table> tablesToChange = {
        {"operator.DBF", {true, "", ""}, {{"OPER", ansi("Оператор")}, {"PRED", "050"}, {"POST", "@a.example"}}, "OPER"},
        {"categ.dbf", {}, {{"CAT", ansi("Група")}}, "CAT"},
        {"phone.dbf", {false, "phone.MDX", "CAT"}, {{"CAT", "B"}, {"NAME", "n"}, {"PHONE", "5"}}, "CAT"},
        {"mesoff.DBF", {}, {{"DATE", "20261222"}, {"NOMB", "1"}, {"MESSAGE", "m"}}, "MESSAGE"},
        {"sent.DBF", {}, {{"NOMB", "2"}, {"MESSAGE", std::string(1000, 's')}}, "MESSAGE"},
    };
    for (const auto& t : tablesToChange) {
        Dataset table(t.file, t.options);
        table.open();
        // Called three times while the table is still open, so the files must be sound on disk
        // after each change and not only after close().
        const auto expectSound = [&](const char* step) {
            const auto r = check(dir.path());
            EXPECT_EQ(r.exitCode, 0) << t.file << " after " << step << ": " << r.output;
            const auto rows = dbfread(dir / t.file, t.options.oemText ? "cp866" : "cp1251");
            // A failure of dbfread comes back as text in the first line; rfind with position 0
            // looks for it at the start only.
            EXPECT_EQ(rows[0].rfind("dbfread failed", 0), std::string::npos) << rows[0];
        };
        for (int i = 0; i < 3; ++i) {
            table.insert();
            for (const auto& [field, text] : t.values)
                table.setFieldText(field, text);
            table.post();
        }
        expectSound("insert");
        table.first();
        table.edit();
        table.setFieldText(t.editField, "A changed value");
        table.post();
        expectSound("edit");
        table.last();
        table.deleteRecord();
        expectSound("delete");
        table.close();
        expectSound("close");
    }
}

TEST(InitTool, CheckReportsFaults) {
    testutil::TempDir dir;
    ASSERT_EQ(run(tool(quote(dir.path()))).exitCode, 0);
    {
        testutil::WorkingFolder folder(dir.path());
        Dataset phone("phone.dbf", DatasetOptions{false, "phone.MDX", "CAT"});
        phone.open();
        for (int i = 0; i < 50; ++i) {
            phone.insert();
            // Fifty records share the four keys 0 to 3, so the index holds many equal keys.
            phone.setFieldText("CAT", std::to_string(i % 4));
            phone.post();
        }
    }
    std::string dbf = testutil::readFile(dir / "phone.dbf");
    // The header takes 32 bytes, four field descriptions of 32 and one closing byte. A record is 1
    // + 30 + 50 + 11 + 30 = 122 bytes, so the second starts at 283.
    const std::size_t record2 = 32 + 4 * 32 + 1 + 122;
    // Skips the deletion mark, CAT and NAME to reach PHONE at 364. The new text is exactly 11
    // characters long, so nothing after it moves.
    dbf.replace(record2 + 1 + 30 + 50, 11, "      12x34");
    testutil::writeFile(dir / "phone.dbf", dbf);
    const auto r = check(dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.output, HasSubstr("record 2"));
    std::filesystem::remove(dir / "sent.dbt");
    EXPECT_THAT(check(dir.path()).output, HasSubstr("sent.dbt"));
}

} // namespace
