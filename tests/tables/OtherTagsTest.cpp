// phone.MDX as another dBase program leaves it: a second tag beside CAT, over the character field NAME or the
// numeric field PHONE. The file is written by an independent writer (write_mdx.py) and read back by an
// independent reader (mdx_walk.py).

#include "TableTestUtil.h"

#include "tables/TableError.h"

#include <fstream>
#include <iterator>

using namespace tabletest;

namespace {

std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// Byte offset of the named tag's header block in the file.
std::size_t tagHeaderAt(const std::string& mdx, const std::string& tag) {
    for (int slot = 0; slot < 47; ++slot) {
        const std::size_t at = 544 + std::size_t(slot) * 32;
        if (mdx.compare(at + 4, tag.size() + 1, std::string(tag.c_str(), tag.size() + 1)) == 0)
            return std::size_t(le32(mdx, at)) * 512;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Phone numbers of the contacts: negative ones, a blank and zero among them, which the bytes of their keys
// alone would put out of order.
const char* const kNumbers[] = {"-2147483648", "42", "", "-12", "5", "0", "100", "-1", "13", "2147483647", "12"};

class PhoneIndex : public TableFolder {
protected:
    // A few dozen contacts, one of them deleted, and an index with tags CAT and another of at most
    // three keys a block, so that both trees have interior levels.
    void makeIndex(const std::string& otherTag) {
        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        for (int i = 0; i < 30; ++i)
            addContact(phone, i % 3 == 0 ? "Work" : "Family", "Name " + std::to_string((i * 7) % 30),
                       kNumbers[i % std::size(kNumbers)]);
        phone.setRecordNumber(5);
        phone.deleteRecord();
        phone.close();
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/tables/mdx/write_mdx.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " 3 CAT " + otherTag);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(walk("CAT"), "");
        EXPECT_EQ(walk(otherTag), "");
    }

    std::filesystem::path mdx() const { return dir_.path() / "phone.MDX"; }

    // The independent reader's faults for one tag; empty when the tag lists the table exactly.
    std::string walk(const std::string& tag) const {
        const auto r = run(std::string(QP_PYTHON) + " " + QP_SOURCE_DIR + "/tests/drills/mdx_walk.py " +
                           quote(dir_.path() / "phone.dbf") + " " + quote(mdx()) + " " + tag);
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400);
    }
};

class OtherTags : public PhoneIndex {
protected:
    OtherTags() { makeIndex("NAME"); }
};

class NumericTag : public PhoneIndex {
protected:
    NumericTag() { makeIndex("PHONE"); }
};

TEST_F(OtherTags, BothTagsFollowInsertsEditsAndDeletes) {
    tables::Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    addContact(phone, "Family", "Aaron");
    addContact(phone, "Work", "Zoe");
    phone.setRecordNumber(2);
    phone.edit();
    phone.setFieldText("NAME", "Renamed"); // the NAME key only
    phone.post();
    phone.setRecordNumber(3);
    phone.edit();
    phone.setFieldText("CAT", "Friends"); // the CAT key only
    phone.post();
    phone.setRecordNumber(4);
    phone.edit();
    phone.setFieldText("PHONE", "777"); // neither key
    phone.post();
    phone.setRecordNumber(7);
    phone.deleteRecord();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) // a batch merged into every tag at once
        rows.push_back({"Batch", "Batch " + std::to_string(299 - i), "1", ""});
    phone.appendRecords(rows);
    phone.close();
    EXPECT_EQ(walk("CAT"), "");
    EXPECT_EQ(walk("NAME"), "");
    const auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(OtherTags, CheckLooksAtEveryTag) {
    auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    {
        tables::Dataset phone("phone.dbf"); // written behind the index's back: NAME goes stale, CAT does not
        phone.open();
        phone.setRecordNumber(1);
        phone.edit();
        phone.setFieldText("NAME", "Stale");
        phone.post();
    }
    r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("tag NAME"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tag CAT"), std::string::npos) << r.output;
}

TEST_F(OtherTags, StaleOrBrokenTagsAreRebuiltInPlace) {
    // Written behind the index's back, then CAT's root pointed outside the file.
    std::string bytes = readBytes(mdx());
    {
        tables::Dataset phone("phone.dbf");
        phone.open();
        phone.setRecordNumber(1);
        phone.edit();
        phone.setFieldText("NAME", "Stale");
        phone.setFieldText("CAT", "Stale");
        phone.post();
    }
    const std::size_t cat = tagHeaderAt(bytes, "CAT");
    bytes.replace(cat, 4, std::string("\xff\xff\x00\x00", 4));
    writeBytes(mdx(), bytes);

    tables::Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    addContact(phone, "Family", "After");
    phone.close();
    EXPECT_EQ(walk("CAT"), "");
    EXPECT_EQ(walk("NAME"), "");
}

TEST_F(OtherTags, AnIndexThatCannotBeMendedIsLeftAsItWas) {
    // CAT made into a tag that cannot serve the view: keys 7 bytes long for the 30-byte field, descending, unique
    // or with a FOR condition. A new file would lose NAME.
    const std::string sound = readBytes(mdx());
    const std::size_t cat = tagHeaderAt(sound, "CAT");
    const std::pair<std::size_t, char> changes[] = {{12, 7}, {8, 0x18}, {8, 0x50}, {245, 1}};
    for (const auto& [at, value] : changes) {
        SCOPED_TRACE(at);
        std::string bytes = sound;
        bytes[cat + at] = value;
        writeBytes(mdx(), bytes);
        tables::Dataset phone("phone.dbf", phoneOptions());
        try {
            phone.open();
            ADD_FAILURE() << "the table opened";
        } catch (const tables::TableError& e) {
            EXPECT_EQ(e.textKey(), "IndexTagsKept");
            EXPECT_EQ(e.textArgs(), (std::vector<std::string>{"phone.MDX", "CAT", "NAME"}));
            EXPECT_EQ(e.textIn("%3 / %2 / %1"), "NAME / CAT / phone.MDX");
        }
        EXPECT_EQ(readBytes(mdx()), bytes);
    }
}

TEST_F(NumericTag, PhoneTagFollowsInsertsEditsAndDeletes) {
    const std::string written = readBytes(mdx());
    {
        tables::Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        EXPECT_EQ(readBytes(mdx()), written) << "the sound tags were written again at open";
        for (const char* number : {"-7", "", "2000000000", "3", "-2147483648"})
            addContact(phone, "Family", "New", number);
        const std::pair<std::uint32_t, const char*> edits[] = {{2, "-100"}, {3, ""}, {6, "99"}, {1, "0"}, {33, "-8"}};
        for (const auto& [recno, number] : edits) { // the PHONE key only
            phone.setRecordNumber(recno);
            phone.edit();
            phone.setFieldText("PHONE", number);
            phone.post();
        }
        phone.setRecordNumber(8);
        phone.deleteRecord();
    }
    EXPECT_EQ(walk("PHONE"), "");
    EXPECT_EQ(walk("CAT"), "");
    auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;

    tables::Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) // a batch merged into every tag at once
        rows.push_back({"Batch", "Batch " + std::to_string(i), std::to_string((i * 37) % 1000 - 500), ""});
    phone.appendRecords(rows);
    phone.close();
    EXPECT_EQ(walk("PHONE"), "");
    EXPECT_EQ(walk("CAT"), "");
    r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(NumericTag, AStalePhoneTagIsFoundByCheckAndRebuiltInPlaceAtOpen) {
    auto r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string before = readBytes(mdx());
    {
        tables::Dataset phone("phone.dbf"); // written behind the index's back: PHONE goes stale, CAT does not
        phone.open();
        phone.setRecordNumber(1);
        phone.edit();
        phone.setFieldText("PHONE", "-5");
        phone.post();
    }
    r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("tag PHONE"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tag CAT"), std::string::npos) << r.output;

    tables::Dataset phone("phone.dbf", phoneOptions());
    phone.open();
    phone.close();
    EXPECT_EQ(walk("PHONE"), "");
    EXPECT_EQ(walk("CAT"), "");
    const std::string after = readBytes(mdx());
    EXPECT_EQ(tagHeaderAt(after, "PHONE"), tagHeaderAt(before, "PHONE"));
    EXPECT_EQ(tagHeaderAt(after, "CAT"), tagHeaderAt(before, "CAT"));
    r = check(dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

} // namespace
