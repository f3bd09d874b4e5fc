/*
 * Talks to ModemManager over D-Bus with blocking calls and turns its replies into plain structs or
 * a ModemError. Requests go through call, which hands back the reply as it came, errors included;
 * callOrThrow is for those where an error reply has no meaning of its own. A message goes through
 * create, send, sms and remove, tied together by the object path that create returns. The client
 * holds no state of its own beyond the bus connection and the timeouts, so the caller has to keep
 * that path.
 */
#include "sending/ModemClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace sending {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ModemManager1");
const QString kRoot = QStringLiteral("/org/freedesktop/ModemManager1");
const QString kModemIface = QStringLiteral("org.freedesktop.ModemManager1.Modem");
const QString kMessagingIface = QStringLiteral("org.freedesktop.ModemManager1.Modem.Messaging");
const QString kSmsIface = QStringLiteral("org.freedesktop.ModemManager1.Sms");
const QString kObjectManagerIface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

bool isServiceGone(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           error == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NoServer");
}

// A service may answer UnknownMethod rather than UnknownObject for a path where nothing is left,
// so all three count as gone. sms turns them into nullopt instead of an error.
bool isObjectGone(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
}

// Only the error name decides the cause; the request and the error text go into the message, as in
// "Send: text (name)".
ModemError errorOf(const QDBusMessage& reply, const QString& request) {
    const QString name = reply.errorName();
    const std::string what =
        (request + QStringLiteral(": ") + reply.errorMessage() + QStringLiteral(" (") + name + QStringLiteral(")"))
            .toStdString();
    using Cause = ModemError::Cause;
    if (isServiceGone(name))
        return ModemError(Cause::ServiceAway, what);
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return ModemError(Cause::Timeout, what);
    // Matched by prefix, because ModemManager appends the particular error to this name. Refused
    // lets the dispatch hold one message and go on with the next, while Other ends its run.
    if (name.startsWith(QLatin1String("org.freedesktop.ModemManager1.Error.MessageError")))
        return ModemError(Cause::Refused, what);
    return ModemError(Cause::Other, what);
}

// Gives an error reply back to the caller, but a connection that is already down throws here, so
// sms and remove can throw ServiceAway too.
QDBusMessage call(const QDBusConnection& bus, const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args, int timeoutMs) {
    if (!bus.isConnected())
        throw ModemError(ModemError::Cause::ServiceAway, "The system bus cannot be reached");
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, iface, method);
    message.setArguments(args);
    // Block waits without running an event loop. When the time is up, Qt makes an error reply of
    // its own, which errorOf turns into Timeout; the request itself is not taken back.
    return bus.call(message, QDBus::Block, timeoutMs);
}

QDBusMessage callOrThrow(const QDBusConnection& bus, const QString& path, const QString& iface, const QString& method,
                         const QVariantList& args, int timeoutMs) {
    QDBusMessage reply = call(bus, path, iface, method, args, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw errorOf(reply, method);
    return reply;
}

// QtDBus leaves maps and arrays inside a variant as an undecoded QDBusArgument, which value<T>()
// alone would not unpack; a value already of type T takes the second way.
template <typename T> T fromVariant(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

std::string text(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString().toStdString();
}

} // namespace

// Decides whether a message may be sent again: sendRecord sends an object that reads Pending. The
// delivery state counts only once the state is Sent, so 5 with 0x00 gives Delivered, 5 with 0x41
// Failed, and 0 with any delivery state Pending.
MessageState smsMessageState(unsigned state, unsigned deliveryState) {
    if (state == smsstate::Sending)
        return MessageState::Processed;
    if (state != smsstate::Sent)
        return MessageState::Pending;
    // A status report: 0x00-0x1F completed, 0x20-0x3F still being tried, 0x40-0x7F given up;
    // of the CDMA ones 0x2xx permanent and 0x3xx temporary. Anything else is no report yet.
    if (deliveryState <= 0x1F)
        return MessageState::Delivered;
    if ((deliveryState >= 0x40 && deliveryState <= 0x7F) || (deliveryState >= 0x200 && deliveryState <= 0x2FF))
        return MessageState::Failed;
    // Reached by 0x100, the value without a report, and by temporary trouble such as 0x25 or
    // 0x300: the message has gone, but its end is open.
    return MessageState::Sent;
}

ModemClient::ModemClient(QDBusConnection bus, ModemTimings timings) : bus_(std::move(bus)), timings_(timings) {}

bool ModemClient::serviceAvailable() const {
    return modemServiceAvailable(bus_);
}

// One request lists all objects as a map from path to interfaces to properties, which is walked by
// hand. Each begin needs its matching end, or the reading position is wrong for what follows.
std::vector<ModemInfo> ModemClient::modems() const {
    const QDBusMessage reply =
        callOrThrow(bus_, kRoot, kObjectManagerIface, QStringLiteral("GetManagedObjects"), {}, timings_.callTimeoutMs);
    std::vector<ModemInfo> out;
    const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        ModemInfo modem;
        bool isModem = false;
        arg.beginMapEntry();
        arg >> path;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString iface;
            QVariantMap props;
            arg.beginMapEntry();
            // The properties are read for unwanted interfaces as well, since the entry must be
            // used up before endMapEntry.
            arg >> iface >> props;
            arg.endMapEntry();
            if (iface == kModemIface) {
                isModem = true;
                modem.equipment = text(props, "EquipmentIdentifier");
                modem.manufacturer = text(props, "Manufacturer");
                modem.model = text(props, "Model");
                modem.state = props.value(QStringLiteral("State")).toInt();
            } else if (iface == kMessagingIface) {
                modem.messaging = true;
            }
        }
        arg.endMap();
        arg.endMapEntry();
        // Decided after the inner map is done, because the interfaces may come in any order.
        // Objects without the Modem interface are dropped.
        if (isModem) {
            modem.path = path.path().toStdString();
            out.push_back(std::move(modem));
        }
    }
    arg.endMap();
    return out;
}

std::string ModemClient::create(const std::string& modemPath, const std::string& number, const std::string& utf8Text,
                                bool deliveryReport) {
    QVariantMap properties;
    properties.insert(QStringLiteral("number"), QString::fromStdString(number));
    properties.insert(QStringLiteral("text"), QString::fromUtf8(utf8Text.data(), static_cast<int>(utf8Text.size())));
    properties.insert(QStringLiteral("delivery-report-request"), deliveryReport);
    const QDBusMessage reply = callOrThrow(bus_, QString::fromStdString(modemPath), kMessagingIface,
                                           QStringLiteral("Create"), {properties}, timings_.callTimeoutMs);
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // A reply without a usable argument also ends up here as an empty path, before the caller can
    // log it as an object.
    if (path.isEmpty())
        throw ModemError(ModemError::Cause::Other, "Create: ModemManager gave no SMS object");
    return path.toStdString();
}

// Has its own timeout, 120000 ms by default against 5000 for the other calls. A Timeout from here
// leaves open whether the message went.
void ModemClient::send(const std::string& smsPath) {
    callOrThrow(bus_, QString::fromStdString(smsPath), kSmsIface, QStringLiteral("Send"), {}, timings_.sendTimeoutMs);
}

std::optional<SmsView> ModemClient::sms(const std::string& smsPath) const {
    const QDBusMessage reply = call(bus_, QString::fromStdString(smsPath), kPropertiesIface, QStringLiteral("GetAll"),
                                    {kSmsIface}, timings_.callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (isObjectGone(reply.errorName()))
            return std::nullopt;
        throw errorOf(reply, QStringLiteral("GetAll"));
    }
    const QVariantMap props = fromVariant<QVariantMap>(reply.arguments().value(0));
    if (!props.contains(QStringLiteral("State")))
        return std::nullopt; // an object without the SMS interface
    SmsView view;
    view.number = text(props, "Number");
    view.text = props.value(QStringLiteral("Text")).toString().toUtf8().toStdString();
    view.state = props.value(QStringLiteral("State")).toUInt();
    // A missing DeliveryState must not become 0, which smsMessageState would read as Delivered.
    view.deliveryState = props.value(QStringLiteral("DeliveryState"), 0x100u).toUInt();
    return view;
}

// Delete belongs to the modem, but only the SMS path is known, so each messaging modem is asked
// for its list until one holds the path.
void ModemClient::remove(const std::string& smsPath) {
    for (const ModemInfo& modem : modems()) {
        if (!modem.messaging)
            continue;
        const QDBusMessage reply =
            call(bus_, QString::fromStdString(modem.path), kPropertiesIface, QStringLiteral("Get"),
                 {kMessagingIface, QStringLiteral("Messages")}, timings_.callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            continue;
        // Properties.Get wraps the value in a variant of its own, which comes off before the list
        // of paths can be decoded.
        const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
        const QList<QDBusObjectPath> messages = fromVariant<QList<QDBusObjectPath>>(value);
        if (!messages.contains(QDBusObjectPath(QString::fromStdString(smsPath))))
            continue;
        callOrThrow(bus_, QString::fromStdString(modem.path), kMessagingIface, QStringLiteral("Delete"),
                    {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(smsPath)))}, timings_.callTimeoutMs);
        return;
    }
}

bool modemServiceAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kService).value())
        return true;
    // Not running now is no obstacle if the bus can start the service at the first request.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

bool modemServiceAvailable() {
    return modemServiceAvailable(QDBusConnection::systemBus());
}

} // namespace sending
