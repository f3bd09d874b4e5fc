/*
 * Hands the outbox records routed to the phone over one at a time and keeps a delivery log from
 * which a later run can pick up. After taking the folder lock, run polls the unfinished messages
 * of earlier runs and then calls sendRecord for each record. There the order is fixed: log the
 * handing, send, archive, delete from the outbox, log the archiving, so that a cut between two
 * steps leaves a trace of what was done. A record that cannot go is held and stays in the outbox,
 * while a phone error other than a refusal ends the run.
 */
#include "sending/PhoneDispatch.h"

#include "rules/composer.h"
#include "sending/DeliveryLog.h"
#include "sending/HandOver.h"
#include "sending/SendJournal.h"
#include "sending/SendLock.h"
#include "tables/Dataset.h"
#include "tables/FileName.h"
#include "tables/MessageRecord.h"
#include "text/Codepage.h"

#include <ctime>
#include <random>

namespace sending {

// Four 32-bit words of eight hex digits each follow "qp", 34 characters in all. The zero padding
// keeps the length fixed: a word of 0x1f is written as 0000001f.
std::string newMessageId() {
    std::random_device random;
    std::string id = "qp";
    for (int i = 0; i < 4; ++i) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
        id += word;
    }
    return id;
}

PhoneDispatch::PhoneDispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators,
                             PhoneClient& client, PhoneEndpoint endpoint, PhoneRunOptions options, DispatchSink& sink)
    : outbox_(outbox), sent_(sent), operators_(std::move(operators)), client_(client), endpoint_(std::move(endpoint)),
      options_(std::move(options)), sink_(sink) {}

// An unreachable phone and a timeout share the "PhoneAway" text. The exception's own words follow
// on a second line.
std::string PhoneDispatch::phoneError(const PhoneError& e) const {
    const std::string port = std::to_string(endpoint_.port);
    const char* key = "PhoneAway";
    switch (e.cause()) {
    case PhoneError::Cause::Login:
        key = "PhoneLogin";
        break;
    case PhoneError::Cause::Certificate:
        key = "PhoneCertificate";
        break;
    case PhoneError::Cause::Other:
        key = "PhoneFailed";
        break;
    default:
        break;
    }
    return fillIn(text(key), {endpoint_.host, port}) + "\n" + e.what();
}

DispatchReport PhoneDispatch::run() {
    DispatchReport report;
    outbox_.open();
    sent_.open();
    outbox_.first();
    // Declared before the log, so it outlives it and is held until run returns, whichever way that
    // happens.
    SendLock lock;
    if (auto refused = handover::lockFolder(lock, outbox_, options_.texts))
        return *refused;
    DeliveryLog log(handover::deliveryLogOf(outbox_));
    handover::compactAtRunStart(log, outbox_, sent_, options_.now());
    // The record numbers are gathered beforehand because the loop below deletes records as it
    // goes.
    std::vector<int> ours = handover::routedRecords(outbox_, options_.routed);
    if (ours.empty() && log.unfinished(Via::Phone).empty()) {
        report.waiting = outbox_.visibleCount();
        return report;
    }
    // Checked only now, so that a phone that was never set up is no error as long as nothing needs
    // it.
    if (endpoint_.host.empty()) {
        report.outcome = DispatchReport::Outcome::NoServer;
        report.error = text("PhoneNotSet");
        report.waiting = outbox_.visibleCount();
        return report;
    }
    // Polling comes first and inside the try: if an unfinished message cannot be asked for, the
    // run ends before a new one is handed over.
    try {
        poll(log);
        // A run that only polled stays NothingToSend, so combinedReport does not count it as
        // active.
        report.outcome = ours.empty() ? DispatchReport::Outcome::NothingToSend : DispatchReport::Outcome::Finished;
        int number = 0;
        for (int recno : ours) {
            // Looked at between messages only; one already begun is still archived and deleted
            // before the run ends.
            if (stop_->load()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                break;
            }
            if (sendRecord(log, recno, ++number, report) == Step::EndRun)
                break;
        }
        log.flush();
    } catch (const PhoneError& e) {
        // Every phone error gives this outcome, a refused login as well; the text from phoneError
        // tells them apart. This handler has to come before the general one, since PhoneError is a
        // std::exception too.
        report.outcome = DispatchReport::Outcome::NotConnected;
        report.error = phoneError(e);
    } catch (const std::exception& e) {
        report.outcome = DispatchReport::Outcome::Failed;
        report.error = e.what();
    }
    report.waiting = outbox_.visibleCount();
    if (report.outcome != DispatchReport::Outcome::NothingToSend)
        sink_.status(endOfRunText(report, options_.texts));
    return report;
}

// The messages of earlier runs that are still on their way: a phone that is away now leaves
// them for the next run.
void PhoneDispatch::poll(DeliveryLog& log) {
    for (const Delivery& d : log.unfinished(Via::Phone)) {
        if (stop_->load())
            return;
        const std::optional<MessageState> state = client_.state(d.id);
        // An id the phone no longer knows leaves the logged state as it was, and an unchanged
        // state writes nothing.
        if (state && state != d.state)
            log.stateChanged(d.id, *state, options_.now());
    }
}

PhoneDispatch::Step PhoneDispatch::sendRecord(DeliveryLog& log, int recno, int number, DispatchReport& report) {
    outbox_.setRecordNumber(recno);
    if (outbox_.recordNumber() != recno)
        return Step::Next; // deleted meanwhile
    const tables::MessageRecord record = tables::readMessage(outbox_);
    sink_.status(text("sentmessage") + " " + std::to_string(number));
    // Notes why the record stays in the outbox and lets the run go on. The part count is 1 because
    // the phone is given whole messages.
    auto hold = [&](HeldMessage::Reason reason, std::string reply = {}) {
        HeldMessage held;
        held.reason = reason;
        held.number = number;
        held.nomb = record.nomb;
        held.oper = record.oper;
        held.reply = std::move(reply);
        held.parts = 1;
        report.held.push_back(std::move(held));
        return Step::Next;
    };

    // Stays empty for a record without text: that one is not sent, but is still archived if
    // wanted, deleted and counted.
    std::optional<Delivery> handed;
    MessageState state = MessageState::Pending;
    if (!record.message.empty()) {
        const tables::OperatorEntry* entry = tables::FindOperator(operators_, record.oper);
        if (!entry)
            return hold(HeldMessage::Reason::UnknownOperator);
        if (!handover::hasNumber(record.nomb))
            return hold(HeldMessage::Reason::NoNumber);
        const std::string body = options_.cyrillic ? record.message : composer::Transliterate(record.message);
        // The record number alone is not enough to know a message again, since another may stand
        // under it by now; the fingerprint of the content has to match too.
        const std::uint64_t print = handover::fingerprintOf(record);
        bool known = false;
        if (const Delivery* earlier = log.lastHanding(static_cast<std::uint32_t>(recno), print, Via::Phone)) {
            // A repeat uses the id and the number from the log, so a country code changed in
            // between does not alter where it goes, and the phone can recognise the id.
            handed = *earlier;
            if (earlier->done) {
                // Handed over and archived; a power cut took its deletion from the outbox.
                state = earlier->state.value_or(MessageState::Pending);
                known = true;
            } else if (const auto seen = client_.state(earlier->id)) {
                // The phone has it from the run that did not end.
                state = *seen;
                known = true;
            }
        } else {
            Delivery d;
            d.id = newMessageId();
            d.outboxRecno = static_cast<std::uint32_t>(recno);
            d.fingerprint = print;
            // The archive's length before the message goes: with 120 records the mark is 120, and
            // a copy added for this message lies beyond it.
            d.archiveMark = static_cast<std::uint32_t>(sent_.recordCount());
            d.number = internationalNumber(options_.countryCode, entry->pred, record.nomb);
            log.handing(d);
            handed = d;
        }
        if (!known) {
            try {
                // The stored text is in code page 1251, while the JSON body must be UTF-8.
                state = client_.send(handed->id, codepage::cp1251ToUtf8(body), handed->number);
            } catch (const PhoneError& e) {
                // Only a refusal is about this message. Anything else would meet the next one as
                // well, so it goes up to run.
                if (e.cause() != PhoneError::Cause::Refused)
                    throw;
                return hold(HeldMessage::Reason::Refused, e.what());
            }
        }
    }

    // Zero stands for no archive copy and is shown as "-" in the status lines.
    std::uint32_t archiveRecno = 0;
    if (options_.keepSent)
        archiveRecno = handover::archiveOnce(sent_, record, handover::earlierArchive(handed));
    // Deleting acts on the current record, so the position is set again first. The archive copy is
    // made before this, so a cut in between leaves the message in both tables rather than in
    // neither.
    outbox_.setRecordNumber(recno);
    outbox_.deleteRecord();
    // An entry that is done already is written again only if its archive record differs, and then
    // keeps its old time, so that the state does not look newer than it is.
    if (handed && (!handed->done || handed->archiveRecno != archiveRecno))
        log.archived(handed->id, archiveRecno, state, handed->done ? handed->time : options_.now());
    // Also counts a message that an earlier run handed over and this one only cleared away.
    ++report.sent;
    return Step::Next;
}

std::string deliveryStatesText(const DeliveryLog& log, const StringCatalogue& texts) {
    std::string out;
    for (const Delivery& d : log.deliveries()) {
        // The modem's own words where it differs from the phone.
        const char* device = d.via() == Via::Modem ? "Modem" : "";
        // Until a state is known the line says in flight and its time stays empty.
        std::string state = texts.text((std::string("StateInFlight") + device).c_str());
        std::string when;
        if (d.state) {
            const std::string name = messageStateName(*d.state);
            // Of the named states only Processed has a text of its own for the modem:
            // "StateProcessedModem", but "StateDelivered" for both.
            state = texts.text(("State" + name + (name == "Processed" ? device : "")).c_str());
            const std::time_t t = static_cast<std::time_t>(d.time);
            std::tm tm{};
            // Shown in local time; the date and time take 19 characters of the 32.
            localtime_r(&t, &tm);
            char buffer[32];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
            when = buffer;
        }
        const std::string archive = d.archiveRecno ? std::to_string(d.archiveRecno) : "-";
        out += fillIn(texts.text("DeliveryLine"), {archive, d.number, state, when});
        out += '\n';
    }
    return out.empty() ? texts.text("NoDeliveries") + "\n" : out;
}

} // namespace sending
