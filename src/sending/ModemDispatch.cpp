/*
 * Sends the outbox records routed to the modem as SMS and follows up the messages of earlier runs.
 * After locking the folder, run lets poll bring the unfinished deliveries up to date, picks a
 * modem and gives the records one by one to sendRecord, which sends, archives and deletes. The
 * delivery log links the runs: it leads from a record to its earlier handing over and by the
 * stored path to ModemManager's object. A refused message is held in the report and the run goes
 * on, while any other error from sending ends it.
 */
#include "sending/ModemDispatch.h"

#include "rules/composer.h"
#include "sending/DeliveryLog.h"
#include "sending/HandOver.h"
#include "sending/PhoneDispatch.h"
#include "sending/SendJournal.h"
#include "sending/SendLock.h"
#include "tables/Dataset.h"
#include "tables/FileName.h"
#include "tables/MessageRecord.h"
#include "text/Codepage.h"

#include <chrono>
#include <thread>

namespace sending {

namespace {

// Both sides must hash the same UTF-8 bytes: sendRecord the text it gives to create, ourSms the
// text ModemManager reads back.
std::uint64_t textPrintOf(const std::string& utf8) {
    return fingerprint(kFingerprintStart, utf8);
}

// The number mmcli knows the modem by: the last part of its path.
std::string modemIndex(const ModemInfo& modem) {
    // "/org/freedesktop/ModemManager1/Modem/3" gives "3"; a path without a slash is used whole.
    const auto slash = modem.path.rfind('/');
    return slash == std::string::npos ? modem.path : modem.path.substr(slash + 1);
}

} // namespace

std::string modemName(const ModemInfo& modem) {
    std::string name = modem.model.empty() ? modem.path : modem.model;
    if (!modem.equipment.empty())
        name += " (" + modem.equipment + ")";
    return name;
}

// With an equipment identifier only that modem will do, and the first match stays. Without one,
// the first messaging modem is replaced at most once, by the first that is on a network: of the
// states 3, 8 and 11 the one with 8 is taken. choice.modem is set only when no check objects,
// otherwise whyNot tells the reason.
ModemChoice chooseModem(const std::vector<ModemInfo>& modems, const std::string& equipment,
                        const StringCatalogue& texts) {
    ModemChoice choice;
    const ModemInfo* found = nullptr;
    for (const ModemInfo& m : modems) {
        if (!equipment.empty() ? m.equipment == equipment : m.messaging) {
            // Without a modem named, one on a network is taken before one that is not.
            if (!found ||
                (equipment.empty() && found->state < modemstate::Registered && m.state >= modemstate::Registered))
                found = &m;
        }
    }
    if (!found) {
        choice.whyNot = equipment.empty() ? texts.text("ModemNone") : fillIn(texts.text("ModemNotFound"), {equipment});
        return choice;
    }
    const std::string name = modemName(*found);
    const int state = found->state;
    // Only a modem named by its identifier can fail this check, as the other search takes
    // messaging ones alone. Then 2 is locked, 3 and 4 are disabled, 5 to 7 lack a network, and
    // what else is below 8, such as -1 or 0, is reported with its number.
    if (!found->messaging)
        choice.whyNot = fillIn(texts.text("ModemNoMessaging"), {name});
    else if (state == modemstate::Locked)
        choice.whyNot = fillIn(texts.text("ModemLocked"), {name});
    else if (state == modemstate::Disabled || state == modemstate::Disabling)
        choice.whyNot = fillIn(texts.text("ModemDisabled"), {name, modemIndex(*found)});
    else if (state >= modemstate::Enabling && state < modemstate::Registered)
        choice.whyNot = fillIn(texts.text("ModemNoNetwork"), {name});
    else if (state < modemstate::Registered)
        choice.whyNot = fillIn(texts.text("ModemNotReady"), {name, std::to_string(state)});
    else
        choice.modem = *found;
    return choice;
}

ModemDispatch::ModemDispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators,
                             ModemClient& client, ModemRunOptions options, DispatchSink& sink)
    : outbox_(outbox), sent_(sent), operators_(std::move(operators)), client_(client), options_(std::move(options)),
      sink_(sink) {}

std::string ModemDispatch::modemError(const ModemError& e) const {
    // Empty while poll runs, because the modem is chosen after it.
    const std::string name = modem_ ? modemName(*modem_) : std::string();
    switch (e.cause()) {
    case ModemError::Cause::ServiceAway:
        return text("ModemServiceAway") + "\n" + e.what();
    case ModemError::Cause::Timeout:
        return fillIn(text("ModemNoAnswer"), {name}) + "\n" + e.what();
    default:
        return fillIn(text("ModemFailed"), {name}) + "\n" + e.what();
    }
}

DispatchReport ModemDispatch::run() {
    DispatchReport report;
    outbox_.open();
    sent_.open();
    outbox_.first();
    SendLock lock;
    if (auto refused = handover::lockFolder(lock, outbox_, options_.texts))
        return *refused;
    DeliveryLog log(handover::deliveryLogOf(outbox_));
    handover::compactAtRunStart(log, outbox_, sent_, options_.now());
    // Collected before the loop, as sendRecord deletes records from the outbox while the run goes
    // on.
    std::vector<int> ours = handover::routedRecords(outbox_, options_.routed);
    report.waiting = outbox_.visibleCount();
    // Even with nothing to send the run goes on if earlier messages still wait for their state.
    if (ours.empty() && log.unfinished(Via::Modem).empty())
        return report;
    if (!client_.serviceAvailable()) {
        // The states of earlier messages wait for the next run; messages to send are told about.
        if (!ours.empty()) {
            report.outcome = DispatchReport::Outcome::NotConnected;
            report.error = text("ModemServiceAway");
            sink_.status(endOfRunText(report, options_.texts));
        }
        return report;
    }
    try {
        // Comes before the choice of a modem: reading old states needs none, so they are updated
        // even when no modem can send.
        poll(log);
        report.outcome = ours.empty() ? DispatchReport::Outcome::NothingToSend : DispatchReport::Outcome::Finished;
        if (!ours.empty()) {
            ModemChoice choice = chooseModem(client_.modems(), options_.equipment, options_.texts);
            modem_ = choice.modem;
            if (!modem_) {
                report.outcome = DispatchReport::Outcome::NotConnected;
                report.error = choice.whyNot;
                // Emptying the list skips the loop but still reaches the flush of what poll
                // logged.
                ours.clear();
            }
        }
        int number = 0;
        for (int recno : ours) {
            // Looked at between records, so a message whose sending has begun is also archived and
            // deleted before the run stops.
            if (stop_->load()) {
                report.outcome = DispatchReport::Outcome::Stopped;
                break;
            }
            sendRecord(log, recno, ++number, report);
        }
        log.flush();
    } catch (const ModemError& e) {
        report.outcome = DispatchReport::Outcome::NotConnected;
        report.error = modemError(e);
    } catch (const std::exception& e) {
        report.outcome = DispatchReport::Outcome::Failed;
        report.error = e.what();
    }
    report.waiting = outbox_.visibleCount();
    if (report.outcome != DispatchReport::Outcome::NothingToSend)
        sink_.status(endOfRunText(report, options_.texts));
    return report;
}

std::optional<SmsView> ModemDispatch::ourSms(const Delivery& d) {
    std::optional<SmsView> view = client_.sms(d.smsPath);
    if (view && (view->number != d.number || textPrintOf(view->text) != d.textPrint))
        return std::nullopt; // ModemManager started again and gave the path to another message
    return view;
}

// The messages of earlier runs that are still on their way. A message ModemManager no longer
// knows keeps its last state; one that reached a final state is taken off the modem's list.
void ModemDispatch::poll(DeliveryLog& log) {
    for (const Delivery& d : log.unfinished(Via::Modem)) {
        if (stop_->load())
            return;
        const std::optional<SmsView> view = ourSms(d);
        if (!view) {
            log.settled(d.id, options_.now());
            continue;
        }
        const MessageState state = smsMessageState(view->state, view->deliveryState);
        // Logged only when it differs, so polling an unchanged message adds no entry.
        if (state != d.state)
            log.stateChanged(d.id, state, options_.now());
        if (isFinal(state)) {
            try {
                client_.remove(d.smsPath);
            } catch (const ModemError& e) {
                // Any other failure only leaves the finished object on the modem's list, which is
                // no reason to end the run.
                if (e.cause() == ModemError::Cause::ServiceAway)
                    throw;
            }
        }
    }
}

// The order guards against a break at any step: the log entry comes before sending, the archive
// copy before the deletion, and the closing log entry last. A later run finds the entry and takes
// up from there.
void ModemDispatch::sendRecord(DeliveryLog& log, int recno, int number, DispatchReport& report) {
    outbox_.setRecordNumber(recno);
    if (outbox_.recordNumber() != recno)
        return; // deleted meanwhile
    const tables::MessageRecord record = tables::readMessage(outbox_);
    sink_.status(text("sentmessage") + " " + std::to_string(number));
    // Only reports the record. Returning right after it leaves the record in the outbox, since the
    // deletion is at the end.
    auto hold = [&](HeldMessage::Reason reason, std::string reply = {}) {
        HeldMessage held;
        held.reason = reason;
        held.number = number;
        held.nomb = record.nomb;
        held.oper = record.oper;
        held.reply = std::move(reply);
        held.parts = 1;
        report.held.push_back(std::move(held));
    };

    std::optional<Delivery> handed;
    MessageState state = MessageState::Pending;
    // An empty message is not sent, yet it is archived, deleted and counted like the others.
    if (!record.message.empty()) {
        const tables::OperatorEntry* entry = tables::FindOperator(operators_, record.oper);
        if (!entry)
            return hold(HeldMessage::Reason::UnknownOperator);
        if (!handover::hasNumber(record.nomb))
            return hold(HeldMessage::Reason::NoNumber);
        const std::string body = options_.cyrillic ? record.message : composer::Transliterate(record.message);
        const std::string utf8 = codepage::cp1251ToUtf8(body);
        const std::uint64_t print = handover::fingerprintOf(record);
        bool went = false;
        // The record number alone would not do, as another message may stand there by now; the
        // fingerprint must match too.
        if (const Delivery* earlier = log.lastHanding(static_cast<std::uint32_t>(recno), print, Via::Modem))
            handed = *earlier;
        if (handed && handed->done) {
            // Sent and archived; a power cut took its deletion from the outbox.
            state = handed->state.value_or(MessageState::Sent);
            went = true;
        } else if (handed) {
            // The run that made its SMS object did not end: the object tells whether it went.
            const Delivery* earlier = &*handed;
            std::optional<SmsView> view = ourSms(*earlier);
            // A steady clock, so that setting the system time neither shortens nor prolongs the
            // wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.sendingWaitMs);
            while (view && view->state == smsstate::Sending && std::chrono::steady_clock::now() < deadline &&
                   !stop_->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                view = ourSms(*earlier);
            }
            if (!view)
                return hold(HeldMessage::Reason::Refused, text("ModemLostTrack"));
            // Still undecided, also when the stop flag cut the wait short. Sending again could
            // double the message and deleting could lose it, so the run ends and the record stays.
            if (view->state == smsstate::Sending)
                throw ModemError(ModemError::Cause::Timeout,
                                 "The SMS object " + earlier->smsPath + " is still being sent");
            state = smsMessageState(view->state, view->deliveryState);
            // Pending means the object was made but never went: it falls through to the send below
            // and is used again, without a second create.
            went = state != MessageState::Pending;
        } else {
            Delivery d;
            d.id = newMessageId();
            d.outboxRecno = static_cast<std::uint32_t>(recno);
            d.fingerprint = print;
            d.archiveMark = static_cast<std::uint32_t>(sent_.recordCount());
            d.number = internationalNumber(options_.countryCode, entry->pred, record.nomb);
            d.textPrint = textPrintOf(utf8);
            d.smsPath = client_.create(modem_->path, d.number, utf8, options_.deliveryReport);
            // Must stay between create and send. A break before it leaves an unsent object that is
            // merely forgotten; a break after it is cleared up by looking at the logged path.
            log.handing(d);
            handed = d;
        }
        if (!went) {
            try {
                client_.send(handed->smsPath);
            } catch (const ModemError& e) {
                // The object stays as it was made, and a later run sends it.
                if (e.cause() != ModemError::Cause::Refused)
                    throw;
                return hold(HeldMessage::Reason::Refused, e.what());
            }
            // Send returned: the network has it, whatever the object tells now.
            state = MessageState::Sent;
            try {
                if (const std::optional<SmsView> view = client_.sms(handed->smsPath))
                    state = std::max(state, smsMessageState(view->state, view->deliveryState));
            } catch (const ModemError&) {
                // ModemManager left right after sending: the next call ends the run.
            }
        }
    }

    std::uint32_t archiveRecno = 0;
    // The earlier handing over is passed along so that a copy archived before a break is not made
    // twice.
    if (options_.keepSent)
        archiveRecno = handover::archiveOnce(sent_, record, handover::earlierArchive(handed));
    outbox_.setRecordNumber(recno);
    outbox_.deleteRecord();
    // A delivery already done is logged again only if its archive record differs, and then keeps
    // its first time.
    if (handed && (!handed->done || handed->archiveRecno != archiveRecno))
        log.archived(handed->id, archiveRecno, state, handed->done ? handed->time : options_.now());
    if (handed && !handed->done && !options_.deliveryReport && !isFinal(state)) {
        // No report will come: "sent" is as far as it gets, and the modem need not keep it.
        log.settled(handed->id, options_.now());
        try {
            client_.remove(handed->smsPath);
        } catch (const ModemError&) {
            // Taken off the list with the next start of ModemManager.
        }
    }
    ++report.sent;
}

} // namespace sending
