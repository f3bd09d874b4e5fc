/*
 * Runs a private bus daemon and the ModemManager double as child processes and controls the double
 * over that bus. The daemon comes first because its address is needed both for the Qt connection
 * and for the double's command line; the destructor takes them down in the opposite order. Test
 * actions such as adding or unplugging a modem go through test(), a blocking call to an interface
 * that exists only on the double. What the double did comes back by another way: it is read from
 * the log file in the temporary folder.
 */
#include "sending/ModemPeer.h"

#include "sending/PeerProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUuid>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace testutil {

ModemPeer::ModemPeer(std::vector<std::string> options) {
    // --nofork keeps the daemon in the process that was started, so the stored pid is the one to
    // end later.
    bus_ = spawnPeer({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_, true);
    if (bus_ <= 0 || address_.empty()) {
        endPeer(bus_);
        throw std::runtime_error("dbus-daemon did not start");
    }
    // Qt keeps connections by name for the whole process. A fresh UUID keeps two peers from
    // sharing one, and connection() finds this one again by the name.
    name_ = QStringLiteral("modem-peer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDBusConnection::connectToBus(QString::fromStdString(address_), name_).isConnected()) {
        endPeer(bus_);
        throw std::runtime_error("cannot reach the private bus");
    }
    // A constructor that throws gets no destructor call, so the connection and the daemon already
    // running have to be cleaned up here.
    try {
        startService(std::move(options));
    } catch (...) {
        QDBusConnection::disconnectFromBus(name_);
        endPeer(bus_);
        throw;
    }
}

ModemPeer::~ModemPeer() {
    QDBusConnection::disconnectFromBus(name_);
    endPeer(service_);
    endPeer(bus_);
}

// Returns only after the double has printed READY, so callers can use it at once. The log path is
// the same after a restart, and tests count messages from before and after one together.
void ModemPeer::startService(std::vector<std::string> options) {
    std::vector<std::string> args{QP_PYTHON,   std::string(QP_PEERS_DIR) + "/modem_manager.py",
                                  "--address", address_,
                                  "--log",     (dir_ / "log.jsonl").string()};
    args.insert(args.end(), options.begin(), options.end());
    std::string line;
    service_ = spawnPeer(args, line);
    if (line != "READY") {
        endPeer(service_);
        throw std::runtime_error("the ModemManager double did not start");
    }
}

// stopService() waits for the bus name to be released, so the new process does not meet its
// predecessor's name.
void ModemPeer::restart(std::vector<std::string> options) {
    stopService();
    startService(std::move(options));
}

void ModemPeer::stopService() {
    endPeer(service_);
    // The bus tells everyone the name is gone a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Asks every 20 ms for at most 5 seconds and then returns without an error, even if the name
    // is still registered.
    while (connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ModemManager1")).value() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Reads the file anew on each call, so the result is a snapshot; sent() and events() filter such a
// snapshot.
std::vector<nlohmann::json> ModemPeer::log() const {
    return readJsonLines(dir_ / "log.jsonl");
}

std::vector<nlohmann::json> ModemPeer::sent() const {
    return entriesWith(log(), "event", "sent");
}

long ModemPeer::events(const std::string& kind) const {
    return countWith(log(), "event", kind);
}

// Waits up to 5 seconds. An error reply and a missing reply both end in an exception, so a test
// cannot go on with a double that is not set up as it expects.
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

// Returns the object path of the new modem, which setModemState() and unplug() take.
QString ModemPeer::addModem(const QString& equipment, const QString& model, int state, bool messaging) {
    QVariantList out;
    test(QStringLiteral("AddModem"), {equipment, model, state, messaging}, &out);
    return out.value(0).value<QDBusObjectPath>().path();
}

void ModemPeer::setModemState(const QString& modem, int state) {
    // D-Bus has a type of its own for object paths; a bare QString would travel as an ordinary
    // string and not fit a method that takes a path.
    test(QStringLiteral("SetModemState"), {QVariant::fromValue(QDBusObjectPath(modem)), state});
}

void ModemPeer::unplug(const QString& modem) {
    test(QStringLiteral("Unplug"), {QVariant::fromValue(QDBusObjectPath(modem))});
}

} // namespace testutil

namespace testutil {

void ModemPeer::refuse(const QStringList& numbers) {
    // The numbers go as one argument, a list of strings, and an empty list is a valid call.
    test(QStringLiteral("SetRefused"), {numbers});
}

} // namespace testutil
