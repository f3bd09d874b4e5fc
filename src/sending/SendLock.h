#pragma once

#include "tables/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sending {

// One sender per folder: an exclusive lock on one byte of the outbox table, held for the length
// of a run. It belongs to the open file description, so two runs exclude each other whether
// they are two processes, two computers on a shared folder or two runs in one process.
// The byte lies above every lock offset of the dBase conventions (dBase IV counts down from
// 0xEFFFFFFF, Clipper locks from 1,000,000,000 up, FoxPro below 0x7FFFFFFF), so no dBase
// program takes it and queueing, which locks records and the append byte, is never held up.
class SendLock {
public:
    static constexpr std::uint64_t kOffset = 0xF0000000ull;

    SendLock() = default;
    ~SendLock();
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;

    enum class Result { Taken, Busy, Failed };
    // Does not wait: Busy when another run holds the lock. Failed sets error().
    Result tryTake(const std::filesystem::path& table);
    void release();
    bool held() const { return fd_.valid(); }
    const std::string& error() const { return error_; }

private:
    tables::fileio::Fd fd_;
    std::string error_;
};

} // namespace sending
