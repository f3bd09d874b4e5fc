// 1000 outbox messages through the phone transport to the loopback stand-in for the phone's
// gateway app (tests/peers/phone_app.py, in Python, which takes a good part of the time): each
// message's id flushed to the delivery log before it goes, the archive record and the outbox
// deletion written as a real run writes them. The folder lies under the system's temporary
// folder; run with TMPDIR on the data folder's file system to see its flush costs.
#include "sending/Dispatch.h"
#include "sending/PhoneDispatch.h"
#include "sending/PhonePeer.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class NoSink : public sending::DispatchSink {
public:
    void status(const std::string&) override {}
    void connected() override {}
};

void BM_ThousandMessagesToThePhone(benchmark::State& state) {
    testutil::PhonePeer peer({"--quiet-log", "--store", ""}); // nothing kept on disk
    const tables::OperatorList operators = {tables::OperatorEntry::make("UMC", "050", "@sms.umc.test")};
    int sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<testutil::TempDir>();
        testutil::WorkingFolder cwd(folder->path());
        tables::createAllTables(folder->path());
        {
            tables::Dataset out("mesoff.DBF");
            out.open();
            for (int i = 0; i < 1000; ++i) {
                out.insert();
                out.setFieldText("NOMB", std::to_string(1000000 + i));
                out.setFieldText("OPER", "UMC   050");
                out.setFieldText("MESSAGE", "Benchmark message number " + std::to_string(i));
                out.setFieldText("FROM", "sender@mail.test");
                out.post();
            }
        }
        state.ResumeTiming();

        tables::Dataset out("mesoff.DBF"), archive("sent.DBF");
        sending::PhoneEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = peer.port();
        endpoint.password = "secret";
        sending::PhoneClient client(endpoint);
        sending::PhoneRunOptions options;
        options.countryCode = "38";
        options.routed = [](const std::string&) { return true; };
        options.now = [] { return std::int64_t{1767000000}; };
        NoSink sink;
        sending::PhoneDispatch run(out, archive, operators, client, endpoint, options, sink);
        const sending::DispatchReport report = run.run();
        sent = report.sent;

        state.PauseTiming();
        if (report.sent != 1000 || report.waiting != 0)
            state.SkipWithError("not every message went");
        folder.reset();
        state.ResumeTiming();
    }
    state.counters["sent"] = sent;
}
BENCHMARK(BM_ThousandMessagesToThePhone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
