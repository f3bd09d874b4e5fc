#include "tables/MdxOtherTags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tables/FileName.h"
#include "tables/MdxKey.h"

namespace tables {

namespace {

// A number as the decimal text a numeric key is made from.
std::string numberText(double v) {
    char buf[64];
    if (std::fabs(v) < 1e18 && v == std::floor(v))
        std::snprintf(buf, sizeof buf, "%.0f", v + 0.0);
    else
        std::snprintf(buf, sizeof buf, "%.10f", v);
    return buf;
}

} // namespace

std::optional<TagKeys> TagKeys::of(const MdxIndex::TagInfo& tag, const std::vector<FieldDef>& fields) {
    const bool sized = tag.type == 'C' ? tag.keyLength >= 1 && tag.keyLength <= 254
                                       : tag.type == 'N' && tag.keyLength == mdx::kNumericKeyLength;
    if (!sized || (tag.filtered && tag.filter.empty()))
        return std::nullopt;
    std::optional<TagExpression> key = TagExpression::parse(tag.expression, fields);
    if (!key || key->type() != tag.type)
        return std::nullopt;
    std::optional<TagExpression> filter;
    if (tag.filtered) {
        filter = TagExpression::parse(tag.filter, fields);
        if (!filter || filter->type() != 'L')
            return std::nullopt;
    }
    return TagKeys(tag, std::move(*key), std::move(filter));
}

std::optional<std::string> TagKeys::keyOf(const char* record) const {
    if (filter_ && !filter_->evaluate(record).logical)
        return std::nullopt;
    TagExpression::Value v = key_.evaluate(record);
    if (tag_.type == 'N')
        return mdx::numericKey(numberText(v.number));
    v.text.resize(static_cast<std::size_t>(tag_.keyLength), ' ');
    return std::move(v.text);
}

bool TagKeys::less(const MdxIndex::Entry& a, const MdxIndex::Entry& b) const {
    int c = MdxIndex::compareKeys(tag_.type, a.key, b.key);
    if (tag_.descending)
        c = -c;
    return c < 0 || (c == 0 && a.recno < b.recno);
}

std::vector<MdxIndex::Entry> TagKeys::expected(const TagRecords& records) const {
    std::vector<MdxIndex::Entry> entries;
    entries.reserve(records.count);
    for (std::uint32_t r = 1; r <= records.count; ++r)
        if (std::optional<std::string> key = keyOf(records.record(r)))
            entries.push_back({std::move(*key), r});
    std::sort(entries.begin(), entries.end(), [this](const auto& a, const auto& b) { return less(a, b); });
    if (tag_.unique)
        entries.erase(
            std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
            entries.end());
    return entries;
}

// The tree check that opening a tag runs checks its order on the way: a tag that allows equal keys then agrees
// when each entry names a record the condition keeps, under that record's key, and names each such record once.
// A unique tag's entries are compared with the expected ones, which need sorting to know each key's first record.
std::unique_ptr<MdxIndex> openIfAgrees(const std::filesystem::path& index, const TagKeys& keys,
                                       const TagRecords& records) {
    const std::size_t length = static_cast<std::size_t>(keys.tag().keyLength);
    std::size_t at = 0, wanted = 0;
    MdxIndex::EntryVisitor visit;
    std::vector<MdxIndex::Entry> want;
    std::string own;        // every record's key, length bytes each, by record number from 1
    std::vector<char> seen; // 0: left out by the condition, 1: still to be met, 2: met
    if (keys.tag().unique) {
        want = keys.expected(records);
        wanted = want.size();
        visit = [&](std::string_view key, std::uint32_t recno) {
            if (at >= want.size() || want[at].recno != recno || want[at].key != key)
                return false;
            ++at;
            return true;
        };
    } else {
        own.assign(std::size_t(records.count) * length, ' ');
        seen.assign(std::size_t(records.count) + 1, 0);
        for (std::uint32_t r = 1; r <= records.count; ++r) {
            if (const std::optional<std::string> key = keys.keyOf(records.record(r))) {
                own.replace(std::size_t(r - 1) * length, length, *key);
                seen[r] = 1;
                ++wanted;
            }
        }
        visit = [&](std::string_view key, std::uint32_t recno) {
            if (recno < 1 || recno > records.count || seen[recno] != 1 || key.size() != length ||
                own.compare(std::size_t(recno - 1) * length, length, key) != 0)
                return false;
            seen[recno] = 2;
            ++at;
            return true;
        };
    }
    bool complete = false;
    auto tag = std::make_unique<MdxIndex>(index, keys.tag().name, visit, complete);
    if (!complete || at != wanted || tag->keyLength() != keys.tag().keyLength)
        return nullptr;
    return tag;
}

bool plainTag(const std::filesystem::path& index, std::string_view tag) {
    for (const MdxIndex::TagInfo& info : MdxIndex::tags(index))
        if (equalsNoCase(info.name, tag))
            return !info.descending && !info.unique && !info.filtered;
    return false;
}

OtherTags::~OtherTags() = default;

void OtherTags::open(const std::filesystem::path& index, const std::string& ownTag, const std::vector<FieldDef>& fields,
                     const TagRecords& records) {
    tags_.clear();
    for (const MdxIndex::TagInfo& info : MdxIndex::tags(index)) {
        if (equalsNoCase(info.name, ownTag))
            continue;
        std::optional<TagKeys> keys = TagKeys::of(info, fields);
        if (!keys)
            continue; // kept as it is
        std::unique_ptr<MdxIndex> tag;
        try {
            tag = openIfAgrees(index, *keys, records);
        } catch (const MdxError&) {
            // A damaged tree is rebuilt like a stale one.
        }
        try {
            if (!tag) {
                MdxIndex::rebuildTag(index, info.name, info.keyLength, keys->expected(records));
                tag = std::make_unique<MdxIndex>(index, info.name);
            }
            tags_.push_back({std::move(*keys), std::move(tag), std::nullopt});
        } catch (const MdxError&) {
            // Left as it is.
        }
    }
}

bool OtherTags::keysDiffer(const char* before, const char* after) const {
    return std::any_of(tags_.begin(), tags_.end(),
                       [&](const Tag& t) { return t.index && !t.keys.sameKey(before, after); });
}

void OtherTags::change(Tag& tag, const std::function<void()>& step) {
    if (!tag.index)
        return;
    try {
        step();
    } catch (const MdxError&) {
        // Whoever opens the table next finds the tag stale and rebuilds it.
        tag.index.reset();
        tag.holders.reset();
    }
}

void OtherTags::learn(Tag& tag, const TagRecords& records) {
    if (tag.holders)
        return;
    tag.holders.emplace();
    for (std::uint32_t r = 1; r <= records.count; ++r)
        if (std::optional<std::string> key = tag.keys.keyOf(records.record(r)))
            (*tag.holders)[std::move(*key)].insert(r);
}

// A unique tag lists the first record of each key: a record that comes before the one listed takes its place.
void OtherTags::add(Tag& tag, const std::string& key, std::uint32_t recno, const TagRecords& records) {
    if (!tag.keys.tag().unique) {
        tag.index->insert({key, recno});
        return;
    }
    learn(tag, records);
    std::set<std::uint32_t>& holders = (*tag.holders)[key];
    holders.insert(recno);
    if (*holders.begin() != recno)
        return;
    for (const MdxIndex::Entry& e : tag.index->entriesWithKey(key))
        if (e.recno != recno)
            tag.index->remove(e);
    tag.index->insert({key, recno});
}

// When the record listed under a unique key goes, the next record with that key is listed instead.
void OtherTags::drop(Tag& tag, const std::string& key, std::uint32_t recno, const TagRecords& records) {
    tag.index->remove({key, recno});
    if (!tag.keys.tag().unique)
        return;
    learn(tag, records);
    auto it = tag.holders->find(key);
    if (it == tag.holders->end())
        return;
    it->second.erase(recno);
    if (it->second.empty()) {
        tag.holders->erase(it);
        return;
    }
    if (tag.index->entriesWithKey(key).empty())
        tag.index->insert({key, *it->second.begin()});
}

// The appended records come after every other, so under a unique key one of them is listed only when no earlier
// record holds that key: the first of them that does then. Either way only their keys are merged into the tag.
void OtherTags::appended(std::uint32_t first, std::uint32_t last, const TagRecords& records) {
    for (Tag& tag : tags_) {
        change(tag, [&] {
            std::vector<MdxIndex::Entry> added;
            std::set<std::string> listed; // unique keys given a record in this batch
            for (std::uint32_t r = first; r <= last; ++r) {
                std::optional<std::string> key = tag.keys.keyOf(records.record(r));
                if (!key)
                    continue;
                if (tag.keys.tag().unique) {
                    bool heldBefore = false;
                    if (tag.holders) {
                        std::set<std::uint32_t>& holders = (*tag.holders)[*key];
                        heldBefore = !holders.empty();
                        holders.insert(r);
                    } else {
                        heldBefore = listed.count(*key) != 0 || !tag.index->entriesWithKey(*key).empty();
                    }
                    if (heldBefore || !listed.insert(*key).second)
                        continue;
                }
                added.push_back({std::move(*key), r});
            }
            tag.index->insertMany(std::move(added));
        });
    }
}

void OtherTags::rewritten(std::uint32_t recno, const char* before, const char* after, const TagRecords& records) {
    for (Tag& tag : tags_) {
        change(tag, [&] {
            const std::optional<std::string> was = tag.keys.keyOf(before), now = tag.keys.keyOf(after);
            if (was == now)
                return;
            if (was)
                drop(tag, *was, recno, records);
            if (now)
                add(tag, *now, recno, records);
        });
    }
}

void OtherTags::reloaded() {
    for (Tag& tag : tags_)
        tag.holders.reset();
}

} // namespace tables
