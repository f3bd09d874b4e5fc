#pragma once

#include "sending/Dispatch.h"
#include "sending/OutboxRun.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

class QThread;

namespace sending {

// What a run in the background needs. The tables are named, not handed over: the run opens
// its own cursors on the same files on its thread, so that nothing bound to the windows'
// cursors is touched from there; the windows read the files again when the run has ended.
struct DispatchJob {
    std::string outboxTable = "mesoff.DBF";
    std::string sentTable = "sent.DBF";
    tables::OperatorList operators;
    DispatchOptions options;
    // Set: the whole outbox goes, each operator's messages the way these say (sendOutbox), and
    // the run reports as one (combinedReport). Unset: every message by e-mail.
    std::optional<OutboxRunOptions> routing;
};

// Runs one Dispatch at a time on a worker thread and reports through queued signals, which
// arrive in the thread this object lives in. The SMTP client stays with this object between
// runs, so that a connection a failed run left open serves the next run.
class DispatchThread : public QObject {
    Q_OBJECT
public:
    explicit DispatchThread(QObject* parent = nullptr);
    ~DispatchThread() override; // stops a run and waits for it

    // False, and nothing starts, while a run is going.
    bool start(DispatchJob job);
    // The run ends after the mail in flight.
    void stop();
    bool running() const;
    // Blocks until the run has ended (at most timeoutMs; -1: no limit); true when it has.
    bool wait(int timeoutMs = -1);

    SmtpClient& client() { return *client_; }

signals:
    void status(const QByteArray& text); // windows-1251
    void connected();
    void finished(const sending::DispatchReport& report);

private:
    std::unique_ptr<SmtpClient> client_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stopAsked_{false};
};

} // namespace sending

Q_DECLARE_METATYPE(sending::DispatchReport)
