#include "sending/Dispatch.h"

#include "rules/composer.h"
#include "sending/SendJournal.h"
#include "sending/SendLock.h"
#include "tables/Dataset.h"
#include "tables/FileName.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"

#include <charconv>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

namespace sending {

namespace {

// The live records after the given one, in file order, as the outbox holds them now.
std::vector<int> recordsAfter(tables::Dataset& outbox, int last) {
    std::vector<int> out;
    for (outbox.first(); !outbox.eof(); outbox.next())
        if (outbox.recordNumber() > last)
            out.push_back(outbox.recordNumber());
    return out;
}

bool hasNumber(const std::string& nomb) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(nomb.data(), nomb.data() + nomb.size(), value);
    return ec == std::errc() && end == nomb.data() + nomb.size() && value > 0;
}

std::filesystem::path journalBeside(const std::filesystem::path& table) {
    return table.parent_path() / (table.stem().string() + ".jnl");
}

} // namespace

int Dispatch::partsBefore(const Plan& p, int m) {
    const int copies = p.parts > 0 ? static_cast<int>(p.mails.size()) / p.parts : 1;
    return copies > 0 ? m / copies : 0;
}

Dispatch::Dispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators, SmtpClient& client,
                   DispatchOptions options, DispatchSink& sink)
    : outbox_(outbox), sent_(sent), operators_(std::move(operators)), client_(client), options_(std::move(options)),
      sink_(sink), policy_(options_.maxReconnects, options_.reconnectPauseMs, options_.server.auth),
      pace_(options_.pacePerMinute) {}

void Dispatch::status(const char* key, const std::string& suffix) {
    sink_.status(text(key) + suffix);
}

void Dispatch::hold(DispatchReport& report, const Plan& p, HeldMessage::Reason reason, int number, std::string reply) {
    HeldMessage held;
    held.reason = reason;
    held.number = number;
    held.nomb = p.record.nomb;
    held.oper = p.record.oper;
    held.reply = std::move(reply);
    held.parts = p.parts;
    report.held.push_back(std::move(held));
}

// A run goes through named phases; each of the first four may end it, saying why in the report.
DispatchReport Dispatch::run() {
    DispatchReport report;
    if (!checkSettings(report))
        return report;
    const auto table = tables::findFileNoCase(outbox_.tableName()).value_or(outbox_.tableName());
    SendLock lock;
    if (!takeLock(lock, table, report))
        return report;
    SendJournal journal(journalBeside(std::filesystem::absolute(table)));
    if (!openJournal(journal, report))
        return report;
    const ClientHooks hooks(*this);
    if (!connect(report))
        return report;
    sendBatches(report);
    finish(report);
    return report;
}

void Dispatch::endEarly(DispatchReport& report, DispatchReport::Outcome outcome, std::string error) {
    report.outcome = outcome;
    report.error = std::move(error);
    report.waiting = outbox_.visibleCount();
}

bool Dispatch::checkSettings(DispatchReport& report) {
    outbox_.open();
    sent_.open();
    outbox_.first(); // reads the file again when another program changed it
    if (outbox_.isEmpty()) {
        status("nomessage");
        return false;
    }
    if (options_.server.host.empty()) {
        endEarly(report, DispatchReport::Outcome::NoServer, text("ErrorServerAddr"));
        return false;
    }
    return true;
}

bool Dispatch::takeLock(SendLock& lock, const std::filesystem::path& table, DispatchReport& report) {
    switch (lock.tryTake(table)) {
    case SendLock::Result::Taken:
        return true;
    case SendLock::Result::Busy:
        endEarly(report, DispatchReport::Outcome::Busy, text("SendBusy"));
        sink_.status(report.error);
        return false;
    case SendLock::Result::Failed:
        break;
    }
    endEarly(report, DispatchReport::Outcome::Failed, lock.error());
    return false;
}

bool Dispatch::openJournal(SendJournal& journal, DispatchReport& report) {
    // What an earlier run in this folder sent and removed is seen only now, under the lock.
    outbox_.first();
    journal_ = &journal;
    finished_.clear();
    try {
        // Nothing goes out unless what the server takes can be remembered.
        journal.open();
    } catch (const std::exception& e) {
        endEarly(report, DispatchReport::Outcome::Failed,
                 fillIn(text("JournalUnwritable"), {journal.file().filename().string(), e.what()}));
        sink_.status(endOfRunText(report, options_.texts));
        return false;
    }
    journal.keepOnly([this](std::uint32_t recno) {
        outbox_.setRecordNumber(static_cast<int>(recno));
        return outbox_.recordNumber() == static_cast<int>(recno);
    });
    return true;
}

Dispatch::ClientHooks::ClientHooks(Dispatch& d) : client_(d.client_) {
    client_.setEvents({[&d] { d.sink_.connected(); }, [&d](const std::string& s) { d.sink_.status(s); },
                       [&d] { d.status("StartSent"); }, [&d] { d.status("SendMessage"); },
                       [&d](const std::string& key, const std::vector<std::string>& args) {
                           const std::string& pattern = d.text(key.c_str());
                           return pattern.empty() ? std::string() : fillIn(pattern, args);
                       }});
    client_.setStopFlag(d.stop_);
}

Dispatch::ClientHooks::~ClientHooks() {
    client_.setEvents({});
    client_.setStopFlag(nullptr);
}

bool Dispatch::connect(DispatchReport& report) {
    status("connecting");
    if (client_.isOpen()) {
        sink_.connected();
        return true;
    }
    try {
        client_.connect(options_.server);
        policy_.connected();
        return true;
    } catch (const SmtpError& e) {
        report.error = stopping() ? std::string() : connectionError(e);
    }
    report.outcome = stopping() ? DispatchReport::Outcome::Stopped : DispatchReport::Outcome::NotConnected;
    status("notsent");
    report.waiting = outbox_.visibleCount();
    return false;
}

void Dispatch::sendBatches(DispatchReport& report) {
    report.outcome = DispatchReport::Outcome::Finished;
    int number = 0;
    int last = 0;
    // Records another program queues meanwhile are taken too, after the ones seen first.
    for (std::vector<int> batch = recordsAfter(outbox_, last); !batch.empty(); batch = recordsAfter(outbox_, last)) {
        // Each record is read once, one ahead of the one being sent: the first mail of the next
        // record is announced to the server with the last mail of this one.
        std::deque<Plan> plans;
        std::size_t planned = 0;
        auto planAhead = [&] {
            while (plans.size() < 2 && planned < batch.size())
                plans.push_back(plan(batch[planned++]));
        };
        try {
            planAhead();
        } catch (const std::exception& e) {
            report.outcome = DispatchReport::Outcome::Failed;
            report.error = e.what();
            return;
        }
        while (!plans.empty()) {
            Plan current = std::move(plans.front());
            plans.pop_front();
            last = current.recno;
            if (stopping()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                return;
            }
            try {
                planAhead();
                if (current.kind == Plan::Kind::Gone)
                    continue;
                const Plan* next = plans.empty() ? nullptr : &plans[0];
                if (sendRecord(current, ++number, next, report) == Step::EndRun)
                    return;
            } catch (const std::exception& e) {
                // A table that cannot be written: nothing more goes, so nothing goes twice.
                report.outcome = DispatchReport::Outcome::Failed;
                report.error = e.what();
                return;
            }
        }
    }
}

void Dispatch::finish(DispatchReport& report) {
    try {
        checkpoint();
    } catch (const std::exception& e) {
        // The journal still knows those records: the next run archives them and sends nothing again.
        report.outcome = DispatchReport::Outcome::Failed;
        report.error += (report.error.empty() ? "" : "\n") + std::string(e.what());
    }
    if (stopping() && report.outcome == DispatchReport::Outcome::Failed) {
        report.outcome = DispatchReport::Outcome::Stopped;
        report.error.clear();
    }

    // After a failure the connection, when it survived, is kept for the next run.
    if (report.outcome != DispatchReport::Outcome::Failed)
        client_.disconnect();
    report.waiting = outbox_.visibleCount();
    sink_.status(endOfRunText(report, options_.texts));
}

Dispatch::Plan Dispatch::plan(int recno) {
    Plan p;
    p.recno = recno;
    outbox_.setRecordNumber(recno);
    if (outbox_.recordNumber() != recno)
        return p; // gone meanwhile
    p.record = tables::readMessage(outbox_);
    if (options_.elsewhere && options_.elsewhere(p.record.oper))
        return p; // another transport's, passed over like a record gone
    const int senderLength = static_cast<int>(p.record.from.size());
    p.kind = Plan::Kind::NoRoom;
    if (senderLength >= options_.maxSymbols)
        return p;
    const std::string toSend = options_.cyrillic ? p.record.message : composer::Transliterate(p.record.message);
    const composer::SplitResult split = composer::SplitMessage(toSend, senderLength, options_.maxSymbols);
    if (split.noRoom)
        return p;
    p.kind = Plan::Kind::Send;
    p.parts = static_cast<int>(split.parts.size());
    if (split.parts.empty())
        return p; // nothing to send; the record is archived and goes
    // Nothing goes out to an address that cannot be right.
    const tables::OperatorEntry* entry = tables::FindOperator(operators_, p.record.oper);
    p.kind = Plan::Kind::Hold;
    if (p.record.from.empty()) {
        p.reason = HeldMessage::Reason::NoSender;
        return p;
    }
    if (!entry) {
        p.reason = HeldMessage::Reason::UnknownOperator;
        return p;
    }
    if (!hasNumber(p.record.nomb)) {
        p.reason = HeldMessage::Reason::NoNumber;
        return p;
    }
    p.kind = Plan::Kind::Send;
    Mail mail;
    mail.from = p.record.from;
    mail.to = tables::RecipientAddress(*entry, p.record.nomb);
    const int copies = std::max(1, options_.copies);
    p.print = fingerprint(fingerprint(fingerprint(kFingerprintStart, mail.from), mail.to), std::to_string(copies));
    for (const composer::SmsPart& part : split.parts) {
        p.print = fingerprint(fingerprint(p.print, part.subject), part.body);
        mail.subject = part.subject;
        mail.body = part.body;
        for (int copy = 0; copy < copies; ++copy)
            p.mails.push_back(mail);
    }
    p.done = journal_->accepted(static_cast<std::uint32_t>(recno), p.print);
    return p;
}

const Mail* Dispatch::firstMailOf(const Plan* p) {
    return p && p->kind == Plan::Kind::Send && p->done < static_cast<int>(p->mails.size())
               ? &p->mails[static_cast<std::size_t>(p->done)]
               : nullptr;
}

void Dispatch::mailStatus(const Plan& p, int number, int m) {
    const std::string prefix = text("sentmessage") + " " + std::to_string(number);
    const int copies = p.parts > 0 ? static_cast<int>(p.mails.size()) / p.parts : 1;
    if (m == p.done || m % copies == 0) {
        sink_.status(prefix);
        if (p.parts > 1)
            sink_.status(prefix + "." + std::to_string(m / copies + 1));
    }
}

Dispatch::Step Dispatch::sendRecord(const Plan& p, int number, const Plan* next, DispatchReport& report) {
    // At a set pace each mail waits for its turn, so none is announced ahead of it.
    if (pace_.set())
        next = nullptr;
    sink_.status(text("sentmessage") + " " + std::to_string(number));
    if (p.kind == Plan::Kind::NoRoom) {
        report.error = text("ErrorMaxSymb");
        return Step::EndRun;
    }
    if (p.kind == Plan::Kind::Hold) {
        hold(report, p, p.reason, number);
        return Step::Next;
    }

    const int total = static_cast<int>(p.mails.size());
    for (int m = p.done; m < total; ++m) {
        mailStatus(p, number, m);
        if (stopping()) {
            report.outcome = DispatchReport::Outcome::Stopped;
            return Step::EndRun;
        }
        refusedMail_ = false;
        // The next record's first mail is announced to the server with this record's last one.
        const Mail* ahead = m + 1 == total ? firstMailOf(next) : nullptr;
        if (sendMail(p, m, ahead, report, number) == Step::EndRun)
            return Step::EndRun;
        if (refusedMail_)
            return Step::Next;
        // Only one mail is ever out without its acceptance on disk: this one, until here.
        if (!journalAccepted(p, m + 1, number, report))
            return Step::EndRun;
    }
    finished(p);
    ++report.sent;
    return Step::Next;
}

bool Dispatch::journalAccepted(const Plan& p, int accepted, int number, DispatchReport& report) {
    const std::uint32_t recno = static_cast<std::uint32_t>(p.recno);
    const bool last = accepted == static_cast<int>(p.mails.size());
    std::optional<std::uint32_t> archiveCount;
    if (last && options_.keepSent)
        archiveCount = static_cast<std::uint32_t>(sent_.recordCount());
    try {
        journal_->record(recno, p.print, accepted, archiveCount);
        return true;
    } catch (const std::exception& e) {
        report.outcome = DispatchReport::Outcome::Failed;
        report.error = fillIn(text("JournalFailed"), {journal_->file().filename().string(), std::to_string(number),
                                                      p.record.nomb, p.record.oper}) +
                       "\n" + e.what();
    }
    // The server has the mail and nothing on disk says so: the record leaves the outbox now, so that
    // no run sends it again, at the cost of the parts that did not go.
    if (last) {
        finished_.push_back(Finished{p.recno, p.record, options_.keepSent});
        ++report.sent;
    }
    try {
        checkpoint();
    } catch (const std::exception& e) {
        report.error += std::string("\n") + e.what();
    }
    try {
        outbox_.setRecordNumber(p.recno);
        if (outbox_.recordNumber() == p.recno) {
            outbox_.deleteRecord();
            outbox_.flush();
        }
    } catch (const std::exception& e) {
        report.error += std::string("\n") + e.what();
    }
    return false;
}

void Dispatch::finished(const Plan& p) {
    Finished f{p.recno, p.record, options_.keepSent};
    // A record whose last mail an earlier run sent may have its archive record on disk already: the
    // archive held fewer records then than it holds now.
    if (const auto mark = journal_->archiveMark(static_cast<std::uint32_t>(p.recno));
        mark && p.done == static_cast<int>(p.mails.size()) && static_cast<std::uint32_t>(sent_.recordCount()) > *mark)
        f.archive = false;
    finished_.push_back(std::move(f));
    if (static_cast<int>(finished_.size()) >= std::max(1, options_.checkpointEvery))
        checkpoint();
}

void Dispatch::checkpoint() {
    if (finished_.empty())
        return;
    std::vector<std::vector<std::string>> rows;
    for (const Finished& f : finished_)
        if (f.archive)
            rows.push_back(tables::messageRow(f.record));
    // The archive records reach the disk before the deletions they stand for, and both before the
    // journal lets go of the records.
    if (!rows.empty())
        sent_.appendRecords(rows);
    std::vector<std::uint32_t> recnos;
    for (const Finished& f : finished_) {
        outbox_.setRecordNumber(f.recno);
        if (outbox_.recordNumber() == f.recno)
            outbox_.deleteRecord();
        recnos.push_back(static_cast<std::uint32_t>(f.recno));
    }
    outbox_.flush();
    finished_.clear();
    journal_->forget(recnos);
}

Dispatch::Step Dispatch::sendMail(const Plan& p, int m, const Mail* next, DispatchReport& report, int number) {
    const Mail& mail = p.mails[static_cast<std::size_t>(m)];
    for (;;) {
        try {
            pace_.wait(*stop_);
            pace_.started();
            client_.sendText(mail, next);
            client_.awaitAccepted();
            policy_.delivered();
            return Step::Next;
        } catch (const SmtpError& e) {
            if (stopping()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                return Step::EndRun;
            }
            const ServerPolicy::Decision decision = policy_.afterFailure(e);
            if (decision.verdict != ServerPolicy::Verdict::Reconnect)
                return afterFailure(p, m, e, decision, report, number);
            pace_.wait(*stop_);
            if (!reconnect(report, decision.pauseMs))
                return Step::EndRun;
            // The same mail again: the server had not taken it.
        }
    }
}

Dispatch::Step Dispatch::afterFailure(const Plan& p, int m, const SmtpError& e, const ServerPolicy::Decision& decision,
                                      DispatchReport& report, int number) {
    using Verdict = ServerPolicy::Verdict;
    const std::string server =
        fillIn(text("ServerError"), {options_.server.host, std::to_string(options_.server.port)});
    switch (decision.verdict) {
    case Verdict::Hold:
        hold(report, p, HeldMessage::Reason::Refused, number, errorText(e, options_.texts));
        report.held.back().partsDelivered = partsBefore(p, m);
        refusedMail_ = true;
        return Step::Next;
    case Verdict::EndSession:
        client_.disconnect(); // the next run logs in afresh with what the user changed
        return endRun(p, m, report, server + "\n" + text(decision.advice) + "\n" + errorText(e, options_.texts));
    case Verdict::EndHungUp:
        return endRun(p, m, report,
                      server + "\n" + fillIn(text("AdviceHungUp"), {std::to_string(policy_.refusedInRow())}) + "\n" +
                          errorText(e, options_.texts));
    case Verdict::EndRateLimit:
        return endRun(p, m, report,
                      text("RateLimited") + "\n" + text("AdvicePace") + "\n" + errorText(e, options_.texts));
    case Verdict::Reconnect:
    case Verdict::End:
        break;
    }
    // Refused for now: the server took the line but not this message, which stays.
    return endRun(p, m, report,
                  e.kind() == SmtpError::Kind::Refused
                      ? fillIn(text("RefusedForNow"), {std::to_string(number), p.record.nomb, p.record.oper}) + "\n" +
                            errorText(e, options_.texts)
                      : connectionError(e));
}

Dispatch::Step Dispatch::endRun(const Plan& p, int m, DispatchReport& report, std::string error) {
    report.outcome = DispatchReport::Outcome::Failed;
    if (const int delivered = partsBefore(p, m); delivered > 0)
        error += "\n" + partsDeliveredText(delivered, p.parts, options_.texts);
    report.error = std::move(error);
    return Step::EndRun;
}

bool Dispatch::reconnect(DispatchReport& report, int pauseMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
    while (std::chrono::steady_clock::now() < until && !stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stopping()) {
        report.outcome = DispatchReport::Outcome::Stopped;
        return false;
    }
    status("connecting");
    try {
        client_.connect(options_.server);
        policy_.connected();
        return true;
    } catch (const SmtpError& e) {
        report.outcome = stopping() ? DispatchReport::Outcome::Stopped : DispatchReport::Outcome::Failed;
        if (!stopping())
            report.error = connectionError(e);
        return false;
    }
}

// The server and port first, then what to look at for this kind of failure, then the
// client's own account of it.
std::string Dispatch::connectionError(const SmtpError& e) const {
    std::string out = fillIn(text("ServerError"), {options_.server.host, std::to_string(options_.server.port)});
    const char* advice = nullptr;
    switch (e.cause()) {
    case SmtpError::Cause::Unreachable:
        advice = "AdviceAddress";
        break;
    case SmtpError::Cause::TlsMismatch:
        advice = "AdviceSecurity";
        break;
    case SmtpError::Cause::Certificate:
        advice = "AdviceCertificate";
        break;
    case SmtpError::Cause::Login:
        advice = "AdviceLogin";
        break;
    case SmtpError::Cause::Timeout:
        advice = "AdviceTimeout";
        break;
    case SmtpError::Cause::NoLogin:
        advice = "AdviceNoLogin";
        break;
    case SmtpError::Cause::Other:
        break;
    }
    if (advice)
        out += "\n" + text(advice);
    return out + "\n" + errorText(e, options_.texts);
}

} // namespace sending
