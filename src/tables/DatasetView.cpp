/*
 * Keeps a sorted list of live record numbers and works out from it which records show as rows and
 * where the cursor stands. The order comes from build or adopt; add, addAppended and remove keep
 * it sorted; a show call picks the stretch that counts as rows, and the cursor moves within it.
 * The list holds numbers only, so comparisons read the keys from the store's present bytes.
 * Changing the list leaves range and cursor as they were, so a show call and then a cursor call
 * must follow.
 */
#include "tables/DatasetView.h"

#include "tables/DatasetStore.h"

#include <algorithm>
#include <unordered_map>

namespace tables {

// The result points into the store's memory, so it holds only until the store changes or reloads
// its records.
std::string_view DatasetView::keyOf(std::uint32_t recno) const {
    return store_.keyOf(store_.record(recno), keyField_);
}

// ---- the order ----

// Live records grouped by key; within a key in record order.
void DatasetView::build(int keyField) {
    keyField_ = keyField;
    order_.clear();
    const std::uint32_t count = store_.count();
    if (keyField_ < 0) {
        order_.reserve(count);
        for (std::uint32_t r = 1; r <= count; ++r)
            if (store_.isLive(r))
                order_.push_back(r);
        return;
    }
    // Only the distinct keys are sorted, not the records. Records 1, 2, 3 with keys B, A, B give
    // the groups B: 1, 3 and A: 2, and so the order 2, 1, 3.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> groups;
    std::string_view lastKey;
    std::vector<std::uint32_t>* lastGroup = nullptr;
    for (std::uint32_t r = 1; r <= count; ++r) {
        if (!store_.isLive(r))
            continue;
        const std::string_view key = keyOf(r);
        // A run of equal keys skips the hash lookup. The pointer stays good while groups grows,
        // since an unordered_map does not move its elements when it rehashes.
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
    order_.reserve(count);
    for (const auto& k : keys) {
        const auto& g = groups[k];
        order_.insert(order_.end(), g.begin(), g.end());
    }
}

// The order must go by key bytes and then by record number, as build would make it, or the binary
// searches below miss records.
void DatasetView::adopt(int keyField, std::vector<std::uint32_t> order) {
    keyField_ = keyField;
    order_ = std::move(order);
}

// The store must hold the record's new bytes already. After a key change, remove has to come
// first, or recno would stand in the order twice.
void DatasetView::add(std::uint32_t recno) {
    if (keyField_ < 0) {
        order_.insert(std::upper_bound(order_.begin(), order_.end(), recno), recno);
        return;
    }
    const std::string_view key = keyOf(recno);
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = keyOf(a);
        return ka < key || (ka == key && a < recno);
    });
    order_.insert(it, recno);
}

// Records past every other: sorted among themselves, then merged into the order in one pass, so that a large
// batch does not move the whole order once a record.
void DatasetView::addAppended(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> added;
    // The test for 0 lets a first of 0 mean no records, and ends the loop if r wraps round past
    // the largest number.
    for (std::uint32_t r = first; r != 0 && r <= last; ++r)
        if (store_.isLive(r))
            added.push_back(r);
    if (added.size() < 2) {
        for (const std::uint32_t r : added)
            add(r);
        return;
    }
    const auto byKey = [this](std::uint32_t a, std::uint32_t b) {
        if (keyField_ < 0)
            return a < b;
        const std::string_view ka = keyOf(a), kb = keyOf(b);
        return ka < kb || (ka == kb && a < b);
    };
    std::sort(added.begin(), added.end(), byKey);
    const std::ptrdiff_t old = static_cast<std::ptrdiff_t>(order_.size());
    order_.insert(order_.end(), added.begin(), added.end());
    std::inplace_merge(order_.begin(), order_.begin() + old, order_.end(), byKey);
}

void DatasetView::remove(std::uint32_t recno, std::string_view key) {
    if (keyField_ < 0) {
        auto it = std::lower_bound(order_.begin(), order_.end(), recno);
        if (it != order_.end() && *it == recno)
            order_.erase(it);
        return;
    }
    // The record still stands where its old key put it, while the store may hold the new one.
    // Reading its bytes here could send the search the wrong way, so the key passed in stands for
    // it.
    auto it = std::lower_bound(order_.begin(), order_.end(), recno, [&](std::uint32_t a, std::uint32_t) {
        const auto ka = a == recno ? key : keyOf(a);
        return ka < key || (ka == key && a < recno);
    });
    if (it != order_.end() && *it == recno)
        order_.erase(it);
    else
        std::erase(order_, recno);
}

// ---- the range ----

void DatasetView::showAll() {
    lo_ = 0;
    hi_ = order_.size();
}

void DatasetView::showNone() {
    lo_ = hi_ = 0;
}

// Needs a key field. With the keys A, B, B, D, asking for B gives the range 1 to 3, and asking for
// C the empty range 3 to 3.
void DatasetView::showKey(std::string_view key) {
    const auto begin = order_.begin();
    auto lo =
        std::lower_bound(begin, order_.end(), key, [&](std::uint32_t r, std::string_view k) { return keyOf(r) < k; });
    auto hi =
        std::upper_bound(lo, order_.end(), key, [&](std::string_view k, std::uint32_t r) { return k < keyOf(r); });
    lo_ = static_cast<std::size_t>(lo - begin);
    hi_ = static_cast<std::size_t>(hi - begin);
}

int DatasetView::rowOf(std::uint32_t recno) const {
    // These tests come first because the store finds a record by plain arithmetic, which a number
    // outside 1..count() would carry out of its memory.
    if (recno == 0 || recno > store_.count() || !store_.isLive(recno))
        return -1;
    const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(lo_);
    const auto end = order_.begin() + static_cast<std::ptrdiff_t>(hi_);
    std::vector<std::uint32_t>::const_iterator it;
    if (keyField_ < 0) {
        it = std::lower_bound(begin, end, recno);
    } else {
        const std::string_view key = keyOf(recno);
        it = std::lower_bound(begin, end, recno, [&](std::uint32_t a, std::uint32_t b) {
            const auto ka = keyOf(a);
            return ka < key || (ka == key && a < b);
        });
    }
    return (it != end && *it == recno) ? static_cast<int>(it - begin) : -1;
}

// ---- the cursor ----

std::uint32_t DatasetView::current() const {
    if (pos_ < 0 || pos_ >= size())
        return 0;
    return recnoAt(pos_);
}

void DatasetView::toFirst() {
    pos_ = size() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
}

void DatasetView::toLast() {
    pos_ = size() - 1;
    eof_ = true;
    bof_ = pos_ < 0;
}

bool DatasetView::next() {
    // The cursor stays on the last row when the end is met: with 3 rows and pos_ 2, eof_ is set
    // and pos_ remains 2.
    if (pos_ + 1 >= size()) {
        eof_ = true;
        return false;
    }
    ++pos_;
    prefetch(pos_ + kPrefetchRows);
    eof_ = bof_ = false;
    return true;
}

bool DatasetView::prior() {
    if (pos_ <= 0) {
        bof_ = true;
        return false;
    }
    --pos_;
    prefetch(pos_ - kPrefetchRows);
    eof_ = bof_ = false;
    return true;
}

bool DatasetView::moveTo(int row) {
    if (row < 0 || row >= size())
        return false;
    pos_ = row;
    eof_ = bof_ = false;
    return true;
}

void DatasetView::placeAt(std::uint32_t recno, int fallbackRow) {
    const int n = size();
    int row = rowOf(recno);
    if (row < 0)
        row = n == 0 ? -1 : std::clamp(fallbackRow, 0, n - 1);
    pos_ = row;
    eof_ = bof_ = row < 0;
}

// Row 4 of a range that shrank to 4 rows becomes row 3. Only the upper side is bounded, so row
// must not be negative.
void DatasetView::clampTo(int row) {
    const int n = size();
    pos_ = n == 0 ? -1 : std::min(row, n - 1);
    eof_ = bof_ = n == 0;
}

// In index order the records lie scattered over memory: a scan asks for the record some rows on ahead of
// time, so that it is in the cache when the scan gets there.
void DatasetView::prefetch(int row) const {
    if (row < 0 || row >= size())
        return;
    const char* rec = store_.record(recnoAt(row));
    // Steps of 64 bytes touch one cache line each, up to 256 bytes. The last byte is asked for
    // separately, as a record may start in mid-line: one of 100 bytes is touched at 0, 64 and 99.
    const int length = std::min(store_.file().recordLength(), 256);
    for (int at = 0; at < length; at += 64)
        __builtin_prefetch(rec + at);
    __builtin_prefetch(rec + length - 1);
}

} // namespace tables
