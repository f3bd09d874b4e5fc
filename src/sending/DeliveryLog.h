#pragma once

#include "sending/PhoneClient.h"
#include "tables/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sending {

// Which transport a message was handed to.
enum class Via { Phone, Modem };

// One message handed to the phone or the modem: our id for it, where it came from and how far it got.
struct Delivery {
    std::string id;
    std::uint32_t outboxRecno = 0;
    std::uint64_t fingerprint = 0; // of the outbox record, so that a changed record is not taken for it
    std::uint32_t archiveMark = 0; // the archive's record count just before it was handed over
    std::string number;            // as the phone or the modem got it
    std::string smsPath;           // the modem's object for the message; empty for the phone
    std::uint64_t textPrint = 0;   // of the text the modem got, so that another object at that path is not taken for it
    bool done = false;             // archived (when kept) and out of the outbox
    std::uint32_t archiveRecno = 0; // its archive record; 0 when none was kept
    std::optional<MessageState> state;
    std::int64_t time = 0; // seconds since 1970 of the last state seen
    bool settled = false;  // no later state can be learnt (the modem no longer knows the message)

    Via via() const { return smsPath.empty() ? Via::Phone : Via::Modem; }
};

// The delivery states of the messages sent through the phone or the modem, and the journal that
// keeps a message from being handed over twice: "delivery.log" beside the tables, a text file
// that grows by one line per event and is written anew, shorter, when compact() finds enough
// lines that are no longer needed.
//   H id recno fingerprint archiveMark number [smsPath textPrint]
//                                 about to hand the outbox record over (flushed first); the modem's
//                                 object for it, created before and sent after this line
//   A id archiveRecno state time  archived and deleted from the outbox
//   S id state time               a later state read from the phone or the modem
//   G id time                     the modem no longer knows the message: its last state stays
// The five tables keep their schemas; this file is ours alone.
class DeliveryLog {
public:
    explicit DeliveryLog(std::filesystem::path file);
    ~DeliveryLog();
    DeliveryLog(const DeliveryLog&) = delete;
    DeliveryLog& operator=(const DeliveryLog&) = delete;

    // The latest handing over of this outbox record to this transport, or nullptr. One not done
    // began in a run that did not end; one done lost its outbox deletion (and maybe its archive
    // record) to a power cut that kept this log's line.
    const Delivery* lastHanding(std::uint32_t recno, std::uint64_t fingerprint, Via via = Via::Phone) const;
    // Written and flushed, with every line before it, before the message goes to the phone.
    // Throws std::runtime_error naming the file.
    void handing(const Delivery& delivery);
    void archived(const std::string& id, std::uint32_t archiveRecno, MessageState state, std::int64_t time);
    void stateChanged(const std::string& id, MessageState state, std::int64_t time);
    void settled(const std::string& id, std::int64_t time);
    // What was written since the last flush reaches the disk.
    void flush();

    // In the order they were handed over.
    std::vector<Delivery> deliveries() const;
    // Handed over to this transport and archived, and still on their way.
    std::vector<Delivery> unfinished(Via via = Via::Phone) const;

    // Writes the file anew (aside, then renamed over it) without the deliveries that needed()
    // turns down, each one kept in its fewest lines, when that drops at least a quarter of the
    // file's lines. Every delivery but those archived and still on their way is offered to
    // needed(): one with a final state or settled, and one whose handing over did not end.
    // Call it with the folder's send lock held, before anything is written. True when it wrote.
    // Throws std::runtime_error naming the file.
    bool compact(const std::function<bool(const Delivery&)>& needed);
    // Lines read from the file and written since.
    std::size_t lines() const { return lines_; }

    const std::filesystem::path& file() const { return file_; }

private:
    void append(const std::string& line);
    void writeAll(const std::string& line);
    void openForWriting();

    std::filesystem::path file_;
    std::vector<std::string> order_;
    std::map<std::string, Delivery> byId_;
    tables::fileio::Fd fd_;
    bool dirty_ = false;
    std::size_t lines_ = 0;
};

// The log of the folder that holds the outbox table.
std::filesystem::path deliveryLogBeside(const std::filesystem::path& table);

} // namespace sending
