#include "tables/RecordStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace tables {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

char* allocate(std::size_t capacity) {
    if (capacity >= kHugePage) {
        void* p = std::aligned_alloc(kHugePage, capacity);
        if (!p)
            throw std::bad_alloc();
        madvise(p, capacity, MADV_HUGEPAGE);
        return static_cast<char*>(p);
    }
    void* p = std::malloc(capacity);
    if (!p)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

} // namespace

RecordStore::~RecordStore() {
    std::free(data_);
}

RecordStore::RecordStore(RecordStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void RecordStore::resize(std::size_t n) {
    if (n > capacity_) {
        std::size_t capacity = std::max<std::size_t>({n, capacity_ + capacity_ / 2, 4096});
        if (capacity >= kHugePage)
            capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        char* fresh = allocate(capacity);
        if (size_ > 0)
            std::memcpy(fresh, data_, size_);
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
    }
    size_ = n;
}

void RecordStore::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

} // namespace tables
