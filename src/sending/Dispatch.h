#pragma once

#include "rules/StringCatalogue.h"
#include "sending/ServerPolicy.h"
#include "sending/SmtpClient.h"
#include "tables/MessageRecord.h"
#include "tables/OperatorDirectory.h"
#include "text/Placeholders.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tables {
class Dataset;
}

namespace sending {

class SendJournal;
class SendLock;

// What a run takes from the settings, read when it starts.
struct DispatchOptions {
    SmtpSettings server;
    bool cyrillic = false; // send the text as stored instead of transliterated
    int maxSymbols = 159;  // the per-SMS limit, held as the limit minus one
    int copies = 1;        // of every part
    bool keepSent = true;  // copy each sent record into the sent archive
    StringCatalogue texts; // the texts shown, as they are when the run starts
    // After the server closed the line, the next connection comes at once when the last one
    // delivered mail; connections that delivered nothing are followed by a pause that grows
    // fourfold each time, and after maxReconnects of them in a row the run ends.
    int reconnectPauseMs = 500;
    int maxReconnects = 3;
    int pacePerMinute = 0; // the most mails a minute this server takes; 0: as fast as it answers
    // Sent records are archived and taken out of the outbox in groups of this many (and at the end
    // of a run); until then the journal, flushed with every mail, stands for them.
    int checkpointEvery = 32;
    // Records of operators that another transport sends are left in the outbox untouched.
    std::function<bool(const std::string& oper)> elsewhere;
};

// A message that stayed in the outbox while the run went on.
struct HeldMessage {
    enum class Reason { Refused, UnknownOperator, NoNumber, NoSender };
    Reason reason = Reason::Refused;
    int number = 0; // its place in this run, as the status line counted it
    std::string nomb, oper;
    std::string reply;      // the server's reply, for Refused
    int parts = 0;          // of the message
    int partsDelivered = 0; // whole parts the recipient already has
};

struct DispatchReport {
    enum class Outcome {
        NothingToSend, // the outbox was empty
        NoServer,      // no server address is set
        Busy,          // another run sends from this folder
        NotConnected,  // the server could not be reached or refused the connection or login
        Finished,      // every record was tried (held ones stay)
        Stopped,       // stopped by the user or a signal; the rest stays
        Failed,        // a failure ended the run at once (4xx, a broken line, a time-out, a table, a refusal
                       // of the whole session, a rate limit)
    };
    Outcome outcome = Outcome::NothingToSend;
    int sent = 0;    // records that left the outbox
    int waiting = 0; // records in the outbox at the end
    std::vector<HeldMessage> held;
    std::string error; // what ended the run, or the sender that leaves no room; empty otherwise
};

// Where a run's progress goes: panel 0 of the main window, or standard output.
class DispatchSink {
public:
    virtual ~DispatchSink() = default;
    virtual void status(const std::string& text) = 0; // windows-1251
    virtual void connected() = 0;                     // the "Connected" event
};

// Sends the whole outbox, record by record in queueing order, over one SMTP connection:
// each record cut into parts, every part sent in as many copies as asked, the sent copy
// stored before the record leaves the outbox. Widget-free; it runs on whatever thread calls
// run(), and owns the two tables and the client until run() returns.
//
// Departures from a plain "stop at the first error": a message that a server refuses for
// good (5xx) or that cannot be addressed (no number, no sender, an unknown operator) stays
// in the outbox and the run goes on with the next; a server that closes the line between
// mails is connected to again; the mails of a record that the server already took are
// remembered in a journal beside the outbox and are not sent again by a later run.
class Dispatch {
public:
    Dispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators, SmtpClient& client,
             DispatchOptions options, DispatchSink& sink);

    DispatchReport run();

    // From any thread, or a signal handler: the run ends after the mail in flight (a server
    // that does not answer gets about a second more).
    void stop() { stop_->store(true); }
    // A flag of the caller's that stop() sets and the run watches, for a caller that outlives
    // the run (a signal handler, a thread that may be asked to stop before the run starts).
    void useStopFlag(std::atomic<bool>& flag) { stop_ = &flag; }

private:
    // The phases of a run, in order. Each of the first four returns false when the run ends there,
    // with the report saying why.
    bool checkSettings(DispatchReport& report); // the tables open, something to send, a server set
    bool takeLock(SendLock& lock, const std::filesystem::path& table, DispatchReport& report);
    // Opens the journal (nothing is sent without it) and lets it forget records no longer queued.
    bool openJournal(SendJournal& journal, DispatchReport& report);
    bool connect(DispatchReport& report); // or uses the connection an earlier run kept
    // The outbox in groups: what is queued at the start, then what was queued meanwhile.
    void sendBatches(DispatchReport& report);
    // The last checkpoint, the line closed (unless the run failed) and the end-of-run line.
    void finish(DispatchReport& report);
    void endEarly(DispatchReport& report, DispatchReport::Outcome outcome, std::string error);
    // The client's events go to the sink and it watches the stop flag while the run lasts.
    class ClientHooks {
    public:
        explicit ClientHooks(Dispatch& dispatch);
        ~ClientHooks();
        ClientHooks(const ClientHooks&) = delete;
        ClientHooks& operator=(const ClientHooks&) = delete;

    private:
        SmtpClient& client_;
    };

    // What is to be done with one outbox record, read from it once.
    struct Plan {
        enum class Kind { Gone, NoRoom, Hold, Send };
        Kind kind = Kind::Gone;
        int recno = 0;
        tables::MessageRecord record;
        HeldMessage::Reason reason = HeldMessage::Reason::Refused; // for Hold
        int parts = 0;
        std::vector<Mail> mails; // every part in as many copies as asked, in sending order
        std::uint64_t print = 0; // the fingerprint of the mails, for the journal
        int done = 0;            // mails a run before this one already delivered
    };
    enum class Step { Next, EndRun };
    Plan plan(int recno);
    static const Mail* firstMailOf(const Plan* plan);
    void mailStatus(const Plan& plan, int number, int m);
    Step sendRecord(const Plan& plan, int number, const Plan* next, DispatchReport& report);
    // The server took mail `accepted` - 1 of the record: the journal knows it before anything
    // else happens. False when the journal could not be written; the record is then taken out
    // of the outbox on disk so that no later run sends it again, and the run ends.
    bool journalAccepted(const Plan& plan, int accepted, int number, DispatchReport& report);
    // A record whose mails all went: archived and deleted with the others of its group.
    void finished(const Plan& plan);
    // The group's archive records, then their outbox deletions, flushed, then the journal forgets them.
    void checkpoint();
    Step sendMail(const Plan& plan, int m, const Mail* next, DispatchReport& report, int number);
    // What a failed mail means for the rest of the run, as the server policy decides it.
    Step afterFailure(const Plan& plan, int m, const SmtpError& e, const ServerPolicy::Decision& decision,
                      DispatchReport& report, int number);
    Step endRun(const Plan& plan, int m, DispatchReport& report, std::string error);
    static int partsBefore(const Plan& plan, int m); // whole parts delivered before mail m
    bool reconnect(DispatchReport& report, int pauseMs);
    void hold(DispatchReport& report, const Plan& plan, HeldMessage::Reason reason, int number, std::string reply = {});
    void status(const char* key, const std::string& suffix = {});
    std::string connectionError(const SmtpError& e) const;
    const std::string& text(const char* key) const { return options_.texts.text(key); }
    bool stopping() const { return stop_->load(); }

    tables::Dataset& outbox_;
    tables::Dataset& sent_;
    tables::OperatorList operators_;
    SmtpClient& client_;
    DispatchOptions options_;
    DispatchSink& sink_;
    std::atomic<bool> ownStop_{false};
    std::atomic<bool>* stop_ = &ownStop_;
    SendJournal* journal_ = nullptr;
    ServerPolicy policy_;
    Pace pace_;
    bool refusedMail_ = false; // set by sendMail when the mail was refused for good
    struct Finished {
        int recno = 0;
        tables::MessageRecord record;
        bool archive = true; // false when an archive record of it is on disk already
    };
    std::vector<Finished> finished_;
};

// The line panel 0 shows when a run has ended ("Отправлено сообщений: 3").
std::string endOfRunText(const DispatchReport& report, const StringCatalogue& texts);

// The list of the messages that stayed, one line each, for an error box or standard error;
// empty when none stayed.
std::string heldMessagesText(const DispatchReport& report, const StringCatalogue& texts);

// "parts 1–2 of 5 were delivered: the recipient has them".
std::string partsDeliveredText(int delivered, int parts, const StringCatalogue& texts);

// The one placeholder filler, under the name the senders and windows have long used.
using placeholders::fillIn;

// An SMTP failure in the catalogue's words when it carries a key the catalogue has; its English
// text otherwise.
std::string errorText(const SmtpError& e, const StringCatalogue& texts);

} // namespace sending
