// Records appended in a batch go into every tag of phone.MDX in one change along the new keys' paths. The trees
// are written by an independent writer (write_mdx.py) with three keys a block, so a few thousand records give
// trees of several levels, and read back by an independent reader (mdx_walk.py).

#include "TableTestUtil.h"

#include <cstdio>

using namespace tabletest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string name(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Name %04d", n);
    return buf;
}

class BatchAppend : public TableFolder {
protected:
    std::filesystem::path mdx() const { return dir_.path() / "phone.MDX"; }

    // count contacts in the groups, spread so that runs of equal keys cross blocks in every tag, then the index
    // as another program writes it, with the tags given.
    void makeBook(int count, const std::vector<std::string>& groups, const std::string& tags) {
        {
            tables::Dataset phone("phone.dbf", phoneOptions());
            phone.open();
            Rows rows;
            for (int i = 0; i < count; ++i)
                rows.push_back({groups[std::size_t(i) % groups.size()], name(i * 37 % count),
                                std::to_string(i % 50 - 25), "UMC   050"});
            phone.appendRecords(rows);
            for (const std::uint32_t recno : {7u, 800u, 1500u}) {
                phone.setRecordNumber(recno);
                phone.deleteRecord();
            }
        }
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " 3 " + tags);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // The independent reader's faults for one tag; empty when the tag lists the table exactly.
    std::string walk(const std::string& tag) const {
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " " + tag);
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400);
    }
};

// New keys before, between, equal to and after those of the tree, in each kind of tag kept up to date: the
// table's own, another program's over a name, a number, a descending name and a unique name, which lists a
// name only when no earlier record holds it.
TEST_F(BatchAppend, ABatchIntoDeepTreesReadsBackInEveryTag) {
    const std::vector<std::string> tags = {"CAT", "NAME", "PHONE", "BACKWARD", "NAMEONCE"};
    ASSERT_NO_FATAL_FAILURE(makeBook(3000, {"Bravo", "Delta", "Foxtrot"},
                                     "CAT NAME PHONE 'BACKWARD=NAME DESCENDING' 'NAMEONCE=NAME UNIQUE'"));
    for (const std::string& tag : tags)
        ASSERT_EQ(walk(tag), "") << tag;

    tables::Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    const std::vector<std::string> groups = {"Alpha", "Charlie", "Delta", "Zulu"};
    Rows batch;
    for (int i = 0; i < 700; ++i) // names of earlier records, new ones between them and repeats within the batch
        batch.push_back({groups[std::size_t(i) % groups.size()], i % 3 == 0 ? name(i * 11 % 3000) : name(i % 350) + "x",
                         std::to_string(i % 70 - 35), ""});
    phone.appendRecords(batch);
    phone.appendRecords({{"Delta", "Name 0001", "-25", ""}, {"", "", "", ""}, {"Zulu", "Aaron", "99", ""}});
    phone.close();
    for (const std::string& tag : tags)
        EXPECT_EQ(walk(tag), "") << tag;
    const auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A batch that lands in one place of the tree leaves the rest of it as it was: of the blocks the file held
// before, only those on the batch's path change (freed once fresh ones replace them).
TEST_F(BatchAppend, ABatchChangesOnlyTheBlocksOnItsPath) {
    ASSERT_NO_FATAL_FAILURE(makeBook(3000, {"Mike"}, "CAT"));
    const std::string before = testutil::readFile(mdx());
    {
        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        Rows batch;
        for (int i = 0; i < 300; ++i)
            batch.push_back({"Zulu", name(i), "1", ""});
        phone.appendRecords(batch);
    }
    EXPECT_EQ(walk("CAT"), "");
    const std::string after = testutil::readFile(mdx());
    ASSERT_GE(after.size(), before.size());
    int changed = 0, pages = 0;
    for (std::size_t at = 0; at < before.size(); at += 512, ++pages)
        changed += before.compare(at, 512, after, at, 512) != 0;
    // Three keys a block over 3000 entries make a tree eight levels deep, two pages a block.
    EXPECT_LE(changed, 2 + 2 * 10) << "of " << pages << " pages";
}

} // namespace
