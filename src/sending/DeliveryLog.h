#pragma once

#include "sending/PhoneClient.h"
#include "tables/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sending {

// One message handed to the phone: our id for it, where it came from and how far it got.
struct Delivery {
    std::string id;
    std::uint32_t outboxRecno = 0;
    std::uint64_t fingerprint = 0;  // of the outbox record, so that a changed record is not taken for it
    std::uint32_t archiveMark = 0;  // the archive's record count just before it was handed over
    std::string number;             // as the phone got it
    bool done = false;              // archived (when kept) and out of the outbox
    std::uint32_t archiveRecno = 0; // its archive record; 0 when none was kept
    std::optional<MessageState> state;
    std::int64_t time = 0; // seconds since 1970 of the last state seen
};

// The delivery states of the messages sent through the phone, and the journal that keeps a
// message from being handed to it twice: "delivery.log" beside the tables, a text file that
// only grows, one line per event.
//   H id recno fingerprint archiveMark number   about to hand the outbox record over (flushed first)
//   A id archiveRecno state time                 archived and deleted from the outbox
//   S id state time                              a later state read from the phone
// The five tables keep their schemas; this file is ours alone.
class DeliveryLog {
public:
    explicit DeliveryLog(std::filesystem::path file);
    ~DeliveryLog();
    DeliveryLog(const DeliveryLog&) = delete;
    DeliveryLog& operator=(const DeliveryLog&) = delete;

    // A handing over of this outbox record that began and did not end, or nullptr.
    const Delivery* inFlight(std::uint32_t recno, std::uint64_t fingerprint) const;
    // Written and flushed, with every line before it, before the message goes to the phone.
    // Throws std::runtime_error naming the file.
    void handing(const Delivery& delivery);
    void archived(const std::string& id, std::uint32_t archiveRecno, MessageState state, std::int64_t time);
    void stateChanged(const std::string& id, MessageState state, std::int64_t time);
    // What was written since the last flush reaches the disk.
    void flush();

    // In the order they were handed over.
    std::vector<Delivery> deliveries() const;
    // Handed over and archived, and still on their way.
    std::vector<Delivery> unfinished() const;

    const std::filesystem::path& file() const { return file_; }

private:
    void append(const std::string& line);
    void openForWriting();

    std::filesystem::path file_;
    std::vector<std::string> order_;
    std::map<std::string, Delivery> byId_;
    tables::fileio::Fd fd_;
    bool dirty_ = false;
};

// The log of the folder that holds the outbox table.
std::filesystem::path deliveryLogBeside(const std::filesystem::path& table);

} // namespace sending
