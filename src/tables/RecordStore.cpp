/*
 * Keeps a growable byte block either on the heap or, from 2 MiB up, in a mapping of its own. The
 * capacity alone tells which of the two it is, so it must always be stored and passed together
 * with its pointer.
 */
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

// A large store has a mapping of its own, which grows in place or moves without its bytes being copied.
char* allocate(std::size_t capacity) {
    if (capacity >= kHugePage) {
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // This is only a hint, so its result is ignored: the mapping works with small pages too.
        madvise(p, capacity, MADV_HUGEPAGE);
        return static_cast<char*>(p);
    }
    void* p = std::malloc(capacity);
    if (!p)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

// An empty store arrives here as null with capacity 0 and takes the free branch, which accepts
// null.
void release(char* data, std::size_t capacity) {
    if (capacity >= kHugePage)
        munmap(data, capacity);
    else
        std::free(data);
}

} // namespace

RecordStore::~RecordStore() {
    release(data_, capacity_);
}

RecordStore::RecordStore(RecordStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
    if (this != &other) {
        release(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void RecordStore::resize(std::size_t n) {
    if (n > capacity_) {
        // Growing by at least half keeps repeated small resizes cheap: from 4096, a request for
        // 5000 gives 6144.
        std::size_t capacity = std::max<std::size_t>({n, capacity_ + capacity_ / 2, 4096});
        // Rounds up to whole huge pages: 3000000 becomes 4194304.
        if (capacity >= kHugePage)
            capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        if (capacity_ >= kHugePage) {
            void* moved = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED)
                throw std::bad_alloc();
            madvise(moved, capacity, MADV_HUGEPAGE);
            data_ = static_cast<char*>(moved);
        } else {
            // The new block is obtained before the old one is released, so a failed allocation
            // leaves the store as it was.
            char* fresh = allocate(capacity);
            if (size_ > 0)
                std::memcpy(fresh, data_, size_);
            release(data_, capacity_);
            data_ = fresh;
        }
        capacity_ = capacity;
    }
    size_ = n;
}

void RecordStore::clear() {
    release(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

} // namespace tables
