#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tables {

class DatasetStore;

// The view side of a Dataset: its live records in order (by a key field, equal keys by record number, or in
// file order without one), the range a master link narrows that order to, and the cursor's row in the range.
class DatasetView {
public:
    explicit DatasetView(const DatasetStore& store) : store_(store) {}

    // The field the order goes by; -1 for file order.
    int keyField() const { return keyField_; }
    // Orders every live record of the store by keyField.
    void build(int keyField);
    // Takes an order found elsewhere (the index's), by keyField.
    void adopt(int keyField, std::vector<std::uint32_t> order);
    // A record that came into the store or whose key changed.
    void add(std::uint32_t recno);
    // The records first..last, which the store appended past all others; the deleted ones are left out.
    void addAppended(std::uint32_t first, std::uint32_t last);
    // key is the record's key as it was ordered, which may differ from its bytes now.
    void remove(std::uint32_t recno, std::string_view key);

    // The range: every record, none, or those whose key equals key (padded to the field's width).
    void showAll();
    void showNone();
    void showKey(std::string_view key);

    int size() const { return static_cast<int>(hi_ - lo_); }
    std::uint32_t recnoAt(int row) const { return order_[lo_ + static_cast<std::size_t>(row)]; }
    int rowOf(std::uint32_t recno) const; // -1 when it is not a live record of the range

    // The cursor's row (-1 when there is none) and its ends.
    int row() const { return pos_; }
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    std::uint32_t current() const; // 0 when there is no current record

    void toFirst();
    void toLast();
    bool next();  // false at the end, which it marks
    bool prior(); // false at the start, which it marks
    bool moveTo(int row);
    // To recno's row when it is in the range, else to fallbackRow kept within the range.
    void placeAt(std::uint32_t recno, int fallbackRow);
    // To row kept within the range, after the current record left it.
    void clampTo(int row);

private:
    static constexpr int kPrefetchRows = 8;
    void prefetch(int row) const;
    std::string_view keyOf(std::uint32_t recno) const;

    const DatasetStore& store_;
    int keyField_ = -1;
    std::vector<std::uint32_t> order_; // live records in order
    std::size_t lo_ = 0, hi_ = 0;      // the range: order_[lo_, hi_)
    int pos_ = -1;                     // row in the range
    bool eof_ = true, bof_ = true;
};

} // namespace tables
