// The runs of one sending (the phone's, the e-mail gateway's) told as one, as the window shows it.
#include "sending/OutboxRun.h"

#include <gtest/gtest.h>

namespace {

using sending::DispatchReport;
using Outcome = DispatchReport::Outcome;

// Leaves held empty, so the test of held messages fills that in itself.
DispatchReport run(Outcome outcome, int sent, int waiting, std::string error = {}) {
    DispatchReport r;
    r.outcome = outcome;
    r.sent = sent;
    r.waiting = waiting;
    r.error = std::move(error);
    return r;
}

// The rows fix how outcomes rank. Finished wins over NothingToSend and NotConnected, while Failed
// and Stopped win over Finished. When neither run got through, the first one's outcome stands, so
// NotConnected then NoServer gives NotConnected.
TEST(CombinedReport, TellsTheRunsOfOneSendingAsOne) {
    struct Case {
        const char* name;
        std::vector<DispatchReport> runs;
        Outcome outcome;
        int sent, waiting;
        std::string error;
    };
    // Sent counts add up, but waiting counts do not, since the runs look at the same outbox in
    // turn. With the phone away, 3 waiting and then 2 waiting must give 2, not 5. Error texts are
    // joined by a blank line, and an empty one adds no separator.
    const Case cases[] = {
        {"nothing anywhere",
         {run(Outcome::NothingToSend, 0, 0), run(Outcome::NothingToSend, 0, 0)},
         Outcome::NothingToSend,
         0,
         0,
         ""},
        {"only the phone had messages", {run(Outcome::Finished, 2, 0)}, Outcome::Finished, 2, 0, ""},
        {"the phone had none, the gateway sent",
         {run(Outcome::NothingToSend, 0, 3), run(Outcome::Finished, 3, 0)},
         Outcome::Finished,
         3,
         0,
         ""},
        {"the phone away, the gateway sent: what went is counted, the phone's reason told",
         {run(Outcome::NotConnected, 0, 3, "phone away"), run(Outcome::Finished, 1, 2)},
         Outcome::Finished,
         1,
         2,
         "phone away"},
        {"both unreachable",
         {run(Outcome::NotConnected, 0, 2, "a"), run(Outcome::NoServer, 0, 2, "b")},
         Outcome::NotConnected,
         0,
         2,
         "a\n\nb"},
        {"a failure of either ends as a failure",
         {run(Outcome::Finished, 2, 1), run(Outcome::Failed, 0, 1, "421")},
         Outcome::Failed,
         2,
         1,
         "421"},
        {"stopped", {run(Outcome::Stopped, 1, 4), run(Outcome::Finished, 0, 4)}, Outcome::Stopped, 1, 4, ""},
        {"another copy sends", {run(Outcome::Busy, 0, 5, "busy")}, Outcome::Busy, 0, 5, "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DispatchReport all = sending::combinedReport(c.runs);
        EXPECT_EQ(all.outcome, c.outcome);
        EXPECT_EQ(all.sent, c.sent);
        EXPECT_EQ(all.waiting, c.waiting);
        EXPECT_EQ(all.error, c.error);
    }
}

TEST(CombinedReport, KeepsEveryHeldMessage) {
    // The two reports hold one message each, with different reasons, so a lost or swapped entry
    // shows.
    DispatchReport phone = run(Outcome::Finished, 0, 1), mail = run(Outcome::Finished, 1, 2);
    phone.held.push_back({sending::HeldMessage::Reason::Refused, 1, "1", "UMC   050", "invalid phone number", 1, 0});
    mail.held.push_back({sending::HeldMessage::Reason::NoNumber, 2, "", "Life   063", "", 1, 0});
    const DispatchReport all = sending::combinedReport({phone, mail});
    // An assertion that stops the test here keeps the indexing below within bounds. The phone's
    // entry is expected first, in the order the runs were passed.
    ASSERT_EQ(all.held.size(), 2u);
    EXPECT_EQ(all.held[0].oper, "UMC   050");
    EXPECT_EQ(all.held[1].reason, sending::HeldMessage::Reason::NoNumber);
}

} // namespace
