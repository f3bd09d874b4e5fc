// The bytes other dBase programs depend on, read from the files themselves: a round trip through our own reader
// would share a slip of our writer.
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "util/FixedWallClock.h"
#include "util/TempDir.h"

#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tables;
using namespace tabletest;
using ::testing::HasSubstr;

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void setLe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// mesoff.DBF: DATE 8, TIME 8, NAME 50, NOMB 11, OPER 50, MESSAGE 10, FROM 60, after the deletion flag.
constexpr std::size_t kNombAt = 1 + 8 + 8 + 50;
constexpr std::size_t kMessageAt = kNombAt + 11 + 50;

class FileBytesTest : public TableFolder {
protected:
    void queue(const std::string& nomb, const std::string& message) {
        Dataset out("mesoff.DBF");
        out.open();
        addRecord(out, {{"NOMB", nomb}, {"MESSAGE", message}});
    }
    std::string bytes(const char* file) const { return testutil::readFile(dir_ / file); }
};

TEST_F(FileBytesTest, AnAppendedTableIsItsHeaderItsRecordsAndOneEndByte) {
    queue("42", "first");
    queue("-7", "second");
    const std::string dbf = bytes("mesoff.DBF");
    const std::size_t header = le16(dbf, 8), length = le16(dbf, 10);
    EXPECT_EQ(le32(dbf, 4), 2u);
    EXPECT_EQ(dbf.size(), header + 2 * length + 1);
    EXPECT_EQ(dbf.back(), '\x1A');
    // Numbers stand right-aligned in their field.
    EXPECT_EQ(dbf.substr(header + kNombAt, 11), "         42");
    EXPECT_EQ(dbf.substr(header + length + kNombAt, 11), "         -7");
}

TEST_F(FileBytesTest, AnEditSetsTheHeaderDateToToday) {
    const std::time_t now = 1798286400; // noon UTC on 26 December 2026: that day from UTC-12 to UTC+11
    const testutil::FixedWallClock clock(now);
    queue("1", "m");
    std::string dbf = bytes("mesoff.DBF");
    dbf[1] = 99, dbf[2] = 1, dbf[3] = 2; // 2 January 1999
    testutil::writeFile(dir_ / "mesoff.DBF", dbf);
    Dataset out("mesoff.DBF");
    out.open();
    out.first();
    out.edit();
    out.setFieldText("NOMB", "2");
    out.post();
    std::tm today{};
    localtime_r(&now, &today);
    dbf = bytes("mesoff.DBF");
    EXPECT_EQ(static_cast<unsigned char>(dbf[1]), today.tm_year);
    EXPECT_EQ(static_cast<unsigned char>(dbf[2]), today.tm_mon + 1);
    EXPECT_EQ(static_cast<unsigned char>(dbf[3]), today.tm_mday);
    EXPECT_EQ(today.tm_year, 126);
    EXPECT_EQ(today.tm_mday, 26);
}

// quillpost-init makes dBase III memo files: 512-byte blocks, the next free block in the header, each text ended
// by two 1A bytes.
TEST_F(FileBytesTest, ADbase3MemoGoesPastEveryBlockTheFileHolds) {
    // The header says block 2 is next, but a writer that was killed left blocks 2 and 3 in the file.
    std::string dbt(4 * 512, '\0');
    setLe32(dbt, 0, 2);
    dbt[16] = 3;
    std::fill(dbt.begin() + 512, dbt.begin() + 1024, 'a');
    dbt[512 + 1] = '\x1A', dbt[512 + 2] = '\x1A';
    std::fill(dbt.begin() + 1024, dbt.end(), 'x');
    testutil::writeFile(dir_ / "mesoff.dbt", dbt);
    Dataset out("mesoff.DBF");
    out.open();
    addRecord(out, {{"NOMB", "1"}, {"MESSAGE", "new text"}});
    const std::string after = bytes("mesoff.dbt");
    const std::string dbf = bytes("mesoff.DBF");
    // The file ends inside a text without its end mark: it gets one in block 4, so that whatever
    // might point at it does not run on into the new text.
    EXPECT_EQ(dbf.substr(le16(dbf, 8) + kMessageAt, 10), "         5");
    EXPECT_TRUE(after.substr(512, 3 * 512) == dbt.substr(512)) << "blocks 1 to 3 are untouched";
    EXPECT_EQ(after.substr(4 * 512, 3), std::string("\x1A\x1A\0", 3));
    EXPECT_EQ(after.substr(5 * 512, 10), "new text\x1A\x1A");
    EXPECT_EQ(le32(after, 0), 6u);
    EXPECT_EQ(after.size(), 6u * 512);
}

} // namespace
