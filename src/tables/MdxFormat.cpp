/*
 * Turns the bytes of an index file into the structures the tree code works on and back, and does
 * the file's raw I/O and locking. MdxFile owns the descriptor and reports failures by throwing
 * MdxError. readHeaders comes first: it fills FileHeader and TagHeader and checks the sizes that
 * pageInRange, decodeNode and viewNode then rely on. Blocks are read either as copies through
 * readNode or in place through BlockReader. encodeNode, freeBlock and the header writers produce
 * the same layout for writing, and newFilePrefix lays out the start of a new file.
 */
#include "tables/MdxFormat.h"

#include "tables/DbfFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tables::mdx {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 00 02 00 00 gives
// 512. The casts keep the shift by 24 out of signed arithmetic.
std::uint32_t getLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t getLe16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

void putLe32(unsigned char* p, std::uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}

void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void putDate(unsigned char* p) {
    todayBytes(p);
}

namespace {

unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Changes ASCII letters alone, whatever the locale; other bytes stay as they are.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

} // namespace

// A 4-byte pointer plus the key, rounded up to a multiple of 4: a key of 10 bytes gives 17 / 4 * 4
// = 16.
int itemLengthFor(int keyLength) {
    return (keyLength + 4 + 3) / 4 * 4;
}

// The slot after the last key must stay readable as the leaf marker, hence 12 and not 8.
int maxKeysFor(int blockSize, int itemLength) {
    // With 1024-byte blocks and 8-byte items this gives 1012 / 8 = 126. A 127th key would end
    // exactly at byte 1024 and leave no room for the marker.
    return (blockSize - 12) / itemLength;
}

// With create an existing file is emptied at once; without it a missing file is an error.
MdxFile::MdxFile(const std::filesystem::path& file, bool create) : path_(file) {
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT | O_TRUNC;
    fd_ = fileio::Fd(::open(file.c_str(), flags, 0666));
    if (!fd_.valid())
        fail(std::strerror(errno));
}

void MdxFile::fail(const std::string& what) const {
    throw MdxError("Cannot use index file \"" + path_.string() + "\": " + what);
}

void MdxFile::damaged(const std::string& what) const {
    throw MdxError("Index file \"" + path_.string() + "\" is damaged: " + what);
}

std::uint64_t MdxFile::size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        fail(std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::string MdxFile::read(std::uint64_t offset, std::size_t length) const {
    std::string out(length, '\0');
    readInto(offset, reinterpret_cast<unsigned char*>(out.data()), length);
    return out;
}

// Fills the whole range or throws. pread may return fewer bytes than asked for, so the loop goes
// on from where it stopped, and a signal just repeats the call. After a throw the buffer may be
// partly filled.
void MdxFile::readInto(std::uint64_t offset, unsigned char* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_.get(), out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(std::strerror(errno));
        // Zero bytes means the end of the file, which is taken as damage and not as an I/O error.
        if (n == 0)
            damaged("the file ends inside block at byte " + std::to_string(offset));
        done += static_cast<std::size_t>(n);
    }
}

// Writing past the end makes the file longer. A failure midway leaves the bytes already written in
// place, so a change of several blocks is not undone here.
void MdxFile::write(std::uint64_t offset, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd_.get(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

void MdxFile::truncate(std::uint64_t length) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0)
        fail(std::strerror(errno));
}

void MdxFile::lock(bool exclusive) {
    // Zeroing the struct matters: open file description locks require l_pid to be 0. Such a lock
    // belongs to this open descriptor and not to the process, so two MdxFile objects in one
    // program also keep each other out.
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kLockOffset);
    fl.l_len = 1;
    // Another program holds the lock only for the few block writes of one change; waiting a few
    // seconds covers even a rebuild of a large table.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The pause doubles from 50 microseconds (100, 200, 400 and so on) up to 5 milliseconds, so a
    // short lock is picked up quickly and a long one costs little processor time.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        // The call that does not block is used so that the deadline below can be kept.
        if (::fcntl(fd_.get(), F_OFD_SETLK, &fl) == 0)
            return;
        if (errno == EINTR)
            continue;
        // These two codes mean that someone else holds the lock; any other error would not go away
        // by waiting.
        if (errno != EAGAIN && errno != EACCES)
            fail("cannot lock it: " + std::string(std::strerror(errno)));
        if (std::chrono::steady_clock::now() >= deadline)
            fail("another program keeps it locked");
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
}

// The result is not checked: LockGuard calls this from its destructor, where an exception would
// end the program.
void MdxFile::unlock() {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kLockOffset);
    fl.l_len = 1;
    ::fcntl(fd_.get(), F_OFD_SETLK, &fl);
}

// Checks from the outside in: file size, file header, tag slot, tag header. When it throws, header
// and tag may be partly filled and must not be used. The root page is not checked here; that
// happens when it is read as a block.
void readHeaders(const MdxFile& file, const std::string& tagName, FileHeader& header, TagHeader& tag) {
    const std::uint64_t size = file.size();
    if (size < kHeaderPages * kPageSize)
        file.damaged("the file is shorter than its header");
    const std::string head = file.read(0, kHeaderPages * kPageSize);
    const unsigned char* h = bytes(head);
    if (h[0] != 2)
        file.damaged("it is not a dBase IV multiple index");
    header.blockFactor = getLe16(h + 20);
    header.blockSize = getLe16(h + 22);
    header.tagsInUse = getLe16(h + 28);
    header.totalPages = getLe32(h + 32);
    header.freePage = getLe32(h + 36);
    // The size is stored twice, in pages and in bytes, and both must agree: factor 2 needs 1024.
    if (header.blockFactor < 1 || header.blockFactor > 32 ||
        header.blockSize != header.blockFactor * static_cast<int>(kPageSize))
        file.damaged("bad block size");
    if (h[26] != kTagSlotSize || header.tagsInUse < 1 || header.tagsInUse > kMaxTagsInUse)
        file.damaged("bad tag table");
    if (header.totalPages < kHeaderPages || header.totalPages > kMaxPages)
        file.damaged("bad page count " + std::to_string(header.totalPages));
    // A file longer than the header says is accepted; a shorter one is not.
    if (std::uint64_t(header.totalPages) * kPageSize > size)
        file.damaged("the file is truncated (" + std::to_string(size) + " bytes, header says " +
                     std::to_string(std::uint64_t(header.totalPages) * kPageSize) + ")");

    const std::string wanted = upper(tagName);
    int slot = -1;
    for (int i = 0; i < header.tagsInUse; ++i) {
        const unsigned char* s = h + kTagTableOffset + i * kTagSlotSize;
        std::string name(reinterpret_cast<const char*>(s + 4), 11);
        // Cuts the name at its first NUL. A name filling all 11 bytes works too, as the string
        // adds its own terminator.
        name.resize(std::strlen(name.c_str()));
        if (upper(name) == wanted) {
            slot = i;
            break;
        }
    }
    // A tag that does not exist is reported as a failed request, not as damage.
    if (slot < 0)
        file.fail("it has no tag " + tagName);
    const unsigned char* s = h + kTagTableOffset + slot * kTagSlotSize;
    tag.headerPage = getLe32(s);
    // Sizes from the file's bytes are computed in 64 bits: a damaged field must fail the check, not wrap past it.
    if (tag.headerPage < kHeaderPages ||
        std::uint64_t(tag.headerPage) + std::uint64_t(header.blockFactor) > header.totalPages)
        file.damaged("tag header page " + std::to_string(tag.headerPage) + " is out of range");

    const std::string th = file.read(std::uint64_t(tag.headerPage) * kPageSize, kTagHeaderSize);
    const unsigned char* t = bytes(th);
    tag.root = getLe32(t);
    tag.keyLength = getLe16(t + 12);
    tag.maxKeys = getLe16(t + 14);
    tag.itemLength = getLe16(t + 18);
    tag.type = static_cast<char>(t[9]);
    if (tag.type != 'C' && tag.type != 'N')
        file.fail("tag " + tagName + " is neither a character nor a numeric tag");
    tag.descending = (t[8] & 0x08) != 0;
    // Either mark is enough to make the tag unique.
    tag.unique = (t[8] & 0x40) != 0 || t[23] != 0;
    // Decoding relies on these bounds: a key must fit its item, and the slot after the last key
    // must fit the block. With 16-byte items in 1024 bytes, 63 keys need 8 + 1008 + 4 = 1020 and
    // pass, while 64 need 1036 and fail.
    if (tag.keyLength < 1 || tag.keyLength > 254 || (tag.type == 'N' && tag.keyLength != kNumericKeyLength) ||
        tag.itemLength < tag.keyLength + 4 || tag.maxKeys < 2 ||
        8 + std::int64_t(tag.maxKeys) * tag.itemLength + 4 > header.blockSize)
        file.damaged("bad key sizes in tag " + tagName);
}

std::vector<std::uint32_t> pagesTagsName(const MdxFile& file) {
    const std::uint64_t size = file.size();
    if (size < kHeaderPages * kPageSize)
        return {};
    const std::string head = file.read(0, kHeaderPages * kPageSize);
    const unsigned char* h = bytes(head);
    // Clamped instead of refused, so that a damaged count still gives pages. 47 slots of 32 bytes
    // from offset 544 end exactly at 2048, the end of the bytes read.
    const int tagsInUse = std::min(int(getLe16(h + 28)), kMaxTagsInUse);
    std::vector<std::uint32_t> pages;
    for (int i = 0; i < tagsInUse; ++i) {
        const std::uint32_t headerPage = getLe32(h + kTagTableOffset + i * kTagSlotSize);
        pages.push_back(headerPage);
        // A header page past the end is listed all the same; just its root cannot be read.
        if (pageOffset(headerPage) + 4 <= size) {
            const std::string root = file.read(pageOffset(headerPage), 4);
            pages.push_back(getLe32(bytes(root)));
        }
    }
    return pages;
}

namespace {

// An expression of a tag header: up to the first NUL, without trailing blanks.
std::string headerText(const unsigned char* at) {
    // Text without a NUL takes all 220 bytes.
    std::string text(reinterpret_cast<const char*>(at), kExpressionLength);
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::vector<MdxIndex::TagInfo> listTags(const MdxFile& file) {
    const std::uint64_t size = file.size();
    if (size < kHeaderPages * kPageSize)
        file.damaged("the file is shorter than its header");
    const std::string head = file.read(0, kHeaderPages * kPageSize);
    const unsigned char* h = bytes(head);
    const int tagsInUse = getLe16(h + 28);
    if (h[0] != 2 || h[26] != kTagSlotSize || tagsInUse < 1 || tagsInUse > kMaxTagsInUse)
        file.damaged("bad tag table");
    std::vector<MdxIndex::TagInfo> tags;
    for (int i = 0; i < tagsInUse; ++i) {
        const unsigned char* s = h + kTagTableOffset + i * kTagSlotSize;
        MdxIndex::TagInfo info;
        info.name.assign(reinterpret_cast<const char*>(s + 4), 11);
        info.name.resize(std::strlen(info.name.c_str()));
        const std::uint64_t at = pageOffset(getLe32(s));
        // A tag whose header lies out of reach is still listed, with its name and the defaults of
        // TagInfo, so one bad slot does not hide the others.
        if (getLe32(s) >= kHeaderPages && at + kTagHeaderSize <= size) {
            const std::string th = file.read(at, kTagHeaderSize);
            const unsigned char* t = bytes(th);
            info.type = static_cast<char>(t[9]);
            info.descending = (t[8] & 0x08) != 0;
            info.unique = (t[8] & 0x40) != 0 || t[23] != 0;
            info.filtered = t[245] != 0;
            info.keyLength = getLe16(t + 12);
            info.expression = headerText(t + 24);
            // The filter lies beyond the 260 bytes read above and needs its own size check. The
            // temporary string lives until headerText has copied from it.
            if (info.filtered && at + kFilterOffset + kExpressionLength <= size)
                info.filter = headerText(bytes(file.read(at + kFilterOffset, kExpressionLength)));
        }
        tags.push_back(std::move(info));
    }
    return tags;
}

void writeFileHeader(MdxFile& file, const FileHeader& header) {
    // Reads 48 bytes but writes back 32 to 47, so the block size and tag count before them are
    // left alone, and the bytes between the new fields keep their values.
    std::string part = file.read(0, 48);
    unsigned char* h = bytes(part);
    putLe32(h + 32, header.totalPages);
    putLe32(h + 36, header.freePage);
    putDate(h + 44);
    file.write(32, part.substr(32));
}

void writeTagHeader(MdxFile& file, const TagHeader& tag, bool hasKeys) {
    const std::uint64_t at = std::uint64_t(tag.headerPage) * kPageSize;
    std::string block = file.read(at, kTagHeaderSize);
    unsigned char* t = bytes(block);
    putLe32(t, tag.root);
    // The counter is one byte and goes from 255 back to 0.
    t[20] = static_cast<unsigned char>(t[20] + 1);
    t[246] = hasKeys ? 1 : 0;
    file.write(at, block);
}

Node decodeNode(const MdxFile& file, const TagHeader& tag, std::uint32_t page, const std::string& block) {
    const unsigned char* b = bytes(block);
    const std::uint32_t n = getLe32(b);
    // Checked before n is used in any offset; the limit on maxKeys in readHeaders then keeps every
    // item inside the block.
    if (n > std::uint32_t(tag.maxKeys))
        file.damaged("block " + std::to_string(page) + " claims " + std::to_string(n) + " keys");
    Node node;
    node.page = page;
    // Page 0 belongs to the file header and cannot be a child, so a zero after the last key can
    // mark a leaf. With 3 keys and 16-byte items that slot is at 8 + 48 = 56.
    node.leaf = getLe32(b + 8 + n * tag.itemLength) == 0;
    node.keys.reserve(n);
    node.ptrs.reserve(n + 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char* item = b + 8 + i * tag.itemLength;
        node.ptrs.push_back(getLe32(item));
        node.keys.emplace_back(reinterpret_cast<const char*>(item + 4), tag.keyLength);
    }
    if (!node.leaf)
        node.ptrs.push_back(getLe32(b + 8 + n * tag.itemLength));
    return node;
}

// Same layout and key limit as decodeNode, but the view points into block and is valid just as
// long as that memory is left unchanged.
NodeView viewNode(const MdxFile& file, const TagHeader& tag, std::uint32_t page, const unsigned char* block) {
    const std::uint32_t n = getLe32(block);
    if (n > std::uint32_t(tag.maxKeys))
        file.damaged("block " + std::to_string(page) + " claims " + std::to_string(n) + " keys");
    NodeView view;
    view.page = page;
    view.count = n;
    view.items = block + 8;
    view.itemLength = tag.itemLength;
    view.keyLength = tag.keyLength;
    view.leaf = getLe32(view.items + std::size_t(n) * tag.itemLength) == 0;
    return view;
}

// Keeps references to file, header and tag, which must outlive the reader.
BlockReader::BlockReader(const MdxFile& file, const FileHeader& header, const TagHeader& tag,
                         std::uint64_t wholeReadLimit)
    : file_(file), header_(header), tag_(tag) {
    // Measured by the header's page count, not by the file size, so bytes after the last counted
    // page are not read.
    const std::uint64_t length = pageOffset(header.totalPages);
    if (length <= wholeReadLimit) {
        // Left uninitialised to spare clearing up to 64 MiB: readInto fills it all or throws.
        whole_.reset(new unsigned char[length]);
        file.readInto(0, whole_.get(), length);
    }
}

const unsigned char* BlockReader::block(std::uint32_t page, int depth) {
    // This check also keeps the pointer returned below inside the buffer, since a page in range
    // has its whole block before totalPages.
    if (!pageInRange(header_, tag_, page))
        file_.damaged("block number " + std::to_string(page) + " is out of range");
    // Here the depth plays no part and the block lasts as long as the reader. Callers must still
    // keep to the rule of one block per depth, as the other path needs it.
    if (whole_)
        return whole_.get() + pageOffset(page);
    if (depth < 0 || depth > kMaxDepth + 1)
        file_.damaged("the tree is cyclic");
    if (perDepth_.size() <= std::size_t(depth))
        perDepth_.resize(std::size_t(depth) + 1);
    // Each buffer is a separate allocation, so growing the vector for a deeper level leaves views
    // at the upper levels valid.
    auto& buffer = perDepth_[std::size_t(depth)];
    if (!buffer)
        buffer.reset(new unsigned char[std::size_t(header_.blockSize)]);
    file_.readInto(pageOffset(page), buffer.get(), std::size_t(header_.blockSize));
    return buffer.get();
}

NodeView BlockReader::node(std::uint32_t page, int depth) {
    return viewNode(file_, tag_, page, block(page, depth));
}

bool pageInRange(const FileHeader& header, const TagHeader& tag, std::uint32_t page) {
    const std::uint32_t bf = static_cast<std::uint32_t>(header.blockFactor);
    // The second test must come before the subtraction, which would wrap for a page past the end.
    // With 10 pages and factor 2, page 8 passes and page 9 does not.
    if (page < kHeaderPages || page > header.totalPages || header.totalPages - page < bf)
        return false;
    // A block may not overlap this tag's header: with the header at page 4 and factor 2, page 5 is
    // refused and page 6 passes. Headers of other tags are not looked at.
    return page + bf <= tag.headerPage || page >= tag.headerPage + bf;
}

Node readNode(const MdxFile& file, const FileHeader& header, const TagHeader& tag, std::uint32_t page) {
    if (!pageInRange(header, tag, page))
        file.damaged("block number " + std::to_string(page) + " is out of range");
    return decodeNode(file, tag, page, file.read(pageOffset(page), header.blockSize));
}

// Nothing is checked here: the caller must pass at most maxKeys keys of at least keyLength bytes,
// a pointer for each, and one more pointer for an interior node.
std::string encodeNode(const FileHeader& header, const TagHeader& tag, const Node& node) {
    std::string block(header.blockSize, '\0');
    unsigned char* b = bytes(block);
    putLe32(b, static_cast<std::uint32_t>(node.keys.size()));
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
        unsigned char* item = b + 8 + i * tag.itemLength;
        putLe32(item, node.ptrs[i]);
        std::memcpy(item + 4, node.keys[i].data(), tag.keyLength);
    }
    // A leaf's slot past its last key stays zero: that is what marks it a leaf.
    if (!node.leaf)
        putLe32(b + 8 + node.keys.size() * tag.itemLength, node.ptrs.back());
    return block;
}

// The key count stays 0 and the link goes to byte 4; a nextFree of 0 ends the chain.
std::string freeBlock(const FileHeader& header, std::uint32_t nextFree) {
    std::string block(header.blockSize, '\0');
    putLe32(bytes(block) + 4, nextFree);
    return block;
}

std::string newFilePrefix(const std::filesystem::path& file, const std::string& tagName, const std::string& expression,
                          int keyLength, std::uint32_t root, std::uint32_t totalPages, bool hasKeys) {
    const int blockSize = kDefaultBlockFactor * kPageSize;
    // 2048 bytes of header and a tag block of 1024 make 3072, which is page 6, or kFirstTreePage.
    std::string out(kHeaderPages * kPageSize + blockSize, '\0');
    unsigned char* h = bytes(out);
    h[0] = 2;
    putDate(h + 1);
    // 15 bytes from offset 4 leave byte 19 zero, just before the block factor at 20.
    const std::string stem = file.stem().string().substr(0, 15);
    std::memcpy(h + 4, stem.data(), stem.size());
    putLe16(h + 20, kDefaultBlockFactor);
    putLe16(h + 22, blockSize);
    h[24] = 1; // production index of the table with the same name
    h[25] = kTagSlots;
    h[26] = kTagSlotSize;
    putLe16(h + 28, 1);
    // The count must include the tree blocks the caller adds, or readHeaders will find the file
    // and its header at odds.
    putLe32(h + 32, totalPages);
    putDate(h + 44);

    unsigned char* s = h + kTagTableOffset;
    putLe32(s, kHeaderPages);
    // 10 of the 11 bytes, so that a NUL follows the name.
    const std::string name = upper(tagName).substr(0, 10);
    std::memcpy(s + 4, name.data(), name.size());
    s[15] = 0x10;
    s[19] = 0x02;
    s[20] = 'C';

    const int itemLength = itemLengthFor(keyLength);
    unsigned char* t = h + kHeaderPages * kPageSize;
    putLe32(t, root);
    // Has neither of the bits readHeaders tests, so the tag is ascending and accepts repeated
    // keys.
    t[8] = 0x10;
    t[9] = 'C';
    t[11] = 0x1B;
    putLe16(t + 12, static_cast<std::uint16_t>(keyLength));
    // Even the longest key readHeaders accepts, 254 bytes, gives items of 260 and 1012 / 260 = 3
    // keys, above its minimum of 2.
    putLe16(t + 14, static_cast<std::uint16_t>(maxKeysFor(blockSize, itemLength)));
    putLe16(t + 18, static_cast<std::uint16_t>(itemLength));
    // One byte less than the field holds, which leaves a NUL for headerText to stop at.
    const std::string expr = upper(expression).substr(0, 219);
    std::memcpy(t + 24, expr.data(), expr.size());
    t[246] = hasKeys ? 1 : 0;
    putLe32(t + 248, root);
    putLe32(t + 252, root);
    putDate(t + 257);
    return out;
}

} // namespace tables::mdx
