// Another program's unique tag in phone.MDX, flagged the way its writer flags it: in the key-format byte of the
// tag header (dBase, CodeBase) or only in byte 23 of it (Xbase64). Written by the independent index writer
// (write_mdx.py) and read back by the independent reader (mdx_walk.py), which take either flag.
#include "TableTestUtil.h"

#include <cstring>

using namespace tabletest;

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::size_t le16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | std::size_t(static_cast<unsigned char>(b[at + 1])) << 8;
}

// Byte offset of the named tag's header block.
std::size_t tagHeaderAt(const std::string& mdx, const std::string& tag) {
    for (int slot = 0; slot < 47; ++slot) {
        const std::size_t at = 544 + std::size_t(slot) * 32;
        if (mdx.compare(at + 4, tag.size() + 1, std::string(tag.c_str(), tag.size() + 1)) == 0)
            return std::size_t(le32(mdx, at)) * 512;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

class UniqueTag : public TableFolder {
protected:
    std::string walk(const std::string& tag) const {
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                           quote(dir_ / "phone.dbf") + " " + quote(dir_ / "phone.MDX") + " " + tag);
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400);
    }
};

// A tag that no longer agrees with the table is rebuilt at open and then kept up to date; a unique one lists the
// first record of each name and no other, however its writer flagged it.
TEST_F(UniqueTag, ARebuildKeepsOneRecordAKeyWhicheverByteFlagsIt) {
    const struct {
        const char* name;
        unsigned char keyFormat, byte23;
    } cases[] = {{"key format 0x50", 0x50, 0x00}, {"byte 23 alone", 0x10, 0x01}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {"phone.dbf", "phone.MDX"})
            std::filesystem::remove(dir_ / file);
        tables::createTable(dir_.path(), tables::phoneSchema());
        {
            tables::Dataset phone("phone.dbf", phoneOptions());
            phone.open();
            for (const char* name : {"Ann", "Bob", "Ann", "Cid", "Bob", "Ann", "Dan"})
                addContact(phone, "Work", name);
        }
        const auto written =
            run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                quote(dir_ / "phone.dbf") + " " + quote(dir_ / "phone.MDX") + " 3 CAT 'NAMEONCE=NAME UNIQUE'");
        ASSERT_EQ(written.exitCode, 0) << written.output;
        std::string mdx = testutil::readFile(dir_ / "phone.MDX");
        const std::size_t header = tagHeaderAt(mdx, "NAMEONCE");
        mdx[header + 8] = static_cast<char>(c.keyFormat);
        mdx[header + 23] = static_cast<char>(c.byte23);
        testutil::writeFile(dir_ / "phone.MDX", mdx);
        ASSERT_EQ(walk("NAMEONCE"), "");

        // Another program without the index changes Cid (record 4) to Bob, a name an earlier record holds.
        std::string dbf = testutil::readFile(dir_ / "phone.dbf");
        const std::size_t name = le16(dbf, 8) + 3 * le16(dbf, 10) + 1 + 30;
        ASSERT_EQ(dbf.compare(name, 3, "Cid"), 0);
        dbf.replace(name, 3, "Bob");
        testutil::writeFile(dir_ / "phone.dbf", dbf);
        ASSERT_NE(walk("NAMEONCE"), "") << "the tag still agrees with the table";

        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        EXPECT_EQ(walk("NAMEONCE"), "");
        // Then it follows our writes as a unique tag: a second Ann is not listed, a new name is, and when the
        // first Ann becomes Zed the next Ann takes her place.
        addContact(phone, "Work", "Ann");
        addContact(phone, "Work", "Eve");
        phone.setRecordNumber(1);
        phone.edit();
        phone.setFieldText("NAME", "Zed");
        phone.post();
        phone.close();
        EXPECT_EQ(walk("NAMEONCE"), "");
        EXPECT_EQ(walk("CAT"), "");
    }
}

} // namespace
