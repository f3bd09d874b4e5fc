#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tables {

// Lock offsets of the dBase IV convention: they lie far beyond the data, so they never block reads.
namespace lockoffset {
constexpr std::uint64_t kAppend = 0xEFFFFFFFull; // table file: appending a record
constexpr std::uint64_t kHeader = 0xEFFFFFFEull; // table file: changing the header
constexpr std::uint64_t kIndex = 0xEFFFFFFEull;  // index file: changing any block
constexpr std::uint64_t kMemo = 0xEFFFFFFEull;   // memo file: allocating blocks
inline std::uint64_t record(std::uint32_t recno) {
    return 0xEFFFFFFEull - recno;
}
} // namespace lockoffset

// An exclusive one-byte lock owned by the open file description (so that two handles of one process
// exclude each other and closing another handle of the file keeps it). Waits a short bounded time
// for a lock held elsewhere, then throws TableError with `what` in the text.
class ByteLock {
public:
    ByteLock() = default;
    // what names the locked thing in the English message; lockedKey and lockedArgs give the
    // catalogue text the user reads when another process holds it.
    ByteLock(int fd, std::uint64_t offset, const std::string& what, std::string lockedKey = {},
             std::vector<std::string> lockedArgs = {});
    ~ByteLock();
    ByteLock(ByteLock&& other) noexcept;
    ByteLock& operator=(ByteLock&& other) noexcept;
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

    // How long a lock held by someone else is waited for.
    static constexpr int kWaitMilliseconds = 1500;

private:
    int fd_ = -1;
    std::uint64_t offset_ = 0;
};

} // namespace tables
