/*
 * Sends an outbox on a worker thread and hands progress and the final report back as signals.
 * start() moves the job into the thread's body, which opens its tables, goes through sendOutbox
 * when routing is set and through a single Dispatch when not, and ends by emitting finished. The
 * owner and the worker share the SMTP client and the atomic stop flag. The body uses this object
 * throughout, so the object has to outlive the thread.
 */
#include "sending/DispatchThread.h"

#include "tables/Dataset.h"

#include <QThread>

namespace sending {

namespace {

class SignalSink : public DispatchSink {
public:
    explicit SignalSink(DispatchThread& owner) : owner_(owner) {}
    void status(const std::string& text) override {
        // QByteArray copies the bytes, so a queued signal does not depend on the run's string
        // still existing.
        emit owner_.status(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }
    void connected() override { emit owner_.connected(); }

private:
    DispatchThread& owner_;
};

} // namespace

DispatchThread::DispatchThread(QObject* parent) : QObject(parent), client_(std::make_unique<SmtpClient>()) {
    // Queued connections can carry only types known to Qt's meta-type system; finished passes a
    // DispatchReport across threads.
    qRegisterMetaType<sending::DispatchReport>();
}

DispatchThread::~DispatchThread() {
    // The flag has to be set before the wait, or destruction would last as long as the whole
    // remaining outbox.
    stop();
    wait();
}

bool DispatchThread::running() const {
    return thread_ != nullptr && !thread_->isFinished();
}

bool DispatchThread::start(DispatchJob job) {
    if (running())
        return false;
    if (thread_) {
        // The old thread is joined before its QThread object is destroyed, as Qt does not allow
        // destroying one that still runs.
        thread_->wait();
        thread_.reset();
    }
    // Cleared before the thread starts: a stop left from the last run does not end this one, and a
    // stop() called after start() is not wiped out by the worker.
    stopAsked_ = false;
    // The lambda is mutable because the body moves the options and operators out of its own copy
    // of the job.
    thread_.reset(QThread::create([this, job = std::move(job)]() mutable {
        DispatchReport report;
        {
            tables::Dataset outbox(job.outboxTable);
            tables::Dataset sent(job.sentTable);
            SignalSink sink(*this);
            try {
                if (job.routing) {
                    // The job's mail options replace whatever the routing carried in its mail
                    // field.
                    job.routing->mail = std::move(job.options);
                    report = combinedReport(
                        sendOutbox(outbox, sent, job.operators, *client_, *job.routing, sink, stopAsked_));
                } else {
                    Dispatch dispatch(outbox, sent, std::move(job.operators), *client_, std::move(job.options), sink);
                    dispatch.useStopFlag(stopAsked_);
                    report = dispatch.run();
                }
            } catch (const std::exception& e) {
                report.outcome = DispatchReport::Outcome::Failed;
                report.error = e.what();
            }
            // The tables close here, before anyone is told that the run is over.
        }
        emit finished(report);
    }));
    thread_->start();
    return true;
}

void DispatchThread::stop() {
    stopAsked_ = true;
}

bool DispatchThread::wait(int timeoutMs) {
    if (!thread_)
        return true;
    return timeoutMs < 0 ? thread_->wait() : thread_->wait(QDeadlineTimer(timeoutMs));
}

} // namespace sending
