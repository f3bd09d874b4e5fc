#include "sending/DeliveryPoll.h"

#include "sending/DeliveryLog.h"
#include "sending/SendLock.h"

#include <map>

namespace sending {

PollOutcome pollPhoneDeliveries(const std::filesystem::path& outboxTable, const PhoneEndpoint& endpoint,
                                const std::function<std::int64_t()>& now) {
    PollOutcome outcome;
    if (endpoint.host.empty())
        return outcome;
    const std::filesystem::path file = deliveryLogBeside(outboxTable);
    std::vector<Delivery> pending = DeliveryLog(file).unfinished();
    if (pending.empty())
        return outcome;
    // The phone is asked without the lock, which a sending may want meanwhile; only the writing
    // of what it said takes it.
    std::map<std::string, MessageState> learnt;
    try {
        PhoneClient phone(endpoint);
        for (const Delivery& d : pending)
            if (const std::optional<MessageState> state = phone.state(d.id); state && state != d.state)
                learnt[d.id] = *state;
    } catch (const std::exception& e) {
        outcome.kind = PollOutcome::Kind::Away;
        outcome.error = e.what();
    }
    if (learnt.empty())
        return outcome;
    SendLock lock;
    switch (lock.tryTake(outboxTable)) {
    case SendLock::Result::Taken:
        break;
    case SendLock::Result::Busy:
        outcome.kind = PollOutcome::Kind::Busy; // the run asks the phone itself
        return outcome;
    case SendLock::Result::Failed:
        outcome.kind = PollOutcome::Kind::Away;
        outcome.error = lock.error();
        return outcome;
    }
    // Read again under the lock: a run may have learnt some of it first.
    DeliveryLog log(file);
    const std::int64_t at = now();
    for (const Delivery& d : log.unfinished())
        if (const auto it = learnt.find(d.id); it != learnt.end() && it->second != d.state) {
            log.stateChanged(d.id, it->second, at);
            ++outcome.changed;
        }
    log.flush();
    if (outcome.kind == PollOutcome::Kind::Nothing)
        outcome.kind = PollOutcome::Kind::Polled;
    return outcome;
}

} // namespace sending
