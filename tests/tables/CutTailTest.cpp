// What a cut leaves of a table (a header counting records the file never got, a record pointing at
// memo blocks that never reached the disk) is mended when the table is opened, and said once.
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/DbfFile.h"
#include "tables/MessageRecord.h"
#include "util/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tables;
using namespace tabletest;

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// mesoff.DBF: the MESSAGE pointer's place in a record.
constexpr std::size_t kMessageAt = 1 + 8 + 8 + 50 + 11 + 50;

class CutTailTest : public TableFolder {
protected:
    void queue(int count) {
        Dataset out("mesoff.DBF");
        out.open();
        for (int i = 1; i <= count; ++i)
            addRecord(out, {{"NOMB", std::to_string(i)}, {"MESSAGE", "text " + std::to_string(i)}});
        takeTableNotices();
    }
    std::string bytes(const char* file) const { return testutil::readFile(dir_ / file); }
    std::vector<std::string> messages() {
        Dataset out("mesoff.DBF");
        out.open();
        std::vector<std::string> texts;
        for (out.first(); !out.eof(); out.next())
            texts.push_back(out.fieldText("MESSAGE"));
        return texts;
    }
};

TEST_F(CutTailTest, AHeaderCountingRecordsTheFileNeverGotIsMendedToTheWholeRecordsOnce) {
    queue(3);
    const std::string good = bytes("mesoff.DBF");
    const std::size_t header = le16(good, 8), reclen = le16(good, 10);
    const struct {
        const char* what;
        std::size_t keep;    // bytes of the file left
        std::uint32_t count; // the header's count
        std::uint32_t whole; // what the table holds afterwards
    } cases[] = {
        {"the last record cut in the middle", header + 2 * reclen + 40, 3, 2},
        {"the last record and its end byte missing", header + 2 * reclen, 3, 2},
        {"a count that never reached the records", header + 3 * reclen + 1, 5, 3},
        {"a huge count", header + 3 * reclen + 1, 0x7FFFFFFF, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cut = good.substr(0, c.keep);
        for (int i = 0; i < 4; ++i)
            cut[4 + i] = static_cast<char>((c.count >> (8 * i)) & 0xFF);
        testutil::writeFile(dir_ / "mesoff.DBF", cut);

        std::vector<std::string> expected;
        for (std::uint32_t i = 1; i <= c.whole; ++i)
            expected.push_back("text " + std::to_string(i));
        EXPECT_EQ(messages(), expected);
        const std::vector<TableNotice> notices = takeTableNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].textKey, "TableMended");
        EXPECT_EQ(notices[0].textArgs,
                  (std::vector<std::string>{"\"mesoff.DBF\"", std::to_string(c.count), std::to_string(c.whole)}));
        const std::string mended = bytes("mesoff.DBF");
        EXPECT_EQ(le32(mended, 4), c.whole);
        EXPECT_EQ(mended[header + c.whole * reclen], '\x1A');
        EXPECT_EQ(dbfread(dir_.path() / "mesoff.DBF").size(), 1 + c.whole);

        // Said once: the next open finds nothing to mend, and the next record follows the whole ones.
        {
            Dataset out("mesoff.DBF");
            out.open();
            addRecord(out, {{"NOMB", "9"}, {"MESSAGE", "after"}});
            EXPECT_EQ(out.recordNumber(), static_cast<int>(c.whole + 1));
        }
        EXPECT_TRUE(takeTableNotices().empty());
        EXPECT_EQ(check(dir_.path()).exitCode, 0) << check(dir_.path()).output;
        testutil::writeFile(dir_ / "mesoff.DBF", good);
    }
}

TEST_F(CutTailTest, TheCheckToolTakesACutTailAsTheProgramWillMendItAndWritesNothing) {
    queue(2);
    const std::string good = bytes("mesoff.DBF");
    std::string cut = good.substr(0, good.size() - 50);
    testutil::writeFile(dir_ / "mesoff.DBF", cut);
    EXPECT_EQ(check(dir_.path()).exitCode, 0) << check(dir_.path()).output;
    EXPECT_EQ(bytes("mesoff.DBF"), cut);
}

TEST_F(CutTailTest, ARecordPointingPastTheMemoFileKeepsItsPlaceWithoutTheLostText) {
    queue(2); // the memo file now holds blocks 0, 1 and 2
    const std::string good = bytes("mesoff.DBF");
    const std::size_t second = le16(good, 8) + le16(good, 10);
    const struct {
        const char* block;
        bool mended;
    } cases[] = {{"         2", false}, {"         3", true}, {"    999999", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        std::string dbf = good;
        dbf.replace(second + kMessageAt, 10, c.block);
        testutil::writeFile(dir_ / "mesoff.DBF", dbf);
        const std::vector<std::string> texts = messages();
        const std::vector<TableNotice> notices = takeTableNotices();
        if (!c.mended) {
            EXPECT_EQ(texts, (std::vector<std::string>{"text 1", "text 2"}));
            EXPECT_TRUE(notices.empty());
            continue;
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"text 1", ""}));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].textKey, "MemoMended");
        EXPECT_EQ(notices[0].textArgs[0], "2");
        EXPECT_EQ(bytes("mesoff.DBF").substr(second + kMessageAt, 10), std::string(10, ' '));
        EXPECT_EQ(check(dir_.path()).exitCode, 0) << check(dir_.path()).output;
        EXPECT_TRUE((messages(), takeTableNotices().empty()));
    }
}

// A cut that kept the memo header written for a text and lost the text: the check names the header, and the
// next open sets it back to the file's end, which a record never pointed past.
TEST_F(CutTailTest, AMemoHeaderAheadOfItsLostTextIsSetBackToTheFileEndOnOpen) {
    queue(2); // the memo file holds blocks 0, 1 and 2: the next free block is 3
    std::string memo = bytes("mesoff.dbt");
    ASSERT_EQ(le32(memo, 0), 3u);
    memo[0] = 4;
    testutil::writeFile(dir_ / "mesoff.dbt", memo);
    EXPECT_THAT(check(dir_.path()).output, testing::HasSubstr("the next free block 4 lies past the end"));
    EXPECT_EQ(le32(bytes("mesoff.dbt"), 0), 4u) << "the check writes nothing";

    EXPECT_EQ(messages(), (std::vector<std::string>{"text 1", "text 2"}));
    EXPECT_EQ(le32(bytes("mesoff.dbt"), 0), 3u);
    EXPECT_EQ(check(dir_.path()).exitCode, 0) << check(dir_.path()).output;
}

} // namespace
