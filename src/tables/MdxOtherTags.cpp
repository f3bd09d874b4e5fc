#include "tables/MdxOtherTags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tables/FileName.h"
#include "tables/MdxKey.h"

namespace tables {

namespace {

// Below this many appended records, inserting entry by entry costs less than writing the whole tag again.
constexpr std::uint32_t kRebuildFrom = 256;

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

bool tagAgrees(const std::filesystem::path& index, const TagKeys& keys, const TagRecords& records) {
    const std::vector<MdxIndex::Entry> want = keys.expected(records);
    std::size_t at = 0;
    const MdxIndex::EntryVisitor visit = [&](std::string_view key, std::uint32_t recno) {
        if (at >= want.size() || want[at].recno != recno || want[at].key != key)
            return false;
        ++at;
        return true;
    };
    bool complete = false;
    MdxIndex tag(index, keys.tag().name, visit, complete);
    return complete && at == want.size() && tag.keyLength() == keys.tag().keyLength;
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
        bool agrees = false;
        try {
            agrees = tagAgrees(index, *keys, records);
        } catch (const MdxError&) {
            // A damaged tree is rebuilt like a stale one.
        }
        try {
            if (!agrees)
                MdxIndex::rebuildTag(index, info.name, info.keyLength, keys->expected(records));
            auto tag = std::make_unique<MdxIndex>(index, info.name);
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

void OtherTags::appended(std::uint32_t first, std::uint32_t last, const TagRecords& records) {
    for (Tag& tag : tags_) {
        change(tag, [&] {
            if (last - first + 1 >= kRebuildFrom) {
                tag.index->rebuild(tag.keys.expected(records));
                tag.holders.reset();
                return;
            }
            for (std::uint32_t r = first; r <= last; ++r)
                if (std::optional<std::string> key = tag.keys.keyOf(records.record(r)))
                    add(tag, *key, r, records);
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
