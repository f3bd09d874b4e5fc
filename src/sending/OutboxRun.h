#pragma once

#include "sending/Dispatch.h"
#include "sending/PhoneClient.h"
#include "settings/TransportSettings.h"
#include "text/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tables {
class Dataset;
}

namespace sending {

// What one sending of the whole outbox needs: each operator's messages go the way the transport
// settings say, the others through the e-mail gateway with the mail options.
struct OutboxRunOptions {
    DispatchOptions mail; // its elsewhere is set by the run
    settings::TransportSettings transports;
    std::string caFile; // a certificate trusted besides the system's, for the phone too
    // Seconds since 1970, for the delivery states.
    std::function<std::int64_t()> now = [] { return static_cast<std::int64_t>(wallclock::now()); };
};

// The phone's address and time limits from its settings; it gets at most 5 s to connect and
// 15 s to answer, whatever the mail server gets: it is on the local network.
PhoneEndpoint phoneEndpoint(const settings::PhoneSettings& phone, const std::string& caFile, int connectTimeoutMs,
                            int replyTimeoutMs);

// Sends the outbox: the phone's messages first (which also asks the phone how far the earlier
// ones got), then the modem's (over ModemManager on the system bus, which wants an application
// object), then the e-mail gateway's. The reports come in the order the runs went; the stop flag
// ends whichever run is going. Runs on the calling thread; throws what the tables throw.
std::vector<DispatchReport> sendOutbox(tables::Dataset& outbox, tables::Dataset& sent,
                                       const tables::OperatorList& operators, SmtpClient& smtp,
                                       const OutboxRunOptions& options, DispatchSink& sink, std::atomic<bool>& stop);

// The runs of one sending told as one: what went in all, what waits at the end, every
// message that stayed, every error. A run that found nothing of its own to send does not count.
DispatchReport combinedReport(const std::vector<DispatchReport>& runs);

} // namespace sending
