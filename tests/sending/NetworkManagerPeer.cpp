/*
 * Starts a private D-Bus daemon and a python-dbusmock service that takes the NetworkManager name
 * on it, then lets tests steer and question that service. The constructor goes in a fixed order:
 * the bus, a named connection to it, the service, and a wait until the service's name is
 * registered. The helpers after that go through mock(), a blocking call that throws on an error
 * reply, so they need the service running. Helpers that read state unpack the reply's arguments
 * into Qt or standard types. The connection is looked up by name_ wherever it is needed.
 */
#include "sending/NetworkManagerPeer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>
#include <stdexcept>

namespace testutil {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
constexpr int kStartLimitMs = 15000;

} // namespace

NetworkManagerPeer::NetworkManagerPeer() {
    bus_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the direct child that bus_ can terminate. Its address goes
    // to descriptor 1, which is the output read below.
    bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    bus_.start();
    if (!bus_.waitForStarted(kStartLimitMs) || !bus_.waitForReadyRead(kStartLimitMs))
        throw std::runtime_error("dbus-daemon did not start");
    const QString address = QString::fromUtf8(bus_.readLine()).trimmed();

    // Qt keeps connections by name for the whole process, so a fresh UUID keeps two peers from
    // sharing one connection.
    name_ = QStringLiteral("nm-peer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(address, name_);
    if (!bus.isConnected())
        throw std::runtime_error("cannot reach the private bus");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The service is started with --session and finds its bus through this variable. With the
    // inherited value it would not join the private bus, and the wait below would fail.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    service_.setProcessEnvironment(env);
    // Only the error output is kept, because the exception below quotes it.
    service_.setStandardOutputFile(QProcess::nullDevice());
    service_.setProgram(QStringLiteral(QP_PYTHON));
    service_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                           QStringLiteral("--template"), QStringLiteral(QP_PEERS_DIR "/nm_dialup.py")});
    service_.start();
    const QDeadlineTimer deadline(kStartLimitMs);
    // A started process is not yet on the bus, so its name is polled for. The loop also gives up
    // as soon as the process exits, which saves waiting out the full limit after a failed import.
    while (!bus.interface()->isServiceRegistered(kService).value()) {
        if (deadline.hasExpired() || service_.state() == QProcess::NotRunning)
            throw std::runtime_error("the NetworkManager double did not come up: " +
                                     service_.readAllStandardError().toStdString());
        QThread::msleep(20);
    }
}

NetworkManagerPeer::~NetworkManagerPeer() {
    // With the connection gone first, the wait for the name at the end of stopService() ends at
    // once.
    QDBusConnection::disconnectFromBus(name_);
    stopService();
    bus_.terminate();
    if (!bus_.waitForFinished(5000))
        bus_.kill();
    bus_.waitForFinished(5000);
}

void NetworkManagerPeer::stopService() {
    if (service_.state() == QProcess::NotRunning)
        return;
    service_.terminate();
    if (!service_.waitForFinished(5000))
        service_.kill();
    // Reaps the process after a kill. If it already ended in the first wait, this returns without
    // waiting.
    service_.waitForFinished(5000);
    // The exit of the process and the bus dropping its name are separate events. Waiting for the
    // second, for at most five seconds, keeps a caller from still finding the name registered.
    const QDeadlineTimer deadline(5000);
    while (connection().isConnected() && connection().interface()->isServiceRegistered(kService).value() &&
           !deadline.hasExpired())
        QThread::msleep(20);
}

// Error replies, a call that times out after five seconds and a service that is not there all come
// back as something other than ReplyMessage. They become an exception naming the method, so the
// helpers read the arguments without checking.
QDBusMessage NetworkManagerPeer::mock(const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(args);
    const QDBusMessage reply = connection().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(("the double refused " + method + ": " + reply.errorMessage()).toStdString());
    return reply;
}

QString NetworkManagerPeer::addProfile(const QString& id, const QString& type, const QString& user,
                                       const QString& password) {
    // value(0) yields an invalid QVariant when the reply has no arguments, which turns into an
    // empty string.
    return mock(QStringLiteral("AddDialProfile"), {id, type, user, password}).arguments().value(0).toString();
}

void NetworkManagerPeer::addDevice(const QString& name) {
    mock(QStringLiteral("AddEthernetDevice"), {name, QStringLiteral("ttyUSB0"), 30});
}

void NetworkManagerPeer::failNextActivations(int count, int reason) {
    // The casts make both numbers travel as unsigned D-Bus integers instead of signed ones. A
    // negative count would wrap to a very large one.
    mock(QStringLiteral("FailNextActivations"), {uint(count), uint(reason)});
}

void NetworkManagerPeer::holdActivations(bool hold) {
    mock(QStringLiteral("HoldActivations"), {hold});
}

void NetworkManagerPeer::bringUp(const QString& profile) {
    mock(QStringLiteral("BringUp"), {profile});
}

std::pair<QString, QString> NetworkManagerPeer::credentials(const QString& profile) {
    const QVariantList out = mock(QStringLiteral("ProfileCredentials"), {profile}).arguments();
    return {out.value(0).toString(), out.value(1).toString()};
}

std::map<QString, QString> NetworkManagerPeer::secrets(const QString& profile) {
    std::map<QString, QString> out;
    // Qt hands over a map it has no ready conversion for as a QDBusArgument, which is read in
    // sequence. Each begin call needs its matching end, or the reading position is wrong for the
    // next entry.
    const QDBusArgument arg =
        mock(QStringLiteral("ProfileSecrets"), {profile}).arguments().value(0).value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        QString key, value;
        arg.beginMapEntry();
        arg >> key >> value;
        arg.endMapEntry();
        out[key] = value;
    }
    arg.endMap();
    return out;
}

QString NetworkManagerPeer::value(const QString& profile, const QString& setting, const QString& key) {
    return mock(QStringLiteral("ProfileValue"), {profile, setting, key}).arguments().value(0).toString();
}

std::vector<Activation> NetworkManagerPeer::activations() {
    std::vector<Activation> out;
    const QDBusArgument arg = mock(QStringLiteral("ActivationLog")).arguments().value(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        Activation a;
        arg.beginStructure();
        // The fields are read by position, so this order must match the structure the service
        // sends.
        arg >> a.id >> a.user >> a.password;
        arg.endStructure();
        out.push_back(a);
    }
    arg.endArray();
    return out;
}

QStringList NetworkManagerPeer::activeIds() {
    return mock(QStringLiteral("ActiveIds")).arguments().value(0).toStringList();
}

} // namespace testutil
