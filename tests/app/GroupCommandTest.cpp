// quillpost --import and --export on a folder's tables, as a user runs them.
#include "tables/Dataset.h"
#include "tables/TableTestUtil.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

namespace {

using tabletest::quote;
using tabletest::run;
using Strings = std::vector<std::string>;

// Each test gets its own temporary folder holding a full set of empty tables, and the real program
// runs there as a child process. What the program did is then judged from its exit code, its
// printed text and the files it left.
class GroupCommand : public ::testing::Test {
protected:
    GroupCommand() { tabletest::createAllTables(dir.path()); }

    // The shell changes to the folder first, so relative names such as in.txt are found there.
    // DISPLAY is removed and the settings folder lies inside the test folder, which keeps the
    // user's desktop and settings out of the run. The arguments go into the shell line as they
    // are, so a caller must quote names with blanks itself.
    tabletest::CommandResult quillpost(const std::string& args) {
        return run(std::string("cd ").append(quote(dir.path())) +
                   " && env -u DISPLAY XDG_CONFIG_HOME=" + quote(dir / "config") + " " + QP_PROGRAM + " " + args);
    }
    // dbfread gives the field description as its first line. Dropping it leaves one line per
    // record, with the fields joined by "|".
    std::vector<std::string> stored(const char* table) {
        std::vector<std::string> lines = tabletest::dbfread(dir / table);
        lines.erase(lines.begin());
        return lines;
    }

    testutil::TempDir dir;
};

TEST_F(GroupCommand, ImportCreatesTheGroupAndExportWritesItBack) {
    // The three lines differ on purpose: the first ends in a bare \n, the second has an operator
    // name with a comma in it, and the third has three empty fields yet still counts as a contact.
    testutil::writeFile(dir / "in.txt", tabletest::ansi("Anna,123,OperatorA\nБорис,-5,ОпБ, prepaid\r\n,,\r\n"));
    const auto in = quillpost("--import 'Друзья' in.txt");
    EXPECT_EQ(in.exitCode, 0) << in.output;
    // It says how many it took and which operators the operator list lacks (there are none yet).
    EXPECT_NE(in.output.find("Импортировано контактов: 3, группа \"Друзья\"."), std::string::npos) << in.output;
    // The quotes show that "ОпБ, prepaid" is one name: only the first two commas of a line
    // separate fields. The empty operator of the third line is not listed as lacking.
    EXPECT_NE(in.output.find("нет в списке операторов, и сообщения им не уйдут, пока их не добавят: \"OperatorA\", "
                             "\"ОпБ, prepaid\"\n"),
              std::string::npos)
        << in.output;
    EXPECT_EQ(stored("categ.dbf"), (Strings{"Друзья"}));
    const auto again = quillpost("--import Work in.txt");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    // Work was added second but stands first, because the group list is kept sorted.
    EXPECT_EQ(stored("categ.dbf"), (Strings{"Work", "Друзья"}));
    // The first phone record is still Anna of the first import, so the second import did not put
    // its contacts before the existing ones.
    EXPECT_EQ(stored("phone.dbf").front(), "Друзья|Anna|123|OperatorA");

    const auto out = quillpost("--export 'Друзья' out.txt");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    // The export holds the three contacts of this group and none of the three in Work. Every line
    // now ends in \r\n, also the one that came in with a bare \n.
    EXPECT_EQ(testutil::readFile(dir / "out.txt"),
              tabletest::ansi("Anna,123,OperatorA\r\nБорис,-5,ОпБ, prepaid\r\n,,\r\n"));
    EXPECT_EQ(tabletest::check(dir.path()).exitCode, 0) << tabletest::check(dir.path()).output;
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST_F(GroupCommand, FailuresExitWithOneAndSayWhy) {
    // 9999999999 has ten digits and would fit the column, which is 11 wide, but it is above
    // 2147483647, the largest signed 32-bit integer. A good line stands before it and another
    // after it.
    testutil::writeFile(dir / "in.txt", "Anna,1,A\nIvan,9999999999,A\nBoris,2,B\n");
    const auto bad = quillpost("--import G in.txt");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("'9999999999' is not a valid integer value for field 'Телефон'"), std::string::npos)
        << bad.output;
    // An import is not undone when it fails: Anna, read before the bad line, stays, and Boris,
    // after it, is never reached.
    EXPECT_EQ(stored("phone.dbf"), (Strings{"G|Anna|1|A"}));

    struct Case {
        const char* args;
        const char* says;
    };
    // The cases build on the group G with one contact left by the failed import. The export of G
    // therefore has something to write and fails on the output path alone.
    const Case cases[] = {
        {"--export Nobody out.txt", "Группа \"Nobody\" не найдена"},
        {"--import G missing.txt", "No such file or directory"},
        {"--export G /nonexistent/folder/out.txt", "No such file or directory"},
        {"--import G", "Usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = quillpost(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    {
        // The table is opened by a relative name, which needs the working folder changed. The
        // block ends both objects before the program opens the same table.
        testutil::WorkingFolder cwd(dir.path());
        tables::Dataset categ("categ.dbf");
        categ.open();
        categ.insert();
        categ.setFieldText("CAT", "Empty");
        categ.post();
    }
    const auto empty = quillpost("--export Empty out.txt");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.output.find("В группе \"Empty\" нет абонентов"), std::string::npos) << empty.output;
}

// phone.MDX of another program with a second tag NAME, and CAT's keys made 7 bytes long: the index could only
// be made anew by dropping NAME, so the command stops with the catalogue's text and the file stays as it was.
TEST_F(GroupCommand, AnIndexHoldingAnotherProgramsTagIsNeverReplaced) {
    const auto made = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                          quote(dir / "phone.dbf") + " " + quote(dir / "phone.MDX") + " 3 CAT NAME");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string mdx = testutil::readFile(dir / "phone.MDX");
    // Bytes 544 and 545 hold a block number, low byte first, and a block is 512 bytes. Bytes 3 and
    // 1, for example, give 3 + 256 = 259, so the header starts at 259 * 512 = 132608. The casts
    // keep a byte above 127 from turning negative where char is signed.
    const auto catHeader =
        std::size_t(static_cast<unsigned char>(mdx[544]) | static_cast<unsigned char>(mdx[545]) << 8);
    // Makes sure that the entry just read is the one of CAT and not of NAME, before a byte is
    // changed on the strength of it. The length 4 makes the closing zero byte part of the
    // comparison.
    ASSERT_EQ(mdx.compare(548, 4, std::string("CAT\0", 4)), 0);
    mdx[catHeader * 512 + 12] = 7;
    testutil::writeFile(dir / "phone.MDX", mdx);
    testutil::writeFile(dir / "in.txt", "Anna,1,A\n");

    const auto r = quillpost("--import G in.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Тег CAT индексного файла \"phone.MDX\" нельзя использовать, а новый файл не сохранил бы "
                            "тег NAME другой программы. Файл оставлен как был."),
              std::string::npos)
        << r.output;
    // The comparison is made inside EXPECT_TRUE, so a failure does not print the binary contents
    // of two index files.
    EXPECT_TRUE(testutil::readFile(dir / "phone.MDX") == mdx);
}

// A name is taken as the group table stores it: cut to 30 characters, without the blanks that end it. Each list
// of arguments names one group, which every import adds to and the export of each argument finds.
TEST_F(GroupCommand, GroupNamesAreComparedAsTheTableStoresThem) {
    const std::string cut = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; // 30 characters
    // In the last row 29 letters, a blank and an X make 31 characters. The cut to 30 drops the X,
    // then the blank at the end goes, and the 29 letters remain. The cut has to come before the
    // trimming for this to hold.
    const std::vector<Strings> sameGroup = {
        {"Work", "'Work '", "'Work   '"},
        {cut + "X", cut + "Y", cut},
        {"'" + cut.substr(0, 29) + " X'", "'" + cut.substr(0, 29) + " '", cut.substr(0, 29)},
    };
    testutil::writeFile(dir / "in.txt", "Anna,1,A\n");
    std::size_t contacts = 0;
    for (const Strings& names : sameGroup) {
        SCOPED_TRACE(names.front());
        const std::size_t groups = stored("categ.dbf").size();
        for (const std::string& name : names) {
            const auto r = quillpost("--import " + name + " in.txt");
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        EXPECT_EQ(stored("categ.dbf").size(), groups + 1);
        // The phone table is never emptied between rows, so its size grows to 3, 6 and 9.
        contacts += names.size();
        EXPECT_EQ(stored("phone.dbf").size(), contacts);
        // One line for each import into this group; a contact of an earlier row in the export
        // would break the comparison.
        std::string exported;
        for (std::size_t i = 0; i < names.size(); ++i)
            exported += "Anna,1,A\r\n";
        for (const std::string& name : names) {
            const auto r = quillpost("--export " + name + " out.txt");
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(testutil::readFile(dir / "out.txt"), exported);
        }
    }
    const auto blank = quillpost("--import ' ' in.txt");
    EXPECT_EQ(blank.exitCode, 1) << "a name of blanks is stored as no name";
    EXPECT_EQ(tabletest::check(dir.path()).exitCode, 0) << tabletest::check(dir.path()).output;
}

// phone.MDX with tags of another program beside CAT, each of another kind: every one lists the table after an
// import, as the independent reader sees it.
TEST_F(GroupCommand, AnImportKeepsTheTagsOfAnotherProgramTrue) {
    // The index is written by the script over a table that already has records, so the later
    // imports have to add to filled tags.
    testutil::writeFile(dir / "seed.txt", "Zoe,5,A\nAnna,7,B\n");
    ASSERT_EQ(quillpost("--import Work seed.txt").exitCode, 0);
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"NAMEDESC", "NAMEDESC=NAME DESCENDING"},
        {"NAMEONCE", "NAMEONCE=UPPER(NAME) UNIQUE"},
        {"WORKNAME", "WORKNAME=RTRIM(CAT)+NAME FOR CAT = 'Work'"},
    };
    std::string args;
    for (const auto& [name, definition] : tags)
        args += " \"" + definition + "\"";
    const auto made = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                          quote(dir / "phone.dbf") + " " + quote(dir / "phone.MDX") + " 3 CAT" + args);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string lines;
    // The 40 lines hold only 14 different names, for example "Bob0" at 0 and again at 21, so the
    // UNIQUE tag meets repeated keys. The mixed case matters for UPPER: "anna" sorts after "Bob"
    // as bytes but before it in capitals.
    for (int i = 0; i < 40; ++i)
        lines += (i % 3 ? "anna" : "Bob") + std::to_string(i % 7) + "," + std::to_string(i) + ",X\n";
    testutil::writeFile(dir / "in.txt", lines);
    // Contacts in Work meet the condition of the WORKNAME tag and those in Home do not, so both
    // outcomes are tried.
    for (const char* group : {"Work", "Home"}) {
        const auto r = quillpost(std::string("--import ") + group + " in.txt");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    for (const auto& [name, definition] : tags) {
        SCOPED_TRACE(definition);
        const auto walk = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                              quote(dir / "phone.dbf") + " " + quote(dir / "phone.MDX") + " " + name);
        EXPECT_EQ(walk.exitCode, 0) << walk.output;
    }
    EXPECT_EQ(tabletest::check(dir.path()).exitCode, 0) << tabletest::check(dir.path()).output;
}

// Each import into a new group sorts the group list: sorts by several processes at once take turns, so
// that every import succeeds and every group is listed once, in order.
TEST_F(GroupCommand, ImportsIntoNewGroupsAtOnceAllSucceed) {
    testutil::writeFile(dir / "in.txt", "Anna,1,A\n");
    // Thirty copies run in the background, each with its own output file. A plain wait returns 0
    // whatever the jobs returned, so a copy that fails leaves its mark in failures.txt instead.
    std::string script = "cd " + quote(dir.path()) +
                         " && for i in $(seq 10 39); do (env -u DISPLAY XDG_CONFIG_HOME=" + quote(dir / "config") +
                         " " + QP_PROGRAM +
                         " --import G$i in.txt > out$i.txt 2>&1 || echo failed >> failures.txt) & done; wait";
    EXPECT_EQ(run(script).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "failures.txt")) << testutil::readFile(dir / "out10.txt");
    Strings groups;
    // All numbers have two digits, so the order of the numbers is also the order of the names as
    // text.
    for (int i = 10; i <= 39; ++i)
        groups.push_back("G" + std::to_string(i));
    EXPECT_EQ(stored("categ.dbf"), groups);
    // One contact from each of the thirty processes: no append overwrote another.
    EXPECT_EQ(stored("phone.dbf").size(), 30u);
    EXPECT_EQ(tabletest::check(dir.path()).exitCode, 0) << tabletest::check(dir.path()).output;
}

} // namespace
