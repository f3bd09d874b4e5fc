#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

class MdxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A dBase IV production index (.MDX) holding one character tag, kept valid
// after every change so that other dBase programs can use it.
class MdxIndex {
public:
    struct Entry {
        std::string key;     // the field's bytes, blank-padded to the key length
        std::uint32_t recno; // 1-based record number in the table
        bool operator==(const Entry&) const = default;
    };

    // Writes a new index with one tag over a character field of keyLength bytes.
    static void create(const std::filesystem::path& file, std::string_view tagName, std::string_view fieldName,
                       int keyLength, const std::vector<Entry>& entries);

    // Opens an existing index; throws MdxError naming the file when it is damaged.
    MdxIndex(const std::filesystem::path& file, std::string_view tagName);
    ~MdxIndex();
    MdxIndex(const MdxIndex&) = delete;
    MdxIndex& operator=(const MdxIndex&) = delete;

    void insert(const Entry& entry);
    void remove(const Entry& entry);
    void rebuild(const std::vector<Entry>& entries);

    // Every entry of the tag in key order, equal keys in record-number order.
    std::vector<Entry> entries() const;
    // The same entries without copies: visit gets each key (valid only during the call) and record number,
    // and returns false to stop. Returns false when stopped; throws MdxError when the tree is damaged.
    bool forEachEntry(const std::function<bool(std::string_view key, std::uint32_t recno)>& visit) const;
    // The entries whose key equals key (blank-padded), in record-number order; reads only the blocks on the way.
    std::vector<Entry> entriesWithKey(std::string_view key) const;

    // Structural faults of the file (empty when it is sound).
    std::vector<std::string> verify() const;

private:
    struct Impl;
    Impl* impl_;
};

} // namespace tables
