#pragma once

// The tags that other dBase programs put into a table's production index beside the table's own, and how they
// follow the table: each tag whose key expression and FOR condition are understood here is compared with the
// table when the table is opened, rebuilt in place when it disagrees or its tree is damaged, and changed with
// every write after that. The others are kept as they are.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/DbfFile.h"
#include "tables/Mdx.h"
#include "tables/TagExpression.h"

namespace tables {

// The records a tag is compared with: numbers 1..count, deleted ones included, as dBase keeps them.
struct TagRecords {
    std::uint32_t count = 0;
    std::function<const char*(std::uint32_t recno)> record;
};

// How the entries of one tag follow from the table's records.
class TagKeys {
public:
    // Nothing when the tag is not one kept up to date here: a key that is neither character nor numeric, an
    // expression or condition not understood, or one whose kind does not fit the tag.
    static std::optional<TagKeys> of(const MdxIndex::TagInfo& tag, const std::vector<FieldDef>& fields);

    const MdxIndex::TagInfo& tag() const { return tag_; }

    // The key the tag holds for a record, at the tag's key length; nothing when the FOR condition leaves the
    // record out.
    std::optional<std::string> keyOf(const char* record) const;

    // Whether the two records have the same key, or are both left out.
    bool sameKey(const char* a, const char* b) const { return keyOf(a) == keyOf(b); }

    // Every entry the tag holds for the records, in the tag's order: each record the condition keeps, under its
    // key; a unique tag keeps one record a key, the first in the file, as dBase does when it builds the tag.
    std::vector<MdxIndex::Entry> expected(const TagRecords& records) const;

    // Index order of two entries of the tag.
    bool less(const MdxIndex::Entry& a, const MdxIndex::Entry& b) const;

private:
    TagKeys(MdxIndex::TagInfo tag, TagExpression key, std::optional<TagExpression> filter)
        : tag_(std::move(tag)), key_(std::move(key)), filter_(std::move(filter)) {}

    MdxIndex::TagInfo tag_;
    TagExpression key_;
    std::optional<TagExpression> filter_;
};

// The tag, opened, when it agrees with the table: it lists exactly the expected entries, in order; null when it
// does not. Throws MdxError when its tree is damaged.
std::unique_ptr<MdxIndex> openIfAgrees(const std::filesystem::path& index, const TagKeys& keys,
                                       const TagRecords& records);

// Whether the index holds the tag as an ascending tag that lists every record: without a FOR condition and
// without unique keys. False when the file does not list the tag.
bool plainTag(const std::filesystem::path& index, std::string_view tag);

class OtherTags {
public:
    // Compares every tag of the index but the table's own (ownTag) with the records, and rebuilds in place those
    // kept up to date that disagree. One that cannot be mended is left as it is and not changed after.
    void open(const std::filesystem::path& index, const std::string& ownTag, const std::vector<FieldDef>& fields,
              const TagRecords& records);

    // Whether a record's change touches a key of a tag kept up to date.
    bool keysDiffer(const char* before, const char* after) const;

    // The records first..last were appended and are among records.
    void appended(std::uint32_t first, std::uint32_t last, const TagRecords& records);
    // Record recno changed from before to after; records may show either.
    void rewritten(std::uint32_t recno, const char* before, const char* after, const TagRecords& records);
    // The records were read again from the file: what was learnt of them is dropped.
    void reloaded();

    ~OtherTags();

private:
    struct Tag {
        TagKeys keys;
        std::unique_ptr<MdxIndex> index;
        // A unique tag's records by key, learnt from the records when first needed.
        std::optional<std::map<std::string, std::set<std::uint32_t>>> holders;
    };
    void add(Tag& tag, const std::string& key, std::uint32_t recno, const TagRecords& records);
    void drop(Tag& tag, const std::string& key, std::uint32_t recno, const TagRecords& records);
    void learn(Tag& tag, const TagRecords& records);
    // Runs change on a tag; one that fails is left alone from here on.
    void change(Tag& tag, const std::function<void()>& step);

    std::vector<Tag> tags_;
};

} // namespace tables
