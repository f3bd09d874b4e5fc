/*
 * Puts the table layer through handmade, damaged and out-of-step files: a dBase IV memo pair built
 * byte by byte, fresh tables spoiled in one place each, and indexes that are missing, stale,
 * broken or at odds with their table. Files that cannot be read must end in a TableError naming
 * the file. A bad index must instead be rebuilt by the next open with phoneOptions. So the index
 * tests fill the table, spoil the index and, where they test the check, run it before expectSound,
 * whose own open mends what the check should report.
 */
#include "TableTestUtil.h"

#include "tables/Dataset.h"
#include "tables/DbfFile.h"
#include "tables/Mdx.h"
#include "util/TempDir.h"

#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tables;
using namespace tabletest;
using ::testing::HasSubstr;

namespace {

// Low byte first, written over existing bytes: the string must already hold at + 4 bytes.
void putLe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A dBase IV table with one memo field and its memo file with the given block size, written by hand.
void writeDbase4Memo(const std::filesystem::path& folder, std::uint16_t blockSize, const std::string& text) {
    // A 32-byte header, two field descriptors of 32 bytes and the 0D end mark: 97 bytes.
    std::string dbf(32 + 32 * 2 + 1, '\0');
    dbf[0] = '\x8B';
    // Year counted from 1900, then month and day.
    dbf[1] = 126, dbf[2] = 12, dbf[3] = 22;
    putLe32(dbf, 4, 1);
    // 97 fits in the low byte of the header length, so byte 9 stays zero.
    dbf[8] = static_cast<char>(dbf.size());
    // Deletion flag and two fields of 10 make 21 bytes, which the record appended below must match
    // exactly.
    dbf[10] = 1 + 10 + 10;
    std::memcpy(&dbf[32], "NAME", 4);
    dbf[32 + 11] = 'C';
    dbf[32 + 16] = 10;
    std::memcpy(&dbf[64], "TEXT", 4);
    dbf[64 + 11] = 'M';
    dbf[64 + 16] = 10;
    dbf[96] = '\x0D';
    // A blank deletion flag, the name padded to 10, then memo block number 1 right-aligned in 10.
    dbf += " memo one           1";
    dbf += '\x1A';
    testutil::writeFile(folder / "notes.dbf", dbf);

    std::string dbt(blockSize, '\0');
    // The header block plus the text with its 8-byte head, rounded up to whole blocks. For 705
    // characters that is 713 bytes: two blocks of 512, so used is 3, or one block of 1024, so used
    // is 2.
    const std::uint32_t used = 1 + static_cast<std::uint32_t>((8 + text.size() + blockSize - 1) / blockSize);
    putLe32(dbt, 0, used);
    std::memcpy(&dbt[8], "notes   ", 8);
    dbt[20] = static_cast<char>(blockSize & 0xFF);
    dbt[21] = static_cast<char>(blockSize >> 8);
    // The zero byte is appended on its own because a string built from a plain literal stops at
    // the first zero.
    std::string block = "\xFF\xFF\x08";
    block += '\0';
    block += std::string(4, '\0');
    // The stored length counts the 8-byte head as well as the text.
    putLe32(block, 4, static_cast<std::uint32_t>(text.size() + 8));
    block += text;
    block.resize((used - 1) * blockSize, '\0');
    testutil::writeFile(folder / "NOTES.DBT", dbt + block);
}

// The 705-character text spans two blocks at 512 but fits in one at 1024, so the loop covers both
// kinds of read.
TEST(DBase4Memo, IsReadAndWrittenInItsOwnFlavour) {
    for (std::uint16_t blockSize : {512, 1024}) {
        testutil::TempDir dir;
        const std::string text = std::string(700, 'a') + "\r\nend";
        writeDbase4Memo(dir.path(), blockSize, text);
        Dataset notes((dir / "notes.dbf").string());
        notes.open();
        notes.first();
        EXPECT_EQ(notes.fieldText("TEXT"), text) << blockSize;
        notes.insert();
        notes.setFieldText("NAME", "two");
        notes.setFieldText("TEXT", "second text");
        notes.post();
        // Closed and opened again, so that both texts are read back from the saved pair.
        notes.close();
        notes.open();
        notes.last();
        EXPECT_EQ(notes.fieldText("TEXT"), "second text");
        notes.first();
        EXPECT_EQ(notes.fieldText("TEXT"), text);
        const std::string dbt = testutil::readFile(dir / "NOTES.DBT");
        // The new text and its head take 19 bytes, which is one block at either size, so it must
        // be the file's last block.
        const std::size_t newBlock = dbt.size() - blockSize;
        EXPECT_EQ(dbt.substr(newBlock, 4), std::string("\xFF\xFF\x08\x00", 4)) << "a dBase IV block was written";
        EXPECT_EQ(static_cast<unsigned char>(dbt[newBlock + 4]), 8 + 11);
        EXPECT_EQ(dbt.size() % blockSize, 0u);
        // With nothing on the free list, the header's next free block moves past the new text.
        const auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(dbt[i])); };
        // Blocks count from 0, so the next free number equals the number of blocks: 4 at 512
        // bytes, 3 at 1024.
        EXPECT_EQ(u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24, dbt.size() / blockSize);
    }
}

// One malformed file per case: opening it fails with a TableError naming the file, and nothing is written.
struct Malformed {
    const char* what;
    const char* file; // the file the message must name
    // Takes the folder rather than the file, so that a case can also remove the memo file.
    std::function<void(const std::filesystem::path&)> damage;
};

// Gives the record a memo text, so that reading MESSAGE has to go to the memo file.
void addRecordForTest(Dataset& out) {
    out.insert();
    out.setFieldText("NOMB", "1234567");
    out.setFieldText("MESSAGE", "a message");
    out.post();
}

std::string readBytes(const std::filesystem::path& p) {
    return testutil::readFile(p);
}
// Overwrites in place, so the file keeps its length while the range lies inside it. Bytes
// containing a zero need a string built with an explicit length.
void patch(const std::filesystem::path& p, std::size_t at, const std::string& bytes) {
    std::string s = readBytes(p);
    s.replace(at, bytes.size(), bytes);
    testutil::writeFile(p, s);
}

TEST(MalformedFiles, AreRefusedWithTheFileNamedAndLeftUnchanged) {
    // FF 7F reads as a header of 32767 bytes, far past the end. 61 00 reads as 97, room for two
    // descriptors where the table has seven fields and needs at least 257. Offsets 32 + 11 and 64
    // + 11 are the type bytes of the first and second field.
    const std::vector<Malformed> cases = {
        {"truncated header", "mesoff.DBF",
         [](const auto& d) { testutil::writeFile(d / "mesoff.DBF", readBytes(d / "mesoff.DBF").substr(0, 20)); }},
        {"empty file", "mesoff.DBF", [](const auto& d) { testutil::writeFile(d / "mesoff.DBF", ""); }},
        {"header length past the end", "mesoff.DBF", [](const auto& d) { patch(d / "mesoff.DBF", 8, "\xFF\x7F"); }},
        {"header length shorter than the fields", "mesoff.DBF",
         [](const auto& d) { patch(d / "mesoff.DBF", 8, std::string("\x61\x00", 2)); }},
        {"field type the table may not have", "mesoff.DBF",
         [](const auto& d) { patch(d / "mesoff.DBF", 64 + 11, "L"); }},
        {"unknown field type", "mesoff.DBF", [](const auto& d) { patch(d / "mesoff.DBF", 32 + 11, "X"); }},
        {"record length does not match", "mesoff.DBF", [](const auto& d) { patch(d / "mesoff.DBF", 10, "\x05"); }},
        {"not a dBase table", "mesoff.DBF", [](const auto& d) { patch(d / "mesoff.DBF", 0, "\x30"); }},
        {"memo file missing", "mesoff.dbt", [](const auto& d) { std::filesystem::remove(d / "mesoff.dbt"); }},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        createAllTables(dir.path());
        {
            // The scope ends this dataset before the damage is done to its files.
            Dataset out((dir / "mesoff.DBF").string());
            out.open();
            addRecordForTest(out);
        }
        c.damage(dir.path());
        // Taken after the damage: the refused open must leave even the spoiled bytes as they are.
        const std::string before = readBytes(dir / "mesoff.DBF");
        const std::string memoBefore = readBytes(dir / "mesoff.dbt");
        Dataset out((dir / "mesoff.DBF").string());
        // Whichever of the three calls meets the defect may throw, but the dataset must not be
        // left open afterwards.
        try {
            out.open();
            out.first();
            out.fieldText("MESSAGE");
            ADD_FAILURE() << c.what << ": opened";
        } catch (const TableError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.file)) << c.what;
        }
        EXPECT_FALSE(out.isOpen()) << c.what;
        EXPECT_EQ(readBytes(dir / "mesoff.DBF"), before) << c.what;
        EXPECT_EQ(readBytes(dir / "mesoff.dbt"), memoBefore) << c.what;
        EXPECT_EQ(check(dir.path()).exitCode, 1) << c.what;
    }
}

// Block 1 starts at 512 and its length becomes 65535 in a file of 1024 bytes. Opening stands
// outside the try block, so the error has to come from reading the memo.
TEST(MalformedFiles, DamagedDBase4MemoBlockIsRefused) {
    testutil::TempDir dir;
    writeDbase4Memo(dir.path(), 512, "text");
    patch(dir / "NOTES.DBT", 512 + 4, "\xFF\xFF\x00\x00"); // length past the end
    Dataset notes((dir / "notes.dbf").string());
    notes.open();
    notes.first();
    try {
        notes.fieldText("TEXT");
        FAIL();
    } catch (const TableError& e) {
        EXPECT_THAT(e.what(), HasSubstr("NOTES.DBT"));
    }
}

class IndexRepairTest : public TableFolder {
protected:
    // 300 contacts over seven categories give 42 or 43 equal keys each, and one record is then
    // marked deleted.
    void fill() {
        Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        for (int i = 0; i < 300; ++i)
            addContact(phone, "group " + std::to_string(i % 7), "name " + std::to_string(i));
        phone.first();
        phone.deleteRecord();
    }
    // The open does the repair, so the index file is read and checked only after the dataset is
    // closed.
    void expectSound() {
        Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        EXPECT_EQ(phone.visibleCount(), 299);
        phone.close();
        MdxIndex index(dir_ / "phone.MDX", "CAT");
        EXPECT_EQ(index.entries().size(), 300u) << "deleted records stay indexed";
        const auto r = check(dir_.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
};

TEST_F(IndexRepairTest, MissingIndexIsCreated) {
    fill();
    std::filesystem::remove(dir_ / "phone.MDX");
    EXPECT_EQ(check(dir_.path()).exitCode, 1);
    expectSound();
}

TEST_F(IndexRepairTest, StaleIndexIsRebuilt) {
    // Saved while the table is still empty, this index is well formed but lists none of the 300
    // records added next.
    const std::string empty = readBytes(dir_ / "phone.MDX");
    fill();
    testutil::writeFile(dir_ / "phone.MDX", empty);
    EXPECT_EQ(check(dir_.path()).exitCode, 1);
    expectSound();
}

// The check reports a damaged index and the next open rebuilds it; neither may crash.
TEST_F(IndexRepairTest, DamagedIndexIsReportedAndRebuilt) {
    fill();
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"tag header overwritten", [](const auto& mdx) { patch(mdx, 2048, std::string(100, '\x55')); }},
        {"cut inside the tag header",
         [](const auto& mdx) { testutil::writeFile(mdx, readBytes(mdx).substr(0, 1500)); }},
        // Key count and item length whose product overflows 32 bits.
        {"key sizes near 65535",
         [](const auto& mdx) {
             // 65535 times 65535 is 4294836225, beyond the signed 32-bit limit of 2147483647.
             patch(mdx, 2048 + 14, "\xFF\xFF");
             patch(mdx, 2048 + 18, "\xFF\xFF");
         }},
    };
    // The cases share one table: expectSound leaves a mended index for the next one to damage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(dir_ / "phone.MDX");
        const auto r = check(dir_.path());
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_THAT(r.output, HasSubstr("phone.MDX"));
        expectSound();
    }
}

// A sound tree that disagrees with the table is as stale as a missing one, however it disagrees.
TEST_F(IndexRepairTest, IndexThatDisagreesWithTheTableIsRebuilt) {
    fill();
    using Entries = std::vector<MdxIndex::Entry>;
    // The first three cases keep the 30-byte key length and change the entries; the last keeps the
    // entries and changes only the length.
    const struct {
        const char* name;
        int keyLength;
        std::function<void(Entries&)> change;
    } cases[] = {
        {"a key differs from its record", 30, [](Entries& e) { e[150].key[0] = 'x'; }},
        {"an entry is missing", 30, [](Entries& e) { e.erase(e.begin() + 77); }},
        {"an entry past the table's end", 30,
         [](Entries& e) {
             // Records are numbered 1 to 300, so 301 points at none, though its key is a copy of a
             // real one.
             e.push_back({e[0].key, 301});
         }},
        {"keys of another length", 20, [](Entries&) {}},
    };
    Entries sound;
    {
        MdxIndex index(dir_ / "phone.MDX", "CAT");
        sound = index.entries();
    }
    // Stops here on a short list, because the cases reach into it at 77 and 150.
    ASSERT_EQ(sound.size(), 300u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entries changed = sound;
        c.change(changed);
        std::filesystem::remove(dir_ / "phone.MDX");
        MdxIndex::create(dir_ / "phone.MDX", "CAT", "CAT", c.keyLength, changed);
        expectSound();
        Dataset phone("phone.dbf", phoneOptions());
        phone.open();
        std::string prev;
        // The entry count alone does not prove the order, so the records are walked too. Equal
        // categories stand side by side, hence less or equal.
        for (phone.first(); !phone.eof(); phone.next()) {
            EXPECT_LE(prev, phone.fieldText("CAT"));
            prev = phone.fieldText("CAT");
        }
    }
}

// The production flag belongs to the whole table and the indexed mark to a single field, so both
// are tested, each with a counterexample.
TEST_F(IndexRepairTest, NewTableMarksItsProductionIndex) {
    DbfFile phone(dir_ / "phone.dbf");
    EXPECT_TRUE(phone.productionIndexFlag());
    EXPECT_TRUE(phone.fields()[0].indexed);
    EXPECT_FALSE(phone.fields()[1].indexed);
    DbfFile cat(dir_ / "categ.dbf");
    EXPECT_FALSE(cat.productionIndexFlag());
}

} // namespace
