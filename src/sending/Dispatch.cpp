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
#include <filesystem>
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

std::string fillIn(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t n = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
        if (text[i] == '%' && n < values.size()) {
            out += values.begin()[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

Dispatch::Dispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators,
                   SmtpClient& client, DispatchOptions options, DispatchSink& sink)
    : outbox_(outbox), sent_(sent), operators_(std::move(operators)), client_(client), options_(std::move(options)),
      sink_(sink) {}

void Dispatch::status(const char* key, const std::string& suffix) {
    sink_.status(text(key) + suffix);
}

void Dispatch::hold(DispatchReport& report, HeldMessage::Reason reason, int number, std::string reply) {
    HeldMessage held;
    held.reason = reason;
    held.number = number;
    held.nomb = outbox_.fieldText(tables::messagefield::NOMB);
    held.oper = outbox_.fieldText(tables::messagefield::OPER);
    held.reply = std::move(reply);
    report.held.push_back(std::move(held));
}

DispatchReport Dispatch::run() {
    DispatchReport report;
    outbox_.open();
    sent_.open();
    outbox_.first(); // reads the file again when another program changed it
    if (outbox_.isEmpty()) {
        status("nomessage");
        return report;
    }
    if (options_.server.host.empty()) {
        report.outcome = DispatchReport::Outcome::NoServer;
        report.error = text("ErrorServerAddr");
        report.waiting = outbox_.visibleCount();
        return report;
    }

    const auto table = tables::findFileNoCase(outbox_.tableName()).value_or(outbox_.tableName());
    SendLock lock;
    switch (lock.tryTake(table)) {
    case SendLock::Result::Taken:
        break;
    case SendLock::Result::Busy:
        report.outcome = DispatchReport::Outcome::Busy;
        report.error = text("SendBusy");
        report.waiting = outbox_.visibleCount();
        sink_.status(report.error);
        return report;
    case SendLock::Result::Failed:
        report.outcome = DispatchReport::Outcome::Failed;
        report.error = lock.error();
        report.waiting = outbox_.visibleCount();
        return report;
    }
    // What an earlier run in this folder sent and removed is seen only now, under the lock.
    outbox_.first();
    SendJournal journal(journalBeside(std::filesystem::absolute(table)));
    journal_ = &journal;
    journal.keepOnly([this](std::uint32_t recno) {
        outbox_.setRecordNumber(static_cast<int>(recno));
        return outbox_.recordNumber() == static_cast<int>(recno);
    });

    client_.setEvents({[this] { sink_.connected(); }, [this](const std::string& s) { sink_.status(s); },
                       [this] { status("StartSent"); }, [this] { status("SendMessage"); }});
    client_.setStopFlag(stop_);
    struct Detach {
        SmtpClient& client;
        ~Detach() {
            client.setEvents({});
            client.setStopFlag(nullptr);
        }
    } detach{client_};

    status("connecting");
    bool connected = client_.isOpen();
    if (connected) {
        sink_.connected();
    } else {
        try {
            client_.connect(options_.server);
            connected = true;
        } catch (const SmtpError& e) {
            report.error = stopping() ? std::string() : e.what();
        }
    }
    if (!connected) {
        report.outcome = stopping() ? DispatchReport::Outcome::Stopped : DispatchReport::Outcome::NotConnected;
        status("notsent");
        report.waiting = outbox_.visibleCount();
        return report;
    }

    report.outcome = DispatchReport::Outcome::Finished;
    int number = 0;
    int last = 0;
    bool end = false;
    // Records another program queues meanwhile are taken too, after the ones seen first.
    for (std::vector<int> batch = recordsAfter(outbox_, last); !batch.empty() && !end;
         batch = recordsAfter(outbox_, last)) {
        for (int recno : batch) {
            last = recno;
            if (stopping()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                end = true;
                break;
            }
            outbox_.setRecordNumber(recno);
            if (outbox_.recordNumber() != recno)
                continue; // gone meanwhile
            try {
                if (sendRecord(++number, report) == Step::EndRun) {
                    end = true;
                    break;
                }
            } catch (const std::exception& e) {
                // A table that cannot be written: nothing more goes, so nothing goes twice.
                report.outcome = DispatchReport::Outcome::Failed;
                report.error = e.what();
                end = true;
                break;
            }
        }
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
    return report;
}

Dispatch::Step Dispatch::sendRecord(int number, DispatchReport& report) {
    const std::string prefix = text("sentmessage") + " " + std::to_string(number);
    sink_.status(prefix);
    const tables::MessageRecord record = tables::readMessage(outbox_);
    const int senderLength = static_cast<int>(record.from.size());
    if (senderLength >= options_.maxSymbols) {
        report.error = text("ErrorMaxSymb");
        return Step::EndRun;
    }
    const std::string toSend = options_.cyrillic ? record.message : composer::Transliterate(record.message);
    const composer::SplitResult split = composer::SplitMessage(toSend, senderLength, options_.maxSymbols);
    if (split.noRoom) {
        report.error = text("ErrorMaxSymb");
        return Step::EndRun;
    }

    const std::uint32_t recno = static_cast<std::uint32_t>(outbox_.recordNumber());
    bool journaled = false;
    if (!split.parts.empty()) {
        // Nothing goes out to an address that cannot be right.
        const tables::OperatorEntry* entry = tables::FindOperator(operators_, record.oper);
        if (record.from.empty()) {
            hold(report, HeldMessage::Reason::NoSender, number);
            return Step::Next;
        }
        if (!entry) {
            hold(report, HeldMessage::Reason::UnknownOperator, number);
            return Step::Next;
        }
        if (!hasNumber(record.nomb)) {
            hold(report, HeldMessage::Reason::NoNumber, number);
            return Step::Next;
        }

        Mail mail;
        mail.from = record.from;
        mail.to = tables::RecipientAddress(*entry, record.nomb);
        const int copies = std::max(1, options_.copies);
        const int total = static_cast<int>(split.parts.size()) * copies;
        std::uint64_t print = fingerprint(kFingerprintStart, mail.from);
        print = fingerprint(print, mail.to);
        print = fingerprint(print, std::to_string(copies));
        for (const composer::SmsPart& part : split.parts)
            print = fingerprint(fingerprint(print, part.subject), part.body);

        journaled = journal_->knows(recno);
        const int done = journal_->accepted(recno, print);
        for (int m = done; m < total; ++m) {
            const std::size_t j = static_cast<std::size_t>(m / copies);
            if (m == done || m % copies == 0) {
                sink_.status(prefix);
                if (split.parts.size() > 1)
                    sink_.status(prefix + "." + std::to_string(j + 1));
            }
            if (stopping()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                return Step::EndRun;
            }
            mail.subject = split.parts[j].subject;
            mail.body = split.parts[j].body;
            refusedMail_ = false;
            if (sendMail(mail, report, number) == Step::EndRun)
                return Step::EndRun;
            if (refusedMail_)
                return Step::Next;
            // A record that takes several mails remembers each one the server took.
            if (m + 1 < total || journaled) {
                journal_->record(recno, print, m + 1);
                journaled = true;
            }
        }
    }

    if (options_.keepSent) {
        tables::MessageRecord copy = record;
        sent_.insert();
        try {
            tables::writeMessage(sent_, copy);
            sent_.post();
        } catch (...) {
            sent_.cancel();
            throw;
        }
    }
    outbox_.setRecordNumber(static_cast<int>(recno));
    outbox_.deleteRecord();
    if (journaled)
        journal_->forget(recno);
    ++report.sent;
    return Step::Next;
}

Dispatch::Step Dispatch::sendMail(const Mail& mail, DispatchReport& report, int number) {
    for (;;) {
        try {
            client_.send(mail);
            return Step::Next;
        } catch (const SmtpError& e) {
            if (stopping()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                return Step::EndRun;
            }
            if (e.kind() == SmtpError::Kind::Closed && reconnects_ < options_.maxReconnects) {
                ++reconnects_;
                if (!reconnect(report))
                    return Step::EndRun;
                continue; // the same mail again: the server had not taken it
            }
            if (e.permanent() && client_.isOpen()) {
                hold(report, HeldMessage::Reason::Refused, number, e.what());
                refusedMail_ = true;
                return Step::Next;
            }
            report.outcome = DispatchReport::Outcome::Failed;
            report.error = e.what();
            return Step::EndRun;
        }
    }
}

bool Dispatch::reconnect(DispatchReport& report) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.reconnectPauseMs);
    while (std::chrono::steady_clock::now() < until && !stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stopping()) {
        report.outcome = DispatchReport::Outcome::Stopped;
        return false;
    }
    status("connecting");
    try {
        client_.connect(options_.server);
        return true;
    } catch (const SmtpError& e) {
        report.outcome = stopping() ? DispatchReport::Outcome::Stopped : DispatchReport::Outcome::Failed;
        if (!stopping())
            report.error = e.what();
        return false;
    }
}

std::string endOfRunText(const DispatchReport& report, const StringCatalogue& texts) {
    using Outcome = DispatchReport::Outcome;
    const std::string sent = std::to_string(report.sent), waiting = std::to_string(report.waiting);
    switch (report.outcome) {
    case Outcome::NothingToSend:
        return texts.text("nomessage");
    case Outcome::NotConnected:
    case Outcome::NoServer:
        return texts.text("notsent");
    case Outcome::Busy:
        return texts.text("SendBusy");
    case Outcome::Stopped:
        return fillIn(texts.text("SendStopped"), {sent, waiting});
    case Outcome::Finished:
    case Outcome::Failed:
        break;
    }
    if (report.waiting == 0 && report.error.empty())
        return fillIn(texts.text("SentCount"), {sent});
    return fillIn(texts.text("NotSentCount"), {sent, waiting});
}

std::string heldMessagesText(const DispatchReport& report, const StringCatalogue& texts) {
    if (report.held.empty())
        return {};
    std::string out = fillIn(texts.text("HeldTitle"), {std::to_string(report.held.size())});
    for (const HeldMessage& held : report.held) {
        std::string why;
        switch (held.reason) {
        case HeldMessage::Reason::Refused:
            why = held.reply;
            break;
        case HeldMessage::Reason::UnknownOperator:
            why = texts.text("HeldNoOperator");
            break;
        case HeldMessage::Reason::NoNumber:
            why = texts.text("HeldNoNumber");
            break;
        case HeldMessage::Reason::NoSender:
            why = texts.text("HeldNoSender");
            break;
        }
        for (char& c : why)
            if (c == '\n')
                c = ' ';
        out += '\n';
        out += fillIn(texts.text("HeldLine"), {std::to_string(held.number), held.nomb, held.oper, why});
    }
    return out;
}

} // namespace sending
