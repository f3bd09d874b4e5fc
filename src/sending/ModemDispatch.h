#pragma once

#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "sending/ModemClient.h"
#include "tables/OperatorDirectory.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tables {
class Dataset;
}

namespace sending {

class DeliveryLog;
struct Delivery;

struct ModemRunOptions {
    std::string equipment;   // the modem's EquipmentIdentifier; empty: the first one that can send
    std::string countryCode; // put before the operator's code
    bool deliveryReport = true;
    bool cyrillic = false; // the text as stored instead of transliterated
    bool keepSent = true;
    StringCatalogue texts;
    // The outbox records this run takes, by their OPER; the others are left to the other runs.
    std::function<bool(const std::string& oper)> routed;
    std::function<std::int64_t()> now; // seconds since 1970, for the delivery states
    // How long a message an earlier run left being sent is waited for before the run ends.
    int sendingWaitMs = 60000;
};

// The modem a run sends through, or why there is none: a text of the catalogue, filled in.
struct ModemChoice {
    std::optional<ModemInfo> modem;
    std::string whyNot;
};
ModemChoice chooseModem(const std::vector<ModemInfo>& modems, const std::string& equipment,
                        const StringCatalogue& texts);

// Hands the outbox messages of the operators routed to the modem to ModemManager, one whole
// message each (it cuts the text into parts), in queueing order; archives each one the modem
// sent and deletes it from the outbox. First it reads how far the messages of earlier runs got.
//
// Each message is made as an SMS object, whose path is written to the delivery log, flushed,
// before it is sent. A message whose handing over began in a run that did not end is looked
// up by that path and sent only when its object shows it never went, so that a crash at any
// moment never sends a message twice; when the object is gone its fate cannot be known, and
// the message stays in the outbox with that reason.
class ModemDispatch {
public:
    ModemDispatch(tables::Dataset& outbox, tables::Dataset& sent, tables::OperatorList operators, ModemClient& client,
                  ModemRunOptions options, DispatchSink& sink);

    DispatchReport run();
    void useStopFlag(std::atomic<bool>& flag) { stop_ = &flag; }

private:
    void poll(DeliveryLog& log);
    void sendRecord(DeliveryLog& log, int recno, int number, DispatchReport& report);
    // The SMS object as we made it, or nullopt when it is gone or another message took its path.
    std::optional<SmsView> ourSms(const Delivery& d);
    std::string modemError(const ModemError& e) const;
    const std::string& text(const char* key) const { return options_.texts.text(key); }

    tables::Dataset& outbox_;
    tables::Dataset& sent_;
    tables::OperatorList operators_;
    ModemClient& client_;
    ModemRunOptions options_;
    DispatchSink& sink_;
    std::optional<ModemInfo> modem_;
    std::atomic<bool> ownStop_{false};
    std::atomic<bool>* stop_ = &ownStop_;
};

// The modem's name as the texts give it: its model and equipment identifier.
std::string modemName(const ModemInfo& modem);

} // namespace sending
