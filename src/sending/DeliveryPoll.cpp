#include "sending/DeliveryPoll.h"

#include "sending/DeliveryLog.h"
#include "sending/SendLock.h"

namespace sending {

PollOutcome pollPhoneDeliveries(const std::filesystem::path& outboxTable, const PhoneEndpoint& endpoint,
                                const std::function<std::int64_t()>& now) {
    PollOutcome outcome;
    if (endpoint.host.empty())
        return outcome;
    SendLock lock;
    switch (lock.tryTake(outboxTable)) {
    case SendLock::Result::Taken:
        break;
    case SendLock::Result::Busy:
        outcome.kind = PollOutcome::Kind::Busy;
        return outcome;
    case SendLock::Result::Failed:
        outcome.kind = PollOutcome::Kind::Away;
        outcome.error = lock.error();
        return outcome;
    }
    DeliveryLog log(deliveryLogBeside(outboxTable));
    const std::vector<Delivery> pending = log.unfinished();
    if (pending.empty())
        return outcome;
    outcome.kind = PollOutcome::Kind::Polled;
    try {
        PhoneClient phone(endpoint);
        for (const Delivery& d : pending) {
            const std::optional<MessageState> state = phone.state(d.id);
            if (state && state != d.state) {
                log.stateChanged(d.id, *state, now());
                ++outcome.changed;
            }
        }
        log.flush();
    } catch (const std::exception& e) {
        outcome.kind = PollOutcome::Kind::Away;
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace sending
