#include "sending/ModemPeer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUuid>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testutil {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);

// Starts the program and returns its first line of output, read within the time limit.
pid_t spawnReading(std::vector<std::string> args, std::string& line, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (rc == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(out[0]);
    return rc == 0 ? pid : -1;
}

void end(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

ModemPeer::ModemPeer(std::vector<std::string> options) {
    bus_ = spawnReading({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_, true);
    if (bus_ <= 0 || address_.empty()) {
        end(bus_);
        throw std::runtime_error("dbus-daemon did not start");
    }
    name_ = QStringLiteral("modem-peer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDBusConnection::connectToBus(QString::fromStdString(address_), name_).isConnected()) {
        end(bus_);
        throw std::runtime_error("cannot reach the private bus");
    }
    try {
        startService(std::move(options));
    } catch (...) {
        QDBusConnection::disconnectFromBus(name_);
        end(bus_);
        throw;
    }
}

ModemPeer::~ModemPeer() {
    QDBusConnection::disconnectFromBus(name_);
    end(service_);
    end(bus_);
}

void ModemPeer::startService(std::vector<std::string> options) {
    std::vector<std::string> args{QP_PYTHON,   std::string(QP_PEERS_DIR) + "/modem_manager.py",
                                  "--address", address_,
                                  "--log",     (dir_ / "log.jsonl").string()};
    args.insert(args.end(), options.begin(), options.end());
    std::string line;
    service_ = spawnReading(args, line);
    if (line != "READY") {
        end(service_);
        throw std::runtime_error("the ModemManager double did not start");
    }
}

void ModemPeer::restart(std::vector<std::string> options) {
    stopService();
    startService(std::move(options));
}

void ModemPeer::stopService() {
    end(service_);
    // The bus tells everyone the name is gone a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ModemManager1")).value() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<nlohmann::json> ModemPeer::log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            out.push_back(std::move(entry));
    }
    return out;
}

std::vector<nlohmann::json> ModemPeer::sent() const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& e : log())
        if (e.value("event", "") == "sent")
            out.push_back(std::move(e));
    return out;
}

long ModemPeer::events(const std::string& kind) const {
    long n = 0;
    for (const nlohmann::json& e : log())
        n += e.value("event", "") == kind;
    return n;
}

void ModemPeer::test(const QString& method, const QVariantList& args, QVariantList* out) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ModemManager1"),
                                                       QStringLiteral("/org/quillpost/Test"),
                                                       QStringLiteral("org.quillpost.ModemTest"), method);
    call.setArguments(args);
    const QDBusMessage reply = connection().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(("the double refused " + method + ": " + reply.errorMessage()).toStdString());
    if (out)
        *out = reply.arguments();
}

QString ModemPeer::addModem(const QString& equipment, const QString& model, int state, bool messaging) {
    QVariantList out;
    test(QStringLiteral("AddModem"), {equipment, model, state, messaging}, &out);
    return out.value(0).value<QDBusObjectPath>().path();
}

void ModemPeer::setModemState(const QString& modem, int state) {
    test(QStringLiteral("SetModemState"), {QVariant::fromValue(QDBusObjectPath(modem)), state});
}

void ModemPeer::unplug(const QString& modem) {
    test(QStringLiteral("Unplug"), {QVariant::fromValue(QDBusObjectPath(modem))});
}

} // namespace testutil

namespace testutil {

void ModemPeer::refuse(const QStringList& numbers) {
    test(QStringLiteral("SetRefused"), {numbers});
}

} // namespace testutil
