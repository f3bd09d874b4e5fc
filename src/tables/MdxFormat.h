#pragma once

// Byte layout of a dBase IV multiple index (.MDX) and the raw file access the tree code builds on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/FileIo.h"
#include "tables/Mdx.h"
#include "tables/MdxKey.h"

namespace tables::mdx {

constexpr std::uint32_t kPageSize = 512;
constexpr std::uint32_t kHeaderPages = 4; // file header and tag table fill pages 0-3
constexpr int kTagTableOffset = 544;
constexpr int kTagSlotSize = 32;
constexpr int kTagSlots = 48;
constexpr int kMaxTagsInUse = 47;
constexpr int kDefaultBlockFactor = 2;
constexpr int kTagHeaderSize = 260;    // bytes of the tag header block that carry meaning
constexpr int kExpressionLength = 220; // the key expression at 24 and the filter at kFilterOffset
constexpr int kFilterOffset = 762;
constexpr int kMaxDepth = 32;                   // far deeper than any real tree; a deeper walk means a cycle
constexpr std::uint32_t kMaxPages = 0x00800000; // 4 GiB of pages; page numbers above this are damage
// dBase IV index lock: one byte far past the end of any real file.
constexpr std::int64_t kLockOffset = 0xEFFFFFFE;

std::uint32_t getLe32(const unsigned char* p);
std::uint16_t getLe16(const unsigned char* p);
void putLe32(unsigned char* p, std::uint32_t v);
void putLe16(unsigned char* p, std::uint16_t v);
void putDate(unsigned char* p); // YY(-1900) MM DD of today

// File header fields the tree needs (page 0).
struct FileHeader {
    int blockFactor = kDefaultBlockFactor;
    int blockSize = kDefaultBlockFactor * kPageSize;
    int tagsInUse = 0;
    std::uint32_t totalPages = 0; // next page to allocate at the end of the file
    std::uint32_t freePage = 0;   // head of the free-block chain, 0 = none
};

// The tag header fields the tree needs.
struct TagHeader {
    std::uint32_t headerPage = 0;
    char type = 'C';         // 'C' or 'N': how the keys are ordered
    bool descending = false; // keys from the highest; equal keys still by record number
    bool unique = false;     // one entry per key
    std::uint32_t root = 0;
    int keyLength = 0;
    int maxKeys = 0;
    int itemLength = 0;
};

// One B-tree node. A leaf holds n keys with n record numbers; an interior node n keys with n + 1 children,
// key i being the highest key below child i.
struct Node {
    std::uint32_t page = 0;
    bool leaf = true;
    std::vector<std::string> keys;
    std::vector<std::uint32_t> ptrs; // leaf: record numbers; interior: child pages (one more than keys)
};

// An open index file: descriptor, OFD lock and block I/O. Every failure is an MdxError naming the file.
class MdxFile {
public:
    MdxFile(const std::filesystem::path& file, bool create);
    MdxFile(const MdxFile&) = delete;
    MdxFile& operator=(const MdxFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void damaged(const std::string& what) const;

    std::uint64_t size() const;
    std::string read(std::uint64_t offset, std::size_t length) const; // throws when the file is shorter
    void readInto(std::uint64_t offset, unsigned char* out, std::size_t length) const;
    void write(std::uint64_t offset, const std::string& bytes);
    void truncate(std::uint64_t length);

    // Index lock with a bounded wait; exclusive for changes, shared for reading.
    void lock(bool exclusive);
    void unlock();

private:
    std::filesystem::path path_;
    fileio::Fd fd_;
};

// Holds the index lock for a scope.
class LockGuard {
public:
    LockGuard(MdxFile& file, bool exclusive) : file_(file) { file_.lock(exclusive); }
    ~LockGuard() { file_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    MdxFile& file_;
};

// Reads and checks the file header and finds the tag; throws MdxError when they are malformed.
void readHeaders(const MdxFile& file, const std::string& tagName, FileHeader& header, TagHeader& tag);

// Every tag of the tag table, with what its header says; throws MdxError when the file header is malformed.
std::vector<MdxIndex::TagInfo> listTags(const MdxFile& file);

// The pages the tag headers name: each tag's header page and root, as the file holds them, even those past
// its end that a damaged tag may name. Empty when the tag table cannot be read.
std::vector<std::uint32_t> pagesTagsName(const MdxFile& file);

// Rewrites the changing fields of page 0 (pages in file, free head, date of update).
void writeFileHeader(MdxFile& file, const FileHeader& header);
// Rewrites the root page and bumps the change counter of the tag header.
void writeTagHeader(MdxFile& file, const TagHeader& tag, bool hasKeys);

inline std::uint64_t pageOffset(std::uint32_t page) {
    return std::uint64_t(page) * kPageSize;
}
// A whole block that lies within the file and outside the header and the tag header.
bool pageInRange(const FileHeader& header, const TagHeader& tag, std::uint32_t page);
// Reads and decodes a block; throws MdxError when it is out of range or malformed.
Node readNode(const MdxFile& file, const FileHeader& header, const TagHeader& tag, std::uint32_t page);

// Order of two keys in a tag: below zero when a comes first.
inline int compareInTag(const TagHeader& tag, std::string_view a, std::string_view b) {
    const int c = compareKeys(tag.type, a, b);
    return tag.descending ? -c : c;
}

// Index order of a tag: by key, equal keys by record number.
inline bool entryLess(const TagHeader& tag, const MdxIndex::Entry& a, const MdxIndex::Entry& b) {
    const int c = compareInTag(tag, a.key, b.key);
    return c < 0 || (c == 0 && a.recno < b.recno);
}

Node decodeNode(const MdxFile& file, const TagHeader& tag, std::uint32_t page, const std::string& block);

// One block as it lies in memory, read in place: nothing is copied.
struct NodeView {
    std::uint32_t page = 0;
    bool leaf = true;
    std::uint32_t count = 0; // keys
    const unsigned char* items = nullptr;
    int itemLength = 0;
    int keyLength = 0;

    std::string_view key(std::uint32_t i) const {
        return {reinterpret_cast<const char*>(items + std::size_t(i) * itemLength + 4), std::size_t(keyLength)};
    }
    // Leaf: record number of key i; interior: child page i (0..count).
    std::uint32_t ptr(std::uint32_t i) const { return getLe32(items + std::size_t(i) * itemLength); }
    // Interior: the number of children.
    std::uint32_t children() const { return leaf ? 0 : count + 1; }
};

// Throws MdxError when the block claims more keys than fit.
NodeView viewNode(const MdxFile& file, const TagHeader& tag, std::uint32_t page, const unsigned char* block);

// The blocks of a tag for a walk over its whole tree: the file in one read when it is of a usual size, a
// read per block when it is very large. A block stays valid until the next one is asked for at the same depth.
constexpr std::uint64_t kWholeReadLimit = std::uint64_t(64) << 20;

class BlockReader {
public:
    // Files up to wholeReadLimit bytes are read whole.
    BlockReader(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                std::uint64_t wholeReadLimit = kWholeReadLimit);

    // Throws MdxError when the page is out of range, the file is shorter or the block is malformed.
    NodeView node(std::uint32_t page, int depth);
    // The first bytes of a block in range.
    const unsigned char* block(std::uint32_t page, int depth);

private:
    const MdxFile& file_;
    const FileHeader& header_;
    const TagHeader& tag_;
    std::unique_ptr<unsigned char[]> whole_; // pages [0, totalPages), or null
    std::vector<std::unique_ptr<unsigned char[]>> perDepth_;
};
std::string encodeNode(const FileHeader& header, const TagHeader& tag, const Node& node);
std::string freeBlock(const FileHeader& header, std::uint32_t nextFree);

// The bytes of a fresh file: header, one tag slot and the tag header; the tree is added by the caller.
std::string newFilePrefix(const std::filesystem::path& file, const std::string& tagName, const std::string& expression,
                          int keyLength, std::uint32_t root, std::uint32_t totalPages, bool hasKeys);
// Pages used by the prefix; the tree starts here.
constexpr std::uint32_t kFirstTreePage = kHeaderPages + kDefaultBlockFactor;
int itemLengthFor(int keyLength);
int maxKeysFor(int blockSize, int itemLength);

} // namespace tables::mdx
