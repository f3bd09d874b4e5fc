#pragma once

#include "sending/PhoneClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace sending {

struct PollOutcome {
    enum class Kind {
        Polled,  // what the phone said of the messages still on their way is in the log
        Busy,    // a run sends from this folder now and asks the phone itself: nothing was written
        Nothing, // no message is on its way, no phone is set, or none moved on
        Away,    // the phone could not be asked (error says why); what it said before that is written
    };
    Kind kind = Kind::Nothing;
    int changed = 0; // states that moved on
    std::string error;
};

// Asks the phone how far the messages handed to it are that are still on their way, and writes
// what moved on to the delivery log beside the outbox table under the folder's send lock, which
// it holds only for that write (never beside a run, which asks itself). Blocks for as long as
// the phone takes to answer.
PollOutcome pollPhoneDeliveries(const std::filesystem::path& outboxTable, const PhoneEndpoint& endpoint,
                                const std::function<std::int64_t()>& now);

} // namespace sending
