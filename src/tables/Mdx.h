#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

class MdxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One tag of a dBase IV production index (.MDX) over a character or a numeric key, ascending or descending, kept
// valid after every change so that other dBase programs can use it. A unique tag holds one entry per key: which
// record that is, is the caller's choice.
class MdxIndex {
public:
    struct Entry {
        std::string key;     // character tag: the field's bytes, blank-padded to the key length; see keyFor
        std::uint32_t recno; // 1-based record number in the table
        bool operator==(const Entry&) const = default;
    };

    // A tag as the file's tag table and the tag's header describe it.
    struct TagInfo {
        std::string name;
        std::string expression; // as written, without trailing blanks
        std::string filter;     // the FOR condition of a filtered tag, as written
        char type = 0;          // 'C', 'N', 'D'; 0 when the tag header cannot be read
        bool descending = false, unique = false, filtered = false;
        int keyLength = 0;
        bool operator==(const TagInfo&) const = default;
    };
    // The tags the file lists, read without looking at their trees; empty when the file is no index
    // whose tag table can be read.
    static std::vector<TagInfo> tags(const std::filesystem::path& file);

    // Writes a new index with one tag over a character field of keyLength bytes.
    static void create(const std::filesystem::path& file, std::string_view tagName, std::string_view fieldName,
                       int keyLength, const std::vector<Entry>& entries);

    // Rebuilds one tag of an existing file from entries, in place, whatever state its tree is in; the other
    // tags are not touched. Throws MdxError when the file or the tag's header cannot be used, or when the tag's
    // keys are not keyLength bytes long.
    static void rebuildTag(const std::filesystem::path& file, std::string_view tagName, int keyLength,
                           const std::vector<Entry>& entries);

    // Gets each key (valid only during the call) and record number; returns false to stop.
    using EntryVisitor = std::function<bool(std::string_view key, std::uint32_t recno)>;

    // Opens an existing index; throws MdxError naming the file when it is damaged.
    MdxIndex(const std::filesystem::path& file, std::string_view tagName);
    // The same, handing every entry to visit in index order during the check, in one pass over the file.
    // complete tells whether visit took them all.
    MdxIndex(const std::filesystem::path& file, std::string_view tagName, const EntryVisitor& visit, bool& complete);
    ~MdxIndex();
    MdxIndex(const MdxIndex&) = delete;
    MdxIndex& operator=(const MdxIndex&) = delete;

    void insert(const Entry& entry);
    // Adds the entries in one change, in any order; those the tag holds already are skipped. Only the blocks on
    // the new entries' paths are read and replaced, so the cost follows the entries and not the tag's size.
    void insertMany(std::vector<Entry> entries);
    void remove(const Entry& entry);
    // Cuts off the blocks past the end the file header gives: what a change cut short by a crash or a power
    // failure wrote before the header that would have claimed them. No tree reaches them, and other programs
    // expect the file to end where its header says.
    void dropLeftovers() noexcept;
    void rebuild(const std::vector<Entry>& entries);

    // Every entry of the tag in key order, equal keys in record-number order.
    std::vector<Entry> entries() const;
    // The same entries without copies; returns false when visit stopped. Throws MdxError when the tree is damaged.
    bool forEachEntry(const EntryVisitor& visit) const;
    // The entries whose key equals key (blank-padded), in record-number order; reads only the blocks on the way.
    std::vector<Entry> entriesWithKey(std::string_view key) const;

    // Key length of the tag as last read.
    int keyLength() const;
    // 'C' or 'N', as the tag's header says.
    char keyType() const;
    // As the tag's header says.
    bool descending() const;
    bool unique() const;

    // The key a tag of the given type holds for a field's bytes: the bytes themselves for a character tag, the
    // number in dBase IV's 12-byte packed decimal form for a numeric one.
    static std::string keyFor(char type, std::string_view field);
    // Index order of two keys of a tag of the given type: below zero when a comes first, zero when they are equal.
    static int compareKeys(char type, std::string_view a, std::string_view b);

    // Structural faults of the file (empty when it is sound).
    std::vector<std::string> verify() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tables
