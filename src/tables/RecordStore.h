#pragma once

#include <cstddef>

namespace tables {

// The records of a table in memory: one growable block of bytes, not cleared when it grows. Large
// tables get memory in huge pages, where taking fresh memory costs far less than in small ones.
class RecordStore {
public:
    RecordStore() = default;
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    RecordStore(RecordStore&& other) noexcept;
    RecordStore& operator=(RecordStore&& other) noexcept;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Keeps the first min(size, n) bytes; new bytes are undefined.
    void resize(std::size_t n);
    void clear();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace tables
