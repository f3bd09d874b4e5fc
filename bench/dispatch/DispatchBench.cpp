// The dispatch engine against a loopback SMTP sink: 1000 queued messages of a fresh working
// folder sent by the engine (queueing not counted), beside the least a client must do, a
// minimal C client that awaits every reply, sending the same mails over one connection in the
// same run, bare and with one data flush per mail (the least a client that remembers what went
// must do); each with the sink answering at once and after 5 ms per reply; and, for comparison
// with scripts, msmtp started once per mail.
//
// The working folders are made under $QP_BENCH_FOLDER (the system's temporary folder when unset),
// whose file system is printed: a flush costs what the data folder's real disk costs only there,
// not on tmpfs.
#include "SmtpSink.h"
#include "minimal_client.h"

#include "sending/Dispatch.h"
#include "sending/MailMessage.h"
#include "tables/Dataset.h"
#include "tables/OperatorDirectory.h"
#include "tables/Schemas.h"
#include "util/DataFolder.h"
#include "util/TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int mailCount = 1000;
const std::string sender = "sender1234@mail.test";
const char* const msmtpPath = "/usr/bin/msmtp";

std::filesystem::path benchFolder() {
    const char* chosen = std::getenv("QP_BENCH_FOLDER");
    return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
}

// A fresh folder under the bench folder, removed with its contents.
class ScratchFolder : public testutil::TempDir {
public:
    ScratchFolder() : TempDir(benchFolder()) {}
};

// The sink of a case: acknowledging at once or with the usual delay, offering PIPELINING or not,
// answering at once or after a delay per reply.
bench::SmtpSink& sink(bool quickAck, bool pipelining, int replyDelayMs = 0) {
    static std::map<std::tuple<bool, bool, int>, std::unique_ptr<bench::SmtpSink>> sinks;
    auto& made = sinks[{quickAck, pipelining, replyDelayMs}];
    if (!made)
        made = std::make_unique<bench::SmtpSink>(quickAck, pipelining, replyDelayMs);
    return *made;
}

std::string subscriber(int i) {
    return std::to_string(1000000 + i);
}
std::string messageText(int i) {
    return "Benchmark message number " + std::to_string(i) + ", one SMS of Latin text.";
}
std::string recipient(int i) {
    return "050" + subscriber(i) + "@sms.umc.test";
}

// The tables of a working folder with the messages queued, as the composer would queue them.
class QueuedFolder {
public:
    QueuedFolder() {
        tables::Dataset out("mesoff.DBF");
        out.open();
        for (int i = 0; i < mailCount; ++i) {
            out.insert();
            out.setFieldText("DATE", "22.12.2026");
            out.setFieldText("TIME", "14:05:09");
            out.setFieldText("NOMB", subscriber(i));
            out.setFieldText("OPER", "UMC   050");
            out.setFieldText("MESSAGE", messageText(i));
            out.setFieldText("FROM", sender);
            out.post();
        }
    }

private:
    testutil::DataFolder folder_{benchFolder()};
    testutil::WorkingFolder cwd_{folder_.path()};
};

class QuietSink : public sending::DispatchSink {
public:
    void status(const std::string&) override {}
    void connected() override {}
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds per run of each case, by reply delay, and msmtp's mails per second by sink, for the
// summary lines.
std::map<int, double> engineSeconds, engineOneByOneSeconds, minimalSeconds, durableSeconds;
double msmtpRate[2] = {0, 0};

// Arguments: the sink offers PIPELINING (1) or not (0); its delay per reply in ms. It
// acknowledges at once.
void BM_DispatchEngine(benchmark::State& state) {
    const bool pipelining = state.range(0) != 0;
    const int delay = static_cast<int>(state.range(1));
    bench::SmtpSink& server = sink(true, pipelining, delay);
    sending::DispatchOptions options;
    options.server.host = "127.0.0.1";
    options.server.port = server.port();
    options.server.security = sending::Security::None;
    options.server.connectTimeoutMs = options.server.replyTimeoutMs = 5000;
    const tables::OperatorList operators = {tables::OperatorEntry::make("UMC", "050", "@sms.umc.test")};
    double total = 0;
    for (auto _ : state) {
        QueuedFolder folder;
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        sending::SmtpClient client;
        QuietSink quiet;
        sending::Dispatch dispatch(out, sent, operators, client, options, quiet);
        server.reset();
        const auto start = Clock::now();
        const sending::DispatchReport report = dispatch.run();
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        total += took;
        if (report.sent != mailCount || server.mails() != mailCount) {
            state.SkipWithError(("not every message was sent: " + report.error).c_str());
            return;
        }
    }
    const double perRun = total / static_cast<double>(state.iterations());
    (pipelining ? engineSeconds : engineOneByOneSeconds)[delay] = perRun;
    state.counters["mails_per_s"] = mailCount / perRun;
}
BENCHMARK(BM_DispatchEngine)
    ->ArgNames({"pipelining", "delay_ms"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 5})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The same mails, byte for byte as the engine builds them, from the minimal C client. Arguments:
// the sink's delay per reply in ms; one flush of a journal file per mail (1) or none (0).
void BM_MinimalClient(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    const bool durable = state.range(1) != 0;
    bench::SmtpSink& server = sink(true, true, delay);
    ScratchFolder folder;
    const std::string journal = (folder.path() / "journal").string();
    const int journalFd = durable ? ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    std::vector<std::string> recipients, contents;
    for (int i = 0; i < mailCount; ++i) {
        const sending::Mail mail{sender, recipient(i), "", messageText(i)};
        recipients.push_back(mail.to);
        contents.push_back(sending::dataForWire(
            sending::BuildMessage(mail, sending::messageDate(std::time(nullptr)), sending::makeMessageId(mail.from))));
    }
    std::vector<const char*> to, text;
    for (int i = 0; i < mailCount; ++i) {
        to.push_back(recipients[i].c_str());
        text.push_back(contents[i].c_str());
    }
    double total = 0;
    for (auto _ : state) {
        server.reset();
        const auto start = Clock::now();
        const int accepted =
            minimal_client_send(server.port(), sender.c_str(), mailCount, to.data(), text.data(), journalFd);
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        total += took;
        if (accepted != mailCount || server.mails() != mailCount) {
            state.SkipWithError("the minimal client did not send every mail");
            return;
        }
    }
    if (journalFd >= 0)
        ::close(journalFd);
    const double perRun = total / static_cast<double>(state.iterations());
    (durable ? durableSeconds : minimalSeconds)[delay] = perRun;
    state.counters["mails_per_s"] = mailCount / perRun;
}
BENCHMARK(BM_MinimalClient)
    ->ArgNames({"delay_ms", "flush"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// msmtp started once per mail, the mail on its standard input, as "msmtp ... < file".
bool runMsmtp(int serverPort, const std::filesystem::path& file, const std::string& recipient,
              const std::string& home) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string port = "--port=" + std::to_string(serverPort);
    const std::string from = "--from=" + sender;
    std::vector<std::string> args = {msmtpPath,   "--file=/dev/null", "--host=127.0.0.1", port,     from,
                                     "--tls=off", "--auth=off",       "--timeout=5",      recipient};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string homeVar = "HOME=" + home;
    char* envp[] = {homeVar.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, msmtpPath, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Argument as above. With the usual delay every mail waits about 40 ms for an acknowledgement,
// so that case sends only the first 100 mails, to keep the run short.
void BM_MsmtpPerMail(benchmark::State& state) {
    const bool quickAck = state.range(0) != 0;
    bench::SmtpSink& server = sink(quickAck, false);
    const int count = quickAck ? mailCount : 100;
    if (::access(msmtpPath, X_OK) != 0) {
        state.SkipWithError("msmtp is not installed");
        return;
    }
    // The very mails the dispatch sends, one file each.
    ScratchFolder folder;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> recipients;
    for (int i = 0; i < mailCount; ++i) {
        sending::Mail mail{sender, "050" + subscriber(i) + "@sms.umc.test", "", messageText(i)};
        files.push_back(folder.path() / ("mail" + std::to_string(i) + ".eml"));
        recipients.push_back(mail.to);
        testutil::writeFile(files.back(), sending::BuildMessage(mail, sending::messageDate(std::time(nullptr)),
                                                                sending::makeMessageId(mail.from)));
    }

    double sendSeconds = 0;
    for (auto _ : state) {
        server.reset();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (!runMsmtp(server.port(), files[i], recipients[i], folder.path().string())) {
                state.SkipWithError(("msmtp failed on mail " + std::to_string(i)).c_str());
                return;
            }
        }
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        sendSeconds += took;
        if (server.mails() != count) {
            state.SkipWithError("the sink did not receive every mail");
            return;
        }
    }
    msmtpRate[quickAck] = count * static_cast<double>(state.iterations()) / sendSeconds;
    state.counters["mails_per_s"] = msmtpRate[quickAck];
}
BENCHMARK(BM_MsmtpPerMail)
    ->ArgName("quick_ack")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    struct statfs fs {};
    const std::string where = benchFolder().string();
    const char* kind = ::statfs(where.c_str(), &fs) != 0 ? "unknown"
                       : fs.f_type == 0x01021994         ? "tmpfs, where a flush costs nothing"
                       : fs.f_type == 0xEF53             ? "ext2/3/4"
                                                         : "another file system";
    std::printf("working folders in %s (%s)\n", where.c_str(), kind);
    const auto ms = [](const std::map<int, double>& m, int delay) { return m.count(delay) ? m.at(delay) * 1000 : 0.0; };
    for (int delay : {0, 5}) {
        if (!engineSeconds.count(delay))
            continue;
        std::printf("%d mails, sink with PIPELINING, %d ms per reply: engine %.0f ms (without PIPELINING %.0f ms), "
                    "minimal client %.0f ms, minimal client with a flush per mail %.0f ms\n",
                    mailCount, delay, ms(engineSeconds, delay), ms(engineOneByOneSeconds, delay),
                    ms(minimalSeconds, delay), ms(durableSeconds, delay));
    }
    if (engineSeconds.count(0) && durableSeconds.count(0))
        std::printf("at 0 ms: engine / minimal client with a flush per mail = %.2f (goal: 1.2 or less)\n",
                    engineSeconds[0] / durableSeconds[0]);
    if (engineSeconds.count(5) && minimalSeconds.count(5))
        std::printf("at 5 ms: engine / minimal client = %.2f (goal: 0.3 or less)\n",
                    engineSeconds[5] / minimalSeconds[5]);
    for (int quickAck : {1, 0})
        if (msmtpRate[quickAck] > 0)
            std::printf("msmtp per mail, sink acknowledging %s: %.0f mails/s\n",
                        quickAck ? "at once" : "with the usual delay", msmtpRate[quickAck]);
    return 0;
}
