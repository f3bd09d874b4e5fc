/*
 * Exercises the MDX index by building small files in a temporary directory, changing them through
 * MdxIndex, and comparing the result with a plain sorted vector of entries or with bytes read
 * straight from disk. The byte helpers decode the tree on their own, so a layout mistake in the
 * index cannot hide behind its own reader. The fixture makes a file with one tag, and tests then
 * insert, remove, rebuild or overwrite bytes and ask verify() for faults. Opening an index checks
 * it, so tests that damage a file open their handle first. The later tests bring in forked
 * processes, a killed writer and a held file lock.
 */
#include "tables/Mdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tables/MdxCheck.h"
#include "tables/MdxFormat.h"
#include "util/TempDir.h"

using tables::MdxError;
using tables::MdxIndex;
using Entry = MdxIndex::Entry;
namespace mdx = tables::mdx;

namespace {

// The literal offsets below depend on this length: 30 bytes of key and 4 of record number round up
// to items of 36, of which a 1024-byte block takes 28.
constexpr int kKeyLength = 30;

// Pads with blanks as the index does, so that expected entries compare equal to those read back; a
// text over 30 bytes would be cut.
std::string key(const std::string& text) {
    std::string k = text;
    k.resize(kKeyLength, ' ');
    return k;
}

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xD0 would
// then spread ones over the higher bytes. The caller must make sure that four bytes exist at the
// offset.
std::uint32_t le32(const std::string& b, std::size_t at) {
    auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Changes only the copy in memory; a test has to write the string back for the index to meet the
// new value.
void setLe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Byte offset of the leftmost leaf below a page.
std::size_t firstLeaf(const std::string& b, std::uint32_t page) {
    for (;;) {
        // Page numbers count units of 512 bytes even though a block is 1024 bytes long, so page 4
        // is byte 2048.
        const std::size_t at = std::size_t(page) * 512;
        // The slot after the last key tells the kinds of block apart: zero in a leaf, the pointer
        // to the last child in an interior block. With 2 keys it lies at 8 + 2 * 36 = byte 80.
        if (le32(b, at + 8 + le32(b, at) * 36) == 0)
            return at;
        // The first item's pointer leads to the child with the lowest keys.
        page = le32(b, at + 8);
    }
}

// The reference order of the index: key bytes first, then record number among equal keys.
// std::string compares bytes as unsigned, so Cyrillic names come after the Latin ones.
std::vector<Entry> sorted(std::vector<Entry> v) {
    std::sort(v.begin(), v.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.recno < b.recno); });
    return v;
}

// Contacts spread over a few groups, so that long runs of equal keys cross block boundaries;
// the group names include Cyrillic windows-1251 bytes above 0x7F.
std::vector<Entry> contacts(int count, std::uint32_t firstRecno = 1) {
    const std::vector<std::string> groups = {"Friends", "Work", "\xD0\xE0\xE1\xEE\xF2\xE0", "", "A", "Family"};
    std::vector<Entry> out;
    // The result depends on the arguments alone, so a second call gives the same list to compare
    // with. The groups start 0, 1, 2, 4, 5, 0, since i = 3 gives (21 + 1) % 6 = 4. Record numbers
    // run on without repeats, which keeps entries with equal keys distinct.
    for (int i = 0; i < count; ++i)
        out.push_back({key(groups[(i * 7 + i / 3) % groups.size()]), firstRecno + std::uint32_t(i)});
    return out;
}

class MdxTest : public ::testing::Test {
protected:
    // Must stay above the path, which is built from it; members are initialised in the order of
    // declaration.
    testutil::TempDir dir;
    std::filesystem::path file = dir / "phone.MDX";

    void create(const std::vector<Entry>& entries = {}) { MdxIndex::create(file, "CAT", "CAT", kKeyLength, entries); }
    // Reads the file anew at each call, so a copy taken before a change stays as it was and can
    // serve as the earlier state.
    std::string bytes() const { return testutil::readFile(file); }
    // The tag header stands at page 4, byte 2048, and begins with the page of the root. Splits and
    // rebuilds can move the root, so ask again after a change.
    std::uint32_t rootPage() const { return le32(bytes(), 2048); }
};

TEST_F(MdxTest, NewFileHasTheDbaseIvLayout) {
    // Given out of order on purpose: the leaf checked at the end must hold Friends before Work.
    create({{key("Work"), 2}, {key("Friends"), 1}});
    const std::string b = bytes();
    // File header.
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b.substr(4, 6), std::string("phone\0", 6));
    EXPECT_EQ(le16(b, 20), 2);
    // A block is two pages of 512 bytes, which is also why the root page must be even further
    // down.
    EXPECT_EQ(le16(b, 22), 1024);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 48);
    EXPECT_EQ(b[26], 32);
    EXPECT_EQ(le16(b, 28), 1);
    // The header keeps the end of the file in pages; whatever lies beyond it does not belong to
    // the index.
    EXPECT_EQ(le32(b, 32) * 512, b.size());
    // Head of the free list; zero means that no block is free.
    EXPECT_EQ(le32(b, 36), 0u);
    // Tag table slot.
    EXPECT_EQ(le32(b, 544), 4u);
    EXPECT_EQ(b.substr(548, 11), std::string("CAT\0\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(b[559], 0x10);
    EXPECT_EQ(b[563], 0x02);
    EXPECT_EQ(b[564], 'C');
    // Tag header at page 4.
    const std::size_t t = 4 * 512;
    const std::uint32_t root = le32(b, t);
    EXPECT_EQ(b[t + 8], 0x10);
    EXPECT_EQ(b[t + 9], 'C');
    EXPECT_EQ(le16(b, t + 12), 30);
    EXPECT_EQ(le16(b, t + 14), 28);
    EXPECT_EQ(le16(b, t + 18), 36);
    EXPECT_EQ(b[t + 23], 0);
    EXPECT_EQ(b.substr(t + 24, 4), std::string("CAT\0", 4));
    EXPECT_EQ(b[t + 246], 1);
    // Root leaf: two items of 36 bytes, record number then key, then the zero leaf marker.
    const std::size_t r = root * 512;
    EXPECT_EQ(root % 2, 0u);
    EXPECT_EQ(le32(b, r), 2u);
    EXPECT_EQ(le32(b, r + 8), 1u);
    EXPECT_EQ(b.substr(r + 12, 30), key("Friends"));
    EXPECT_EQ(le32(b, r + 8 + 36), 2u);
    EXPECT_EQ(b.substr(r + 8 + 36 + 4, 30), key("Work"));
    EXPECT_EQ(le32(b, r + 8 + 2 * 36), 0u);
}

// Item length: the key plus its 4-byte record number, rounded up to 4. Keys per block: what fits in the block
// after its 8 leading bytes, leaving one item's pointer slot readable past the last key.
TEST_F(MdxTest, KeySlotsPerBlockFollowTheKeyLength) {
    // The second argument is the item length, not the key length. 8 + 42 * 12 would fill the 512
    // bytes exactly and leave no room for the 4-byte pointer after the last key, hence 41.
    EXPECT_EQ(mdx::maxKeysFor(512, 12), 41);
    const struct {
        int keyLength, itemLength, maxKeys; // in 1024-byte blocks, as we write them
    } cases[] = {{1, 8, 126}, {8, 12, 84}, {10, 16, 63}, {30, 36, 28}, {254, 260, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLength);
        std::filesystem::remove(file);
        MdxIndex::create(file, "CAT", "CAT", c.keyLength, {});
        const std::string b = bytes();
        EXPECT_EQ(le16(b, 2048 + 12), c.keyLength);
        EXPECT_EQ(le16(b, 2048 + 18), c.itemLength);
        EXPECT_EQ(le16(b, 2048 + 14), c.maxKeys);
        // A full block takes exactly that many keys; one more splits it.
        const auto rootIsLeaf = [&] {
            // Both the bytes and the root page are fetched afresh, because the split under test
            // puts a new root in place.
            const std::string now = bytes();
            const std::size_t root = std::size_t(rootPage()) * 512;
            return le32(now, root + 8 + std::size_t(le32(now, root)) * std::size_t(c.itemLength)) == 0;
        };
        MdxIndex index(file, "CAT");
        for (int i = 1; i <= c.maxKeys + 1; ++i) {
            // The keys are all equal and only the record numbers differ, so this also shows that a
            // run of one key may cross from block to block.
            index.insert({std::string(std::size_t(c.keyLength), 'k'), std::uint32_t(i)});
            // For keys of 30 bytes the root stays a leaf up to the 28th entry, and the 29th makes
            // it an interior block.
            EXPECT_EQ(rootIsLeaf(), i <= c.maxKeys) << i << " keys";
        }
        EXPECT_TRUE(index.verify().empty());
    }
}

TEST_F(MdxTest, ARemovalOfAnEntryNotInTheIndexChangesNothing) {
    create({{key("Work"), 1}, {key("Friends"), 2}, {key("Work"), 3}});
    const std::string before = bytes();
    MdxIndex index(file, "CAT");
    // The cases miss in different ways: a record number between two existing ones, one past the
    // last, a key that does not occur, and a number below the only one of its key.
    for (const Entry& absent :
         {Entry{key("Work"), 2}, Entry{key("Work"), 99999}, Entry{key("Nobody"), 1}, Entry{key("Friends"), 1}}) {
        SCOPED_TRACE(absent.key + std::to_string(absent.recno));
        index.remove(absent);
        // Compares the whole file, so even a header field rewritten with another value would fail
        // the test.
        EXPECT_TRUE(bytes() == before);
    }
}

TEST_F(MdxTest, InteriorNodesHoldTheLastKeyOfEachChild) {
    const auto entries = sorted(contacts(2000));
    create(entries);
    const std::string b = bytes();
    const std::size_t r = rootPage() * 512;
    const std::uint32_t n = le32(b, r);
    ASSERT_GT(n, 0u);
    ASSERT_NE(le32(b, r + 8 + n * 36), 0u) << "root of 2000 keys is interior";
    // An interior block with n keys has n + 1 children. The last child, in the slot past the keys,
    // has no key here and is therefore not visited.
    for (std::uint32_t i = 0; i < n; ++i) {
        // Walk down the rightmost pointers of child i to its last key.
        std::uint32_t page = le32(b, r + 8 + i * 36);
        for (;;) {
            const std::size_t c = page * 512;
            const std::uint32_t cn = le32(b, c);
            const std::uint32_t after = le32(b, c + 8 + cn * 36);
            if (after == 0) {
                // The last item of the leaf starts at 8 + (cn - 1) * 36, with its key 4 bytes
                // further, after the record number.
                EXPECT_EQ(b.substr(c + 8 + (cn - 1) * 36 + 4, 30), b.substr(r + 8 + i * 36 + 4, 30));
                break;
            }
            page = after;
        }
    }
}

TEST_F(MdxTest, CreateAndOpenRoundTrip) {
    auto entries = contacts(500);
    // create() has to sort for itself; the fixed seed makes a failure repeatable.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(1));
    entries.push_back(entries.front()); // the same entry twice is indexed once
    entries.push_back({"Short", 9999}); // padded to the key length
    create(entries);
    // The tag was made as CAT, so this also shows that its name is matched without regard to case.
    MdxIndex index(file, "cat");
    auto expected = contacts(500);
    expected.push_back({key("Short"), 9999});
    EXPECT_EQ(index.entries(), sorted(expected));
    EXPECT_TRUE(index.verify().empty());
}

TEST_F(MdxTest, EmptyIndexTakesInsertsAndBecomesEmptyAgain) {
    create();
    MdxIndex index(file, "CAT");
    EXPECT_TRUE(index.entries().empty());
    EXPECT_TRUE(index.verify().empty());
    // This byte of the tag header follows the content: 0 while the index is empty, 1 once it has
    // an entry, and 0 again after the last one goes.
    EXPECT_EQ(bytes()[2048 + 246], 0);
    index.insert({"Work", 3});
    EXPECT_EQ(index.entries(), (std::vector<Entry>{{key("Work"), 3}}));
    EXPECT_EQ(bytes()[2048 + 246], 1);
    // The short key has to be padded on removal just as on insertion, or the entry would not be
    // found.
    index.remove({"Work", 3});
    EXPECT_TRUE(index.entries().empty());
    EXPECT_TRUE(index.verify().empty());
    EXPECT_EQ(bytes()[2048 + 246], 0);
}

TEST_F(MdxTest, RandomInsertsAndRemovesKeepTheTreeSoundAndOrdered) {
    create();
    MdxIndex index(file, "CAT");
    auto entries = contacts(3000);
    std::mt19937 rng(7);
    std::shuffle(entries.begin(), entries.end(), rng);
    std::vector<Entry> reference;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        index.insert(entries[i]);
        reference.push_back(entries[i]);
        // The first 200 steps are checked one by one because the early splits fall there, the root
        // leaf being full at 28 keys; later a check at every fiftieth step has to do.
        if (i % 50 == 0 || i < 200) {
            ASSERT_EQ(index.verify(), std::vector<std::string>{}) << "after insert " << i;
        }
    }
    index.insert(entries[10]); // already there
    EXPECT_EQ(index.entries(), sorted(reference));
    EXPECT_TRUE(index.verify().empty());
    // The empty name is a real group whose key is 30 blanks, while Nobody has no entries and must
    // give an empty list.
    for (const char* group : {"Friends", "Work", "", "Nobody"}) {
        std::vector<Entry> ofGroup;
        for (const Entry& e : sorted(reference))
            if (e.key == key(group))
                ofGroup.push_back(e);
        EXPECT_EQ(index.entriesWithKey(group), ofGroup) << group;
    }

    std::shuffle(reference.begin(), reference.end(), rng);
    // Neither removal has a match: the first key does not occur, and the second occurs but not
    // with this record number. The comparison after the loop would show a wrongly removed entry.
    index.remove({key("nobody"), 1});
    index.remove({reference[0].key, 99999});
    for (int i = 0; i < 2000; ++i) {
        index.remove(reference.back());
        reference.pop_back();
        if (i % 50 == 0) {
            ASSERT_EQ(index.verify(), std::vector<std::string>{}) << "after remove " << i;
        }
    }
    EXPECT_EQ(index.entries(), sorted(reference));

    // Freed blocks are reused: inserting back what was removed does not grow the file much.
    const auto sizeBefore = std::filesystem::file_size(file);
    // A third of these entries, 1000 of 3000, are still in the index, so their insertion must
    // change nothing.
    auto back = contacts(3000);
    for (const Entry& e : back)
        index.insert(e);
    EXPECT_EQ(index.entries(), sorted(contacts(3000)));
    EXPECT_TRUE(index.verify().empty());
    EXPECT_LT(std::filesystem::file_size(file), sizeBefore * 3);

    for (const Entry& e : back)
        index.remove(e);
    EXPECT_TRUE(index.entries().empty());
    EXPECT_TRUE(index.verify().empty());
}

TEST_F(MdxTest, AppendingInOrderAndRemovingFromTheEndStaySound) {
    // The common case: new contacts get the highest record number of their group.
    create();
    MdxIndex index(file, "CAT");
    std::vector<Entry> reference;
    for (std::uint32_t r = 1; r <= 1500; ++r) {
        // Each third record goes to Friends and the others to Work, so an insertion lands at the
        // end of its group's run, which for Friends is in the middle of the tree.
        reference.push_back({key(r % 3 ? "Work" : "Friends"), r});
        index.insert(reference.back());
    }
    EXPECT_TRUE(index.verify().empty());
    EXPECT_EQ(index.entries(), sorted(reference));
    while (reference.size() > 100) {
        index.remove(reference.back());
        reference.pop_back();
    }
    EXPECT_TRUE(index.verify().empty());
    EXPECT_EQ(index.entries(), sorted(reference));
}

TEST_F(MdxTest, RebuildReplacesTheEntriesAndReusesTheOldBlocks) {
    create(contacts(2000));
    MdxIndex index(file, "CAT");
    index.rebuild(contacts(1000, 5000));
    EXPECT_EQ(index.entries(), sorted(contacts(1000, 5000)));
    EXPECT_TRUE(index.verify().empty());
    // A rebuild writes the new tree before freeing the old one, so the file settles at two trees' worth.
    index.rebuild(contacts(2000));
    // The second rebuild of the same size lets the file reach its settled length before it is
    // measured.
    index.rebuild(contacts(2000));
    const auto size = std::filesystem::file_size(file);
    for (int i = 0; i < 3; ++i)
        index.rebuild(contacts(2000));
    // Equality, not a bound: a single block lost per rebuild would make the file grow.
    EXPECT_EQ(std::filesystem::file_size(file), size);
    EXPECT_EQ(index.entries(), sorted(contacts(2000)));
    EXPECT_TRUE(index.verify().empty());
    index.rebuild({});
    EXPECT_TRUE(index.entries().empty());
    EXPECT_TRUE(index.verify().empty());
}

// The page past the first of the first leaf of a tree of 29 contacts: that leaf holds 14 of its 28 keys,
// so the page is empty and reads as the last block of a free list, which the check of the tree does not
// tell from a real one.
std::uint32_t insideTheFirstLeaf(const std::string& b, std::uint32_t root) {
    // The first item's pointer gives the leaf's first page, and a block has two. Fourteen items
    // end at 8 + 14 * 36 = 512, so the second page begins exactly at the leaf's zero marker.
    return le32(b, root * 512 + 8) + 1;
}

TEST_F(MdxTest, RebuildRepairsABrokenTreeOrFreeList) {
    // A child pointer of the root, or the head of the free list, pointing at the root; or the head of
    // the free list pointing into a block of the tree.
    enum class Damage { ChildIsRoot, FreeIsRoot, FreeInsideALeaf };
    for (Damage damage : {Damage::ChildIsRoot, Damage::FreeIsRoot, Damage::FreeInsideALeaf}) {
        SCOPED_TRACE(int(damage));
        // 29 is one key more than a block takes, so the root is interior and has a first leaf to
        // point into.
        create(contacts(damage == Damage::FreeInsideALeaf ? 29 : 2000));
        // Opened before the damage, because opening checks the tree and would refuse the file.
        MdxIndex index(file, "CAT");
        std::string b = bytes();
        if (damage == Damage::ChildIsRoot)
            setLe32(b, rootPage() * 512 + 8, rootPage());
        else
            setLe32(b, 36, damage == Damage::FreeIsRoot ? rootPage() : insideTheFirstLeaf(b, rootPage()));
        testutil::writeFile(file, b);
        // The new entries come from the caller and not from the old tree, so a rebuild can succeed
        // where the old tree cannot be walked.
        index.rebuild(contacts(300));
        EXPECT_EQ(index.verify(), std::vector<std::string>{});
        EXPECT_EQ(index.entries(), sorted(contacts(300)));
        EXPECT_NO_THROW(MdxIndex(file, "CAT"));
    }
}

// A free list that points into a block in use is refused before anything is written over it.
TEST_F(MdxTest, AFreeBlockInsideABlockInUseIsNotHandedOut) {
    create(contacts(29));
    MdxIndex index(file, "CAT");
    std::string b = bytes();
    setLe32(b, 36, insideTheFirstLeaf(b, rootPage()));
    testutil::writeFile(file, b);
    // The check does not notice this damage, so the refusal has to come from the insertion that
    // takes a free block.
    ASSERT_EQ(index.verify(), std::vector<std::string>{});
    std::vector<Entry> expected = contacts(29);
    bool refused = false;
    // The leaf has 14 of its 28 slots taken, so 40 tries are more than enough to fill it and force
    // a split.
    for (std::uint32_t i = 0; i < 40 && !refused; ++i) { // until a block splits and takes a free one
        const Entry e{key(""), 100 + i};                 // the lowest key: into the first leaf
        try {
            index.insert(e);
            // Reached only when the insertion returned, so the refused entry is not expected; a
            // refusal must leave nothing of it in the tree.
            expected.push_back(e);
        } catch (const MdxError&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    // The tree is whole; only the list is wrong, as it was (the leaf it pointed into has grown into that
    // page meanwhile), and the next rebuild drops it.
    EXPECT_EQ(index.entries(), sorted(expected));
    // rfind with position 0 tests for a prefix: faults of the free list are accepted here, a fault
    // of the tree is not.
    for (const std::string& fault : index.verify())
        EXPECT_EQ(fault.rfind("free block", 0), 0u) << fault;
    index.rebuild(expected);
    EXPECT_EQ(index.verify(), std::vector<std::string>{});
    EXPECT_EQ(index.entries(), sorted(expected));
}

TEST_F(MdxTest, SecondHandleSeesChangesOfTheFirst) {
    create(contacts(100));
    MdxIndex a(file, "CAT");
    MdxIndex b(file, "CAT");
    // Odd records go through one handle and even ones through the other, so a handle that relied
    // on a remembered root or block would soon write over the other's work.
    for (std::uint32_t r = 101; r <= 400; ++r)
        (r % 2 ? a : b).insert({"Work", r});
    a.remove({key("Work"), 101});
    auto expected = contacts(100);
    // Starts at 102 because record 101 was removed through the first handle.
    for (std::uint32_t r = 102; r <= 400; ++r)
        expected.push_back({key("Work"), r});
    EXPECT_EQ(a.entries(), sorted(expected));
    EXPECT_EQ(b.entries(), sorted(expected));
    EXPECT_TRUE(b.verify().empty());
}

// One way to spoil a sound file. The function edits the file's bytes in memory and may also
// shorten them; the root page is passed in because it varies with the tree.
struct Damage {
    const char* name;
    std::function<void(std::string& bytes, std::uint32_t root)> apply;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the object.
void PrintTo(const Damage& damage, std::ostream* os) {
    *os << damage.name;
}

// Joins the fixture with a parameter, so the one test body runs once for each entry of the damage
// table.
class MdxDamageTest : public MdxTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(MdxDamageTest, DamageIsFoundAndOpeningRefusesTheFile) {
    create(contacts(2000));
    MdxIndex before(file, "CAT"); // opened while still sound
    std::string b = bytes();
    GetParam().apply(b, rootPage());
    testutil::writeFile(file, b);

    EXPECT_FALSE(before.verify().empty());
    try {
        MdxIndex after(file, "CAT");
        FAIL() << "opened a damaged file";
    } catch (const MdxError& e) {
        // The message must name the file, so that a user with several tables knows which index is
        // meant.
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    bool complete = true;
    EXPECT_THROW(MdxIndex(
                     file, "CAT", [](std::string_view, std::uint32_t) { return true; }, complete),
                 MdxError);
    // Very large files are walked block by block instead of read whole; both find the same faults.
    try {
        mdx::MdxFile raw(file, false);
        mdx::FileHeader header;
        mdx::TagHeader tag;
        // Throws when the damage lies in the headers themselves; there is then no tree to compare
        // and the catch below ends this part.
        mdx::readHeaders(raw, "CAT", header, tag);
        // The final 0 selects the walk block by block, and the call without it takes the default
        // way. The lists of faults must match, order included.
        EXPECT_EQ(mdx::checkTree(raw, header, tag, nullptr, nullptr, 0), mdx::checkTree(raw, header, tag));
    } catch (const MdxError&) {
    }
    // Reading and changing the damaged file fail cleanly or leave it no worse; nothing crashes or hangs.
    try {
        // The first call that throws skips the ones after it, so how far this gets depends on the
        // damage.
        before.entries();
        before.insert({"Work", 77777});
        before.remove({key("Work"), 2});
    } catch (const MdxError&) {
    }
}

// Offsets used below: 22 is the block size, 36 the head of the free list, 544 the page of the
// first tag's header, and 2048 the tag header, which begins with the root page.
const Damage kDamages[] = {
    {"TruncatedFile", [](std::string& b, std::uint32_t) { b.resize(b.size() / 2); }},
    {"HeaderOnly", [](std::string& b, std::uint32_t) { b.resize(1000); }},
    {"NotAnIndex", [](std::string& b, std::uint32_t) { b[0] = 3; }},
    {"BadBlockSize", [](std::string& b, std::uint32_t) { b[22] = 7; }},
    {"RootOutOfRange", [](std::string& b, std::uint32_t) { setLe32(b, 2048, 0x7FFFFFF0); }},
    {"RootInsideFileHeader", [](std::string& b, std::uint32_t) { setLe32(b, 2048, 1); }},
    {"ChildPointsAtRoot", [](std::string& b, std::uint32_t root) { setLe32(b, root * 512 + 8, root); }},
    {"ChildOutOfRange", [](std::string& b, std::uint32_t root) { setLe32(b, root * 512 + 8 + 36, 999999); }},
    {"KeyCountPastBlock", [](std::string& b, std::uint32_t root) { setLe32(b, root * 512, 500); }},
    {"LeafKeyCountPastBlock", [](std::string& b, std::uint32_t root) { setLe32(b, firstLeaf(b, root), 29); }},
    {"KeysOutOfOrder",
     [](std::string& b, std::uint32_t root) {
         const std::size_t leaf = firstLeaf(b, root);
         // Exchanges the first and the sixth item, record numbers and keys together.
         std::swap_ranges(b.begin() + leaf + 8, b.begin() + leaf + 8 + 36, b.begin() + leaf + 8 + 5 * 36);
         // Byte 12 is the first of the first key, after 8 leading bytes and 4 of record number.
         // The lowest keys here are blank, so a z puts this one above its neighbours.
         b[leaf + 12] = 'z';
     }},
    {"FreeListPointsIntoTree", [](std::string& b, std::uint32_t root) { setLe32(b, 36, root); }},
    {"KeySizesWrong", [](std::string& b, std::uint32_t) { b[2048 + 14] = 60; }},
    // Item length times key count overflows a 32-bit product.
    {"KeySizesNear65535",
     [](std::string& b, std::uint32_t) {
         // Sets both bytes of the key count and of the item length. 65535 * 65535 is 4294836225,
         // past 2147483647, the largest signed 32-bit value.
         for (std::size_t at : {2048 + 14, 2048 + 15, 2048 + 18, 2048 + 19})
             b[at] = '\xFF';
     }},
    {"TagHeaderPageWrapsAround", [](std::string& b, std::uint32_t) { setLe32(b, 544, 0xFFFFFFFF); }},
};

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Corruptions, MdxDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MdxTest, EntriesAreVisitedInIndexOrderUntilTheVisitorStops) {
    const std::vector<Entry> expected = sorted(contacts(3000));
    create(expected);
    std::vector<Entry> seen;
    bool complete = false;
    // This constructor hands out the entries while it checks the tree, so one walk serves both.
    MdxIndex index(
        file, "CAT",
        [&](std::string_view k, std::uint32_t r) {
            // The key arrives as a view, so it is copied to outlast the call.
            seen.push_back({std::string(k), r});
            return true;
        },
        complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(seen, expected);

    seen.clear();
    EXPECT_FALSE(index.forEachEntry([&](std::string_view k, std::uint32_t r) {
        seen.push_back({std::string(k), r});
        // The entry on which the visitor answers false has already been taken, so exactly 1000 are
        // seen.
        return seen.size() < 1000;
    }));
    EXPECT_EQ(seen, std::vector<Entry>(expected.begin(), expected.begin() + 1000));

    // The walk block by block, as for very large files, meets the same entries.
    mdx::MdxFile raw(file, false);
    mdx::FileHeader header;
    mdx::TagHeader tag;
    mdx::readHeaders(raw, "CAT", header, tag);
    seen.clear();
    // Kept in a variable because checkTree takes the visitor by address.
    const tables::MdxIndex::EntryVisitor visit = [&](std::string_view k, std::uint32_t r) {
        seen.push_back({std::string(k), r});
        return true;
    };
    EXPECT_TRUE(mdx::checkTree(raw, header, tag, &visit, &complete, 0).empty());
    EXPECT_TRUE(complete);
    EXPECT_EQ(seen, expected);
}

TEST_F(MdxTest, MissingTagAndMissingFileAreErrors) {
    create();
    EXPECT_THROW(MdxIndex(file, "NAME"), MdxError);
    EXPECT_THROW(MdxIndex(dir / "none.MDX", "CAT"), MdxError);
}

TEST_F(MdxTest, TwoProcessesInsertingAtOnceKeepTheTreeValid) {
    create();
    auto child = [&](std::uint32_t first) {
        pid_t pid = fork();
        if (pid == 0) {
            int status = 0;
            try {
                // Opened after the fork, so the two children do not share a file descriptor or its
                // position.
                MdxIndex index(file, "CAT");
                for (std::uint32_t r = first; r < first + 1000; ++r)
                    index.insert({r % 5 ? "Work" : "Friends", r});
            } catch (...) {
                status = 1;
            }
            // Leaves at once without unwinding, so the child neither runs the fixture's
            // destructors nor goes on with the parent's tests.
            _exit(status);
        }
        return pid;
    };
    // The ranges 1 to 1000 and 1001 to 2000 do not overlap, so the final list shows whether an
    // insertion of either process was lost.
    const pid_t a = child(1), b = child(1001);
    for (pid_t pid : {a, b}) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    MdxIndex index(file, "CAT");
    EXPECT_TRUE(index.verify().empty());
    std::vector<Entry> expected;
    for (std::uint32_t r = 1; r <= 2000; ++r)
        expected.push_back({key(r % 5 ? "Work" : "Friends"), r});
    EXPECT_EQ(index.entries(), sorted(expected));
}

TEST_F(MdxTest, ProcessKilledWhileChangingLeavesASoundTree) {
    for (int round = 0; round < 9; ++round) {
        // Rounds 0, 3 and 6 insert singly, 1, 4 and 7 remove, and 2, 5 and 8 insert in batches.
        const bool removing = round % 3 == 1, batches = round % 3 == 2;
        create(contacts(removing ? 4000 : 200));
        pid_t pid = fork();
        if (pid == 0) {
            MdxIndex index(file, "CAT");
            std::mt19937 rng(round);
            if (removing) {
                auto all = contacts(4000);
                std::shuffle(all.begin(), all.end(), rng);
                for (const Entry& e : all)
                    index.remove(e);
            } else if (batches) {
                // Has no end of its own and runs until the kill. Numbers start at 1000, above the
                // 200 records already there, and advance by a full batch, so no entry repeats.
                for (std::uint32_t r = 1000;; r += 300) {
                    std::vector<Entry> batch;
                    for (std::uint32_t i = 0; i < 300; ++i)
                        batch.push_back({std::string(1, char('A' + rng() % 3)), r + i});
                    index.insertMany(batch);
                }
            } else {
                for (std::uint32_t r = 1000;; ++r)
                    index.insert({std::string(1, char('A' + rng() % 3)), r});
            }
            _exit(0);
        }
        // The wait grows from 20 to 76 milliseconds over the rounds, so that the kill falls at
        // different points of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        // SIGKILL cannot be caught, so the child gets no chance to finish or undo a change.
        kill(pid, SIGKILL);
        // Waits until the child is gone, so that nothing writes to the file while it is checked.
        waitpid(pid, nullptr, 0);
        MdxIndex index(file, "CAT");
        EXPECT_EQ(index.verify(), std::vector<std::string>{}) << "round " << round;
    }
}

// Blocks a cut-short change wrote past the end its header gives are cut off; the tree stays as it was.
TEST_F(MdxTest, LeftoversPastTheHeadersEndAreCutOff) {
    create(contacts(500));
    const std::string sound = bytes();
    // Adds 8 pages without touching the header, whose end still marks the sound part.
    testutil::writeFile(file, sound + std::string(4096, 'x'));
    MdxIndex index(file, "CAT");
    index.dropLeftovers();
    EXPECT_EQ(bytes(), sound);
    EXPECT_EQ(index.entries(), sorted(contacts(500)));
}

TEST_F(MdxTest, ChangeRefusedWhileAnotherProgramHoldsTheLock) {
    create();
    MdxIndex index(file, "CAT");
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed as a whole because F_OFD_SETLK requires l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // A single byte far past the end of the file, which a lock may cover although no data is
    // there. The index has to use the same byte, or the insertion below would go through.
    fl.l_start = 0xEFFFFFFE;
    fl.l_len = 1;
    // The lock belongs to this open file description and not to the process, so it stands in the
    // way of the index's own descriptor even within one process.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    try {
        index.insert({"Work", 1});
        FAIL() << "insert went through a held lock";
    } catch (const MdxError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    ::close(fd);
    // Closing the descriptor released the lock, and the same handle must work again after its
    // refusal.
    index.insert({"Work", 1});
    EXPECT_EQ(index.entries().size(), 1u);
}

} // namespace
