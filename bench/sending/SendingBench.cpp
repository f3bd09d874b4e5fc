// What one e-mail costs: building and encoding its text, and a whole transaction with the
// test server over the loopback (the server, in Python, takes most of that time).
#include "sending/MailMessage.h"
#include "sending/SmtpClient.h"
#ifdef QP_BENCH_WITH_PEER
#include "sending/SmtpPeer.h"
#endif

#include <benchmark/benchmark.h>

namespace {

// The text opens with a dot, which SMTP needs doubled at the start of a line, and mixes non-ASCII
// bytes with Latin ones.
const sending::Mail mail{"sender@example.ru", "79161234567@sms.example.ru", "1/2",
                         ".\xcf\xf0\xe8\xe2\xe5\xf2, \xfd\xf2\xee \xf1\xee\xee\xe1\xf9\xe5\xed\xe8\xe5 "
                         "with some Latin text to fill an SMS part up to its usual length of about 140 chars"};

// The time stamp is fixed, but making the message id is inside the loop and counts towards the
// figure.
void BM_BuildAndEncode(benchmark::State& state) {
    for (auto _ : state) {
        std::string wire = sending::dataForWire(
            sending::BuildMessage(mail, sending::messageDate(1766369444), sending::makeMessageId(mail.from)));
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(wire);
    }
}
BENCHMARK(BM_BuildAndEncode);

#ifdef QP_BENCH_WITH_PEER
// Connecting and disconnecting stay outside the loop, so one session carries the messages and only
// send is timed.
void BM_TransactionOverLoopback(benchmark::State& state) {
    testutil::SmtpPeer peer;
    sending::SmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port();
    settings.security = sending::Security::None;
    settings.ehloName = "bench.test";
    sending::SmtpClient client;
    client.connect(settings);
    for (auto _ : state)
        client.send(mail);
    client.disconnect();
}
BENCHMARK(BM_TransactionOverLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The counterpart to the transaction benchmark: no mail is sent, and each pass opens and ends its
// own session. The test server starts before the loop, so its start-up is not timed.
void BM_ConnectAndQuit(benchmark::State& state) {
    testutil::SmtpPeer peer;
    sending::SmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port();
    settings.security = sending::Security::None;
    settings.ehloName = "bench.test";
    sending::SmtpClient client;
    for (auto _ : state) {
        client.connect(settings);
        client.disconnect();
    }
}
BENCHMARK(BM_ConnectAndQuit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

} // namespace
