// How a Dataset keeps the table's records in memory, reads them again when others change the file,
// keeps the index in step and orders the live records of its view.

#include "tables/Dataset.h"

#include "tables/DbfFile.h"
#include "tables/FieldCodec.h"
#include "tables/FileName.h"
#include "tables/Mdx.h"
#include "text/OemCodepage.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tables {

void Dataset::loadAll() {
    const std::uint32_t count = file_->readCount();
    RecordStore data;
    data.resize(std::size_t(count) * file_->recordLength());
    if (count > 0)
        file_->readRecords(1, count, data.data());
    // A memo pointer past the end of the memo file is refused here rather than on some later read.
    if (MemoFile* memo = file_->memo()) {
        const int reclen = file_->recordLength();
        for (const auto& f : file_->fields()) {
            if (f.type != 'M')
                continue;
            for (std::uint32_t r = 0; r < count; ++r) {
                const std::uint32_t block =
                    fieldcodec::memoBlock(std::string_view(data.data() + std::size_t(r) * reclen + f.offset, 10));
                if (!memo->contains(block))
                    throw TableError("The memo file \"" + memo->path().filename().string() + "\" is damaged: record " +
                                     std::to_string(r + 1) + " of " + file_->quotedName() + " points past its end");
            }
        }
    }
    data_ = std::move(data);
    count_ = count;
    const auto st = file_->stamp();
    stampSize_ = st.size;
    stampSec_ = st.mtime.tv_sec;
    stampNsec_ = st.mtime.tv_nsec;
}

const char* Dataset::record(std::uint32_t recno) const {
    return data_.data() + std::size_t(recno - 1) * file_->recordLength();
}

bool Dataset::isLive(std::uint32_t recno) const {
    return record(recno)[0] != '*';
}

std::string_view Dataset::keyOf(const char* rec) const {
    const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
    return std::string_view(rec + f.offset, static_cast<std::size_t>(f.width));
}

// All records (deleted ones too) grouped by key; within a key in record order.
void Dataset::buildOrder() {
    order_.clear();
    if (keyField_ < 0) {
        order_.reserve(count_);
        for (std::uint32_t r = 1; r <= count_; ++r)
            if (isLive(r))
                order_.push_back(r);
        return;
    }
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups;
    std::string_view lastKey;
    std::vector<std::uint32_t>* lastGroup = nullptr;
    for (std::uint32_t r = 1; r <= count_; ++r) {
        if (!isLive(r))
            continue;
        const std::string_view key = keyOf(record(r));
        if (!lastGroup || key != lastKey) {
            lastGroup = &groups[key];
            lastKey = key;
        }
        lastGroup->push_back(r);
    }
    std::vector<std::string_view> keys;
    keys.reserve(groups.size());
    for (const auto& g : groups)
        keys.push_back(g.first);
    std::sort(keys.begin(), keys.end());
    order_.reserve(count_);
    for (const auto& k : keys) {
        const auto& g = groups[k];
        order_.insert(order_.end(), g.begin(), g.end());
    }
}

void Dataset::openIndex() {
    keyField_ = fieldIndex(options_.indexTag);
    if (keyField_ < 0 || file_->fields()[static_cast<std::size_t>(keyField_)].type != 'C')
        throw TableError("The table " + file_->quotedName() + " has no character field " + options_.indexTag +
                         " for its index tag");
    const std::filesystem::path folder = file_->path().parent_path();
    const auto found = findFileNoCase(folder, options_.indexFile);
    indexPath_ = found ? *found : folder / options_.indexFile;

    // Appends are held off while the index is compared with the table; appenders change both under
    // this lock, so the two agree whenever it is free.
    ByteLock appendLock = file_->lockAppend();
    loadAll();
    verifyIndex();
    if (!file_->productionIndexFlag() || !file_->fields()[static_cast<std::size_t>(keyField_)].indexed)
        file_->setIndexFlags(keyField_);
}

// Opens the index, throwing MdxError when it is damaged. True when it lists every record once, in key order
// then record order, with the record's key; the live ones then give the order of the view. The order itself is
// part of the check of the tree, in the same pass. Index order visits the records out of file order, so each
// entry waits a few steps in a small queue while its record is fetched into the cache.
bool Dataset::indexMatches() {
    const std::size_t width = static_cast<std::size_t>(file_->fields()[static_cast<std::size_t>(keyField_)].width);
    constexpr std::uint32_t kAhead = 16;
    std::string queued(kAhead * width, ' '); // keys of the entries waiting, by position modulo kAhead
    std::uint32_t queuedRecno[kAhead] = {};
    order_.clear();
    order_.reserve(count_);
    std::uint32_t seen = 0;
    auto compare = [&](std::uint32_t slot) {
        const std::uint32_t recno = queuedRecno[slot];
        const char* rec = record(recno);
        const std::string_view own = keyOf(rec);
        if (std::memcmp(own.data(), queued.data() + slot * width, width) != 0)
            return false;
        if (rec[0] != '*')
            order_.push_back(recno);
        return true;
    };
    const MdxIndex::EntryVisitor visit = [&](std::string_view key, std::uint32_t recno) {
        if (recno < 1 || recno > count_ || seen >= count_ || key.size() != width)
            return false;
        const char* rec = record(recno);
        __builtin_prefetch(rec);
        __builtin_prefetch(keyOf(rec).data() + width - 1);
        const std::uint32_t slot = seen % kAhead;
        if (seen >= kAhead && !compare(slot))
            return false;
        std::memcpy(queued.data() + slot * width, key.data(), width);
        queuedRecno[slot] = recno;
        ++seen;
        return true;
    };
    bool complete = false;
    index_ = std::make_unique<MdxIndex>(indexPath_, options_.indexTag, visit, complete);
    for (std::uint32_t i = seen >= kAhead ? seen - kAhead : 0; complete && i < seen; ++i)
        complete = compare(i % kAhead);
    return complete && seen == count_;
}

void Dataset::verifyIndex() {
    const int width = file_->fields()[static_cast<std::size_t>(keyField_)].width;
    // The index holds deleted records as well: the expected entries are every record by key.
    auto expected = [&] {
        std::vector<MdxIndex::Entry> entries;
        entries.reserve(count_);
        for (std::uint32_t r = 1; r <= count_; ++r)
            entries.push_back({std::string(keyOf(record(r))), r});
        std::stable_sort(entries.begin(), entries.end(),
                         [](const MdxIndex::Entry& a, const MdxIndex::Entry& b) { return a.key < b.key; });
        return entries;
    };
    if (std::filesystem::exists(indexPath_)) {
        try {
            if (indexMatches())
                return;
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    buildOrder();
    // Rebuilt in place, a tag with keys of another length than the field would still disagree with it.
    if (index_ && index_->keyLength() != width)
        index_.reset();
    if (index_) {
        try {
            index_->rebuild(expected());
            return;
        } catch (const MdxError&) {
            index_.reset();
        }
    }
    std::error_code ec;
    std::filesystem::remove(indexPath_, ec);
    MdxIndex::create(indexPath_, options_.indexTag, options_.indexTag, width, expected());
    index_ = std::make_unique<MdxIndex>(indexPath_, options_.indexTag);
}

// ---- the view ----

void Dataset::computeRange() {
    lo_ = 0;
    hi_ = order_.size();
    if (!master_)
        return;
    if (!master_->isOpen() || master_->isEmpty() || keyField_ < 0) {
        lo_ = hi_ = 0;
        return;
    }
    const auto& f = file_->fields()[static_cast<std::size_t>(keyField_)];
    std::string key = master_->fieldText(masterField_);
    if (options_.oemText)
        key = codepage::oem::toOem(key);
    key.resize(static_cast<std::size_t>(f.width), ' ');
    const auto begin = order_.begin();
    auto lo = std::lower_bound(begin, order_.end(), std::string_view(key),
                               [&](std::uint32_t r, std::string_view k) { return keyOf(record(r)) < k; });
    auto hi = std::upper_bound(lo, order_.end(), std::string_view(key),
                               [&](std::string_view k, std::uint32_t r) { return k < keyOf(record(r)); });
    lo_ = static_cast<std::size_t>(lo - begin);
    hi_ = static_cast<std::size_t>(hi - begin);
}

int Dataset::visibleCount() const {
    return file_ ? static_cast<int>(hi_ - lo_) : 0;
}

int Dataset::visibleRow() const {
    return (file_ && state_ != State::Insert) ? pos_ : -1;
}

int Dataset::rowOf(std::uint32_t recno) const {
    if (recno == 0 || recno > count_ || !isLive(recno))
        return -1;
    const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(lo_);
    const auto end = order_.begin() + static_cast<std::ptrdiff_t>(hi_);
    std::vector<std::uint32_t>::const_iterator it;
    if (keyField_ < 0) {
        it = std::lower_bound(begin, end, recno);
    } else {
        const std::string_view key = keyOf(record(recno));
        it = std::lower_bound(begin, end, recno, [&](std::uint32_t a, std::uint32_t b) {
            const auto ka = keyOf(record(a));
            return ka < key || (ka == key && a < b);
        });
    }
    return (it != end && *it == recno) ? static_cast<int>(it - begin) : -1;
}

void Dataset::placeAt(std::uint32_t recno, int fallbackRow) {
    const int n = visibleCount();
    int row = rowOf(recno);
    if (row < 0)
        row = n == 0 ? -1 : std::clamp(fallbackRow, 0, n - 1);
    pos_ = row;
    if (row < 0)
        eof_ = bof_ = true;
    else
        eof_ = bof_ = false;
}

std::uint32_t Dataset::currentRecno() const {
    if (!file_ || pos_ < 0 || pos_ >= visibleCount())
        return 0;
    return order_[lo_ + static_cast<std::size_t>(pos_)];
}

void Dataset::insertIntoOrder(std::uint32_t recno) {
    if (keyField_ < 0) {
        order_.insert(std::upper_bound(order_.begin(), order_.end(), recno), recno);
        return;
    }
    const std::string_view key = keyOf(record(recno));
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = keyOf(record(a));
        return ka < key || (ka == key && a < recno);
    });
    order_.insert(it, recno);
}

void Dataset::removeFromOrder(std::uint32_t recno, std::string_view key) {
    if (keyField_ < 0) {
        auto it = std::lower_bound(order_.begin(), order_.end(), recno);
        if (it != order_.end() && *it == recno)
            order_.erase(it);
        return;
    }
    // key is the record's key as it was ordered, which may differ from its bytes now.
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = a == recno ? key : keyOf(record(a));
        return ka < key || (ka == key && a < recno);
    });
    if (it != order_.end() && *it == recno)
        order_.erase(it);
    else
        std::erase(order_, recno);
}

void Dataset::pullAppended(std::uint32_t count) {
    if (count <= count_)
        return;
    const std::size_t reclen = static_cast<std::size_t>(file_->recordLength());
    data_.resize(std::size_t(count) * reclen);
    file_->readRecords(count_ + 1, count - count_, data_.data() + std::size_t(count_) * reclen);
    const std::uint32_t old = count_;
    count_ = count;
    for (std::uint32_t r = old + 1; r <= count; ++r)
        if (isLive(r))
            insertIntoOrder(r);
}

void Dataset::refreshIfChanged() {
    if (!file_ || state_ != State::Browse)
        return;
    if (!changedElsewhere())
        return;
    const std::uint32_t current = currentRecno();
    loadAll();
    buildOrder();
    computeRange();
    placeAt(current, pos_);
    notify(Change::DataChanged);
}

bool Dataset::changedElsewhere() const {
    const auto st = file_->stamp();
    return !(st.size == stampSize_ && st.mtime.tv_sec == stampSec_ && st.mtime.tv_nsec == stampNsec_);
}

// After a write of ours: when someone else had written since we last read, read it all again so
// that their changes are not hidden behind our newer time stamp.
void Dataset::afterWrite(bool stale) {
    if (stale) {
        loadAll();
        buildOrder();
        return;
    }
    const auto st = file_->stamp();
    stampSize_ = st.size;
    stampSec_ = st.mtime.tv_sec;
    stampNsec_ = st.mtime.tv_nsec;
}
} // namespace tables
