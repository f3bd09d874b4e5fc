/*
 * Sends one outbox in up to three runs, phone, modem and e-mail gateway, and folds their reports
 * into one. Each run gets a predicate on the operator code that picks its records, and the runs
 * share the two datasets, the sink and the stop flag. They go one after another on the calling
 * thread, so what an earlier run deleted from the outbox is gone when the later ones look. A Busy
 * report from the phone or the modem ends the sending there. The order of the reports matters to
 * combinedReport, which takes the waiting count from the last.
 */
#include "sending/OutboxRun.h"

#include "sending/DeliveryLog.h"
#include "sending/ModemDispatch.h"
#include "sending/PhoneDispatch.h"
#include "tables/Dataset.h"
#include "tables/FileName.h"
#include "tables/MessageRecord.h"

#include <QDBusConnection>

#include <algorithm>

namespace sending {

using Outcome = DispatchReport::Outcome;
using settings::Transport;

PhoneEndpoint phoneEndpoint(const settings::PhoneSettings& phone, const std::string& caFile, int connectTimeoutMs,
                            int replyTimeoutMs) {
    PhoneEndpoint endpoint;
    endpoint.host = phone.address;
    endpoint.port = phone.port;
    endpoint.user = phone.user;
    endpoint.password = phone.password;
    endpoint.https = phone.https;
    endpoint.caFile = caFile;
    // The smaller value wins: a mail limit of 30000 ms becomes 5000 here, one of 2000 stays 2000.
    endpoint.connectTimeoutMs = std::min(connectTimeoutMs, 5000);
    endpoint.replyTimeoutMs = std::min(replyTimeoutMs, 15000);
    return endpoint;
}

std::vector<DispatchReport> sendOutbox(tables::Dataset& outbox, tables::Dataset& sent,
                                       const tables::OperatorList& operators, SmtpClient& smtp,
                                       const OutboxRunOptions& options, DispatchSink& sink, std::atomic<bool>& stop) {
    const settings::TransportSettings& transports = options.transports;
    // The predicates below hold this lambda by reference, so they are valid only while this
    // function runs; the run objects that use them are locals too.
    auto transportOf = [&](const std::string& oper) { return transports.transportOf(oper); };
    std::vector<DispatchReport> reports;

    const PhoneEndpoint endpoint = phoneEndpoint(transports.phone, options.caFile, options.mail.server.connectTimeoutMs,
                                                 options.mail.server.replyTimeoutMs);
    PhoneRunOptions phoneOptions;
    phoneOptions.countryCode = transports.phone.countryCode;
    phoneOptions.cyrillic = options.mail.cyrillic;
    phoneOptions.keepSent = options.mail.keepSent;
    phoneOptions.texts = options.mail.texts;
    phoneOptions.routed = [&](const std::string& oper) { return transportOf(oper) == Transport::AndroidPhone; };
    phoneOptions.now = options.now;
    PhoneClient phone(endpoint);
    PhoneDispatch phoneRun(outbox, sent, operators, phone, endpoint, phoneOptions, sink);
    phoneRun.useStopFlag(stop);
    // The phone run goes even when no record is routed to it, because it also asks after earlier
    // messages; with neither to do it returns without touching the network.
    reports.push_back(phoneRun.run());
    if (reports.back().outcome == Outcome::Busy)
        return reports;

    // Then the modem, which also reads how far its messages of earlier runs got.
    bool forModem = false;
    outbox.open();
    // One record for the modem is enough to need its run, so the scan ends at the first.
    for (outbox.first(); !outbox.eof() && !forModem; outbox.next())
        forModem = transportOf(tables::readMessage(outbox).oper) == Transport::Modem;
    const auto table = tables::findFileNoCase(outbox.tableName()).value_or(outbox.tableName());
    const bool modemPending = !DeliveryLog(deliveryLogBeside(table)).unfinished(Via::Modem).empty();
    // Messages still unfinished from earlier runs call for the modem run even when nothing new is
    // routed to it. After a stop no further run is started, and the reports so far are returned.
    if ((forModem || modemPending) && !stop.load()) {
        ModemRunOptions modemOptions;
        modemOptions.equipment = transports.modem.equipment;
        modemOptions.deliveryReport = transports.modem.deliveryReport;
        modemOptions.countryCode = transports.modemCountryCode();
        modemOptions.cyrillic = options.mail.cyrillic;
        modemOptions.keepSent = options.mail.keepSent;
        modemOptions.texts = options.mail.texts;
        modemOptions.routed = [&](const std::string& oper) { return transportOf(oper) == Transport::Modem; };
        modemOptions.now = options.now;
        ModemClient modem(QDBusConnection::systemBus());
        ModemDispatch modemRun(outbox, sent, operators, modem, modemOptions, sink);
        modemRun.useStopFlag(stop);
        reports.push_back(modemRun.run());
        if (reports.back().outcome == Outcome::Busy)
            return reports;
    }

    // Records the phone or the modem left behind are still in the outbox but do not count here:
    // with two held phone messages and one for the gateway this gives 1.
    int forMail = 0;
    outbox.open();
    for (outbox.first(); !outbox.eof(); outbox.next())
        forMail += transportOf(tables::readMessage(outbox).oper) == Transport::EmailGateway;
    // An empty outbox still goes to the e-mail run, which says that there is nothing to send.
    const bool nothingAtAll = outbox.isEmpty() && reports.back().outcome == Outcome::NothingToSend;
    // The last report is the modem's if that ran, else the phone's. An outbox the phone has just
    // emptied therefore does not start an e-mail run only to hear that there is nothing to send.
    if ((forMail > 0 || nothingAtAll) && !stop.load()) {
        DispatchOptions mail = options.mail;
        // This predicate is the reverse of routed above: it names the records the e-mail run must
        // leave alone.
        mail.elsewhere = [&](const std::string& oper) { return transportOf(oper) != Transport::EmailGateway; };
        Dispatch dispatch(outbox, sent, operators, smtp, std::move(mail), sink);
        dispatch.useStopFlag(stop);
        reports.push_back(dispatch.run());
    }
    return reports;
}

DispatchReport combinedReport(const std::vector<DispatchReport>& runs) {
    DispatchReport all;
    std::vector<const DispatchReport*> active;
    for (const DispatchReport& run : runs) {
        all.sent += run.sent;
        // Overwritten, not added up: each run counts what is left in the whole outbox, so 5 after
        // the phone and 2 after the mail means 2 waiting, not 7.
        all.waiting = run.waiting;
        all.held.insert(all.held.end(), run.held.begin(), run.held.end());
        if (!run.error.empty())
            all.error += (all.error.empty() ? "" : "\n\n") + run.error;
        if (run.outcome != Outcome::NothingToSend)
            active.push_back(&run);
    }
    auto any = [&](Outcome o) {
        return std::any_of(active.begin(), active.end(), [o](const DispatchReport* r) { return r->outcome == o; });
    };
    // A single active run keeps its own outcome. With several, Busy goes before Failed and Failed
    // before Stopped; a missing connection or server decides only when all active runs met one. So
    // an unreachable phone beside a finished e-mail run gives Finished, and the phone's trouble is
    // still told in the error text.
    if (active.empty())
        all.outcome = Outcome::NothingToSend;
    else if (active.size() == 1)
        all.outcome = active.front()->outcome;
    else if (any(Outcome::Busy))
        all.outcome = Outcome::Busy;
    else if (any(Outcome::Failed))
        all.outcome = Outcome::Failed;
    else if (any(Outcome::Stopped))
        all.outcome = Outcome::Stopped;
    else if (std::all_of(active.begin(), active.end(), [](const DispatchReport* r) {
                 return r->outcome == Outcome::NotConnected || r->outcome == Outcome::NoServer;
             }))
        all.outcome = active.front()->outcome;
    else
        all.outcome = Outcome::Finished;
    return all;
}

} // namespace sending
