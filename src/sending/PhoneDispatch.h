#pragma once

#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "sending/PhoneClient.h"
#include "tables/OperatorDirectory.h"
#include "text/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tables {
class Dataset;
}

namespace sending {

class DeliveryLog;

struct PhoneRunOptions {
    std::string countryCode; // put before the operator's code
    bool cyrillic = false;   // the text as stored instead of transliterated
    bool keepSent = true;
    StringCatalogue texts;
    // The outbox records this run takes, by their OPER; the others are left to the e-mail run.
    std::function<bool(const std::string& oper)> routed;
    // Seconds since 1970, for the delivery states.
    std::function<std::int64_t()> now = [] { return static_cast<std::int64_t>(wallclock::now()); };
};

// Hands the outbox messages of the operators routed to the phone over to it, one whole
// message each (the phone cuts it into parts), in queueing order; archives each one the phone
// took and deletes it from the outbox. First it asks the phone how far the messages of
// earlier runs got.
//
// Each message gets an id of ours that is written to the delivery log, flushed, before the
// message goes. A message whose handing over began in a run that did not end is asked for by
// that id and goes again only when the phone does not know it, so that a crash at any moment
// never hands a message over twice.
class PhoneDispatch {
public:
    PhoneDispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators, PhoneClient& client,
                  PhoneEndpoint endpoint, PhoneRunOptions options, DispatchSink& sink);

    DispatchReport run();
    void useStopFlag(std::atomic<bool>& flag) { stop_ = &flag; }

private:
    enum class Step { Next, EndRun };
    void poll(DeliveryLog& log);
    Step sendRecord(DeliveryLog& log, int recno, int number, DispatchReport& report);
    std::string phoneError(const PhoneError& e) const;
    const std::string& text(const char* key) const { return options_.texts.text(key); }

    tables::Dataset& outbox_;
    tables::Dataset& sent_;
    tables::OperatorList operators_;
    PhoneClient& client_;
    PhoneEndpoint endpoint_;
    PhoneRunOptions options_;
    DispatchSink& sink_;
    std::atomic<bool> ownStop_{false};
    std::atomic<bool>* stop_ = &ownStop_;
};

// A fresh id for a message handed to the phone: 128 random bits in hex.
std::string newMessageId();

// The lines "quillpost --status" prints: one per message handed to the phone.
std::string deliveryStatesText(const DeliveryLog& log, const StringCatalogue& texts);

} // namespace sending
