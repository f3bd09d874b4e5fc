// The whole send path of the main window: 1000 messages queued into the outbox of a fresh
// working folder and sent by "send all" to an SMTP sink on 127.0.0.1; and, for comparison,
// the same 1000 mails handed to msmtp, one process per mail, as a shell script would.
#include "app/Program.h"
#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "gui/sending/outbox.h"
#include "sending/MailMessage.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "util/Controls.h"
#include "util/FixedClock.h"
#include "util/ScriptedDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QToolButton>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int mailCount = 1000;
const std::string sender = "sender1234@mail.test";
const char* const msmtpPath = "/usr/bin/msmtp";

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An SMTP server that accepts every mail and keeps nothing but the count: a greeting, 250 to
// every command, 354 to DATA, 250 after the closing dot, 221 to QUIT. One thread per
// connection; replies to pipelined commands go out together.
//
// A client that writes a mail in many small pieces without TCP_NODELAY (msmtp does) holds
// its last piece back until the previous one is acknowledged, and a receiver that delays
// its acknowledgements, as Linux does, answers that only after about 40 ms. With quickAck
// the sink acknowledges every read at once, so that what is measured is the client.
class SmtpSink {
public:
    explicit SmtpSink(bool quickAck) : quickAck_(quickAck) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            const int port = std::uniform_int_distribution<int>(20000, 32000)(random);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 128) == 0) {
                listener_ = fd;
                port_ = port;
            } else {
                ::close(fd);
            }
        }
        if (port_ == 0)
            throw std::runtime_error("no free port on 127.0.0.1 for the SMTP sink");
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~SmtpSink() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
    }

    int port() const { return port_; }
    long mails() const { return mails_.load(); }
    void reset() { mails_ = 0; }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_.insert(fd);
            ++running_;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        timeval limit{10, 0}; // a client that stalls does not keep the thread
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (quickAck_)
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);

        std::string in;
        std::string out = "220 sink.test ESMTP\r\n";
        bool inData = false, quit = false;
        std::size_t scanned = 0; // of the mail text, where the search for its end goes on
        char buffer[65536];
        while (!quit) {
            if (!out.empty()) {
                if (!sendAll(fd, out))
                    break;
                out.clear();
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (quickAck_) // the mode ends by itself: set it again after every read
                ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            in.append(buffer, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            while (!quit) {
                if (inData) {
                    std::size_t end = std::string::npos;
                    if (in.compare(pos, 3, ".\r\n") == 0)
                        end = pos;
                    else if (std::size_t found = in.find("\r\n.\r\n", std::max(pos, scanned));
                             found != std::string::npos)
                        end = found + 2;
                    if (end == std::string::npos) {
                        scanned = in.size() >= 4 ? in.size() - 4 : 0;
                        break;
                    }
                    pos = end + 3;
                    inData = false;
                    ++mails_;
                    out += "250 2.0.0 accepted\r\n";
                    continue;
                }
                const std::size_t eol = in.find('\n', pos);
                if (eol == std::string::npos)
                    break;
                std::string verb = in.substr(pos, std::min<std::size_t>(4, eol - pos));
                for (char& c : verb)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                pos = eol + 1;
                if (verb == "DATA") {
                    out += "354 end with <CRLF>.<CRLF>\r\n";
                    inData = true;
                    scanned = pos;
                } else if (verb == "QUIT") {
                    out += "221 2.0.0 bye\r\n";
                    quit = true;
                } else {
                    out += "250 2.0.0 ok\r\n";
                }
            }
            in.erase(0, pos);
            scanned = scanned >= pos ? scanned - pos : 0;
        }
        if (!out.empty())
            sendAll(fd, out);
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
        if (--running_ == 0)
            idle_.notify_all();
    }

    const bool quickAck_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::atomic<long> mails_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<int> open_;
    int running_ = 0;
    bool stopping_ = false;
};

// The sink of a case: acknowledging at once (argument 1) or with the usual delay (0).
SmtpSink& sink(bool quickAck) {
    static SmtpSink quick(true), usual(false);
    return quickAck ? quick : usual;
}

class NoKeyboard : public settings::KeyboardLayout {
public:
    std::string activeLayoutId() const override { return "00000409"; }
    bool activate(std::string_view) override { return false; }
};

std::string subscriber(int i) {
    return std::to_string(1000000 + i);
}
std::string messageText(int i) {
    return "Benchmark message number " + std::to_string(i) + ", one SMS of Latin text.";
}

// The program in a fresh working folder of its own, with one operator and the connection
// page set for the sink.
class ProgramInFolder {
public:
    explicit ProgramInFolder(int port) {
        setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        std::filesystem::current_path(folder_.path());
        for (const tables::TableSchema* schema : tables::allSchemas())
            tables::createTable(folder_.path(), *schema);
        addOperator("UMC", "050", "@sms.umc.test");

        dialogs_.onUnexpected = [this](const QString& note) { unexpected_ = note.toStdString(); };
        registry_ = std::make_unique<settings::UserRegistry>();
        protector_ = std::make_unique<settings::PasswordProtector>();
        context_.dialogs = &dialogs_;
        context_.clock = &clock_;
        context_.registry = registry_.get();
        context_.protector = protector_.get();
        context_.keyboard = &keyboard_;
        context_.executableDir = QString::fromStdString((folder_.path() / "bin").string());
        context_.smtpConnectTimeoutMs = 5000;
        context_.smtpReplyTimeoutMs = 5000;
        program_ = std::make_unique<Program>(context_);
        if (!program_->create())
            throw std::runtime_error("the program ended at start-up");
        w_ = context_.form1;
        testutil::control<QLineEdit>(w_, "EHost")->setText(QStringLiteral("127.0.0.1"));
        testutil::control<QSpinBox>(w_, "EPort")->setValue(port);
        testutil::control<QComboBox>(w_, "security")->setCurrentIndex(0);
        testutil::control<QComboBox>(w_, "email")->addItem(QString::fromStdString(sender));
        testutil::control<QComboBox>(w_, "email")->setCurrentIndex(0);
        nomber_ = testutil::control<QLineEdit>(w_, "Nomber");
        body_ = testutil::control<QPlainTextEdit>(w_, "BodyMessage");
        out_ = testutil::control<QToolButton>(w_, "BtnOut");
    }

    ~ProgramInFolder() {
        program_->destroy();
        program_.reset();
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    }

    // As the user would: number, operator and text typed, then "put into the outbox".
    void queue(int i) {
        nomber_->setText(QString::fromStdString(subscriber(i)));
        w_->SelectOperatorByKey("UMC   050");
        body_->setPlainText(QString::fromStdString(messageText(i)));
        w_->ToOutClick(out_);
    }

    int outboxCount() {
        tables::Dataset& out = context_.form6->DSOut;
        int n = 0;
        for (out.first(); !out.eof(); out.next())
            ++n;
        return n;
    }

    TForm1& window() { return *w_; }
    const std::string& unexpected() const { return unexpected_; }

private:
    static void addOperator(const std::string& name, const std::string& code, const std::string& domain) {
        tables::Dataset table("operator.DBF", tables::DatasetOptions{true, {}, {}});
        table.open();
        table.insert();
        table.setFieldText("OPER", name);
        table.setFieldText("PRED", code);
        table.setFieldText("POST", domain);
        table.post();
        table.close();
    }

    ScratchFolder folder_;
    ui::ScriptedDialogs dialogs_;
    ui::FixedClock clock_{QDate(2026, 12, 22), QTime(14, 5, 9)};
    NoKeyboard keyboard_;
    std::unique_ptr<settings::UserRegistry> registry_;
    std::unique_ptr<settings::PasswordProtector> protector_;
    AppContext context_;
    std::unique_ptr<Program> program_;
    TForm1* w_ = nullptr;
    QLineEdit* nomber_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QToolButton* out_ = nullptr;
    std::string unexpected_;
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Mails per second of each case over all its runs, by sink (1: quick acknowledgements),
// for the summary line.
double oursRate[2] = {0, 0}, msmtpRate[2] = {0, 0};

// Argument: the sink acknowledges at once (1) or with the usual delay (0).
void BM_DispatchOutbox(benchmark::State& state) {
    const bool quickAck = state.range(0) != 0;
    SmtpSink& server = sink(quickAck);
    double queueSeconds = 0, sendSeconds = 0;
    for (auto _ : state) {
        ProgramInFolder program(server.port());
        auto start = Clock::now();
        for (int i = 0; i < mailCount; ++i)
            program.queue(i);
        queueSeconds += seconds(Clock::now() - start);
        if (program.outboxCount() != mailCount) {
            state.SkipWithError("the outbox does not hold every queued message");
            return;
        }

        server.reset();
        start = Clock::now();
        program.window().BtnSentClick();
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        sendSeconds += took;

        if (!program.unexpected().empty()) {
            state.SkipWithError(("a dialog came up: " + program.unexpected()).c_str());
            return;
        }
        if (server.mails() != mailCount || program.outboxCount() != 0) {
            state.SkipWithError("not every message was sent");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    oursRate[quickAck] = mailCount * runs / sendSeconds;
    state.counters["mails_per_s"] = oursRate[quickAck];
    state.counters["queued_per_s"] = mailCount * runs / queueSeconds;
}
BENCHMARK(BM_DispatchOutbox)
    ->ArgName("quick_ack")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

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
    SmtpSink& server = sink(quickAck);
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
        std::ofstream(files.back(), std::ios::binary)
            << sending::BuildMessage(mail, sending::messageDate(std::time(nullptr)), sending::makeMessageId(mail.from));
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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int quickAck : {1, 0})
        if (oursRate[quickAck] > 0 && msmtpRate[quickAck] > 0)
            std::printf("sink acknowledging %s: dispatch %.0f mails/s, msmtp per mail %.0f mails/s, ratio %.1fx "
                        "(goal: 5x or more)\n",
                        quickAck ? "at once" : "with the usual delay", oursRate[quickAck], msmtpRate[quickAck],
                        oursRate[quickAck] / msmtpRate[quickAck]);
    return 0;
}
