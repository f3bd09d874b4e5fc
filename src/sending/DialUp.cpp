/*
 * Dials saved NetworkManager profiles over D-Bus and translates the service's signals into dial-up
 * state codes and texts. Dial() sends an asynchronous request and returns; activationAnswered()
 * then learns the path of the new connection, and from there its state signals pass through
 * report() and device signals through deviceStateChanged() to the handlers in events_. Profile
 * reads and credential changes use blocking calls instead. These paths share attempt_, active_,
 * requestPending_ and dropping_, which decide what answers and signals still count, so the order
 * in which they are set matters. The outcome of a dial needs a running Qt event loop.
 */
#include "sending/DialUp.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <optional>
#include <vector>

// A profile's settings as NetworkManager hands them out: setting name -> key -> value.
using ProfileSettings = QMap<QString, QVariantMap>;
using StringMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(ProfileSettings)

namespace sending {

QString dialStateText(int state) {
    static const QMap<int, QString> texts = {
        {0, QStringLiteral("Opening port")},
        {1, QStringLiteral("Port opened")},
        {2, QStringLiteral("Connecting device")},
        {3, QStringLiteral("Device connected")},
        {4, QStringLiteral("All devices connected")},
        {5, QStringLiteral("Start authenticating")},
        {6, QStringLiteral("Authentication: notify")},
        {7, QStringLiteral("Authentication: retry")},
        {8, QStringLiteral("Authentication: callback")},
        {9, QStringLiteral("Authentication: change password")},
        {10, QStringLiteral("Authentication: projecting")},
        {11, QStringLiteral("Authentication: link speed")},
        {12, QStringLiteral("Authentication: acknowledge")},
        {13, QStringLiteral("Authentication: reauthenticate")},
        {14, QStringLiteral("Authenticated")},
        {15, QStringLiteral("Preparing for callback")},
        {16, QStringLiteral("Waiting for modem reset")},
        {17, QStringLiteral("Waiting for callback")},
        {18, QStringLiteral("Projected")},
        {19, QStringLiteral("Start authentication")},
        {20, QStringLiteral("Callback complete")},
        {21, QStringLiteral("Logging on network")},
        {4096, QStringLiteral("Interactive")},
        {4097, QStringLiteral("Retry Authentication")},
        {4098, QStringLiteral("Callback set by caller")},
        {4099, QStringLiteral("Password expired")},
        {DialUp::Connected, QStringLiteral("Connected")},
        {DialUp::Disconnected, QStringLiteral("Disconnected")},
    };
    // A code that is not in the table gives an empty string.
    return texts.value(state);
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kProfileIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

// States of an active connection.
constexpr uint kActivating = 1;
constexpr uint kActivated = 2;
constexpr uint kDeactivated = 4;

// The progress of a device while it brings a connection up, told in the dial-up state texts.
std::optional<int> deviceProgress(uint deviceState) {
    switch (deviceState) {
    case 40: // prepare
        return 1;
    case 50: // config
        return DialUp::ConnectingDevice;
    case 60: // need-auth
        return 5;
    // Both steps share one code, so a device going from 70 to 80 is told once:
    // deviceStateChanged() skips a code equal to the last one.
    case 70: // ip-config
    case 80: // ip-check
        return 18;
    case 90: // secondaries
        return 21;
    // No progress to tell. Whether the line is up or down comes from the active connection,
    // through report().
    default:
        return std::nullopt;
    }
}

// In QChar units; clipped() cuts longer error texts to this length.
constexpr int kMaxErrorText = 100;
// The error of a request the service refused outright.
constexpr int kRefused = -1;

// Compares with NetworkManager's connection types. The same test picks the profiles that can be
// dialled and the active connections that count as a line being up, so a kind added here changes
// both.
bool isDialUpKind(const QString& type) {
    static const QStringList kinds = {QStringLiteral("gsm"),       QStringLiteral("cdma"), QStringLiteral("pppoe"),
                                      QStringLiteral("bluetooth"), QStringLiteral("vpn"),  QStringLiteral("wireguard")};
    return kinds.contains(type);
}

// Why an active connection went down, in the service's own reason numbers.
QString reasonText(uint reason) {
    switch (reason) {
    case 2:
        return QStringLiteral("The connection was taken down by the user");
    case 3:
        return QStringLiteral("The device was disconnected");
    case 4:
        return QStringLiteral("The VPN service stopped");
    case 5:
        return QStringLiteral("The IP configuration was not valid");
    case 6:
        return QStringLiteral("The connection attempt timed out");
    case 7:
        return QStringLiteral("The VPN service did not start in time");
    case 8:
        return QStringLiteral("The VPN service failed to start");
    case 9:
        return QStringLiteral("No password or other secret was given for the connection");
    case 10:
        return QStringLiteral("Login failed: the user name or password was not accepted");
    case 11:
        return QStringLiteral("The connection profile was removed");
    case 12:
        return QStringLiteral("A connection this one depends on failed");
    case 13:
        return QStringLiteral("The device could not be set up");
    case 14:
        return QStringLiteral("The device was removed");
    // Also reached with reason 0, which activationAnswered() passes when the service gave none.
    default:
        return QStringLiteral("The connection failed for an unknown reason");
    }
}

// The setting that holds the credentials of a profile, and its user-name key; the VPN
// setting keeps its password among its secrets, the others under "password".
struct CredentialPlace {
    QString setting;
    QString userKey;
};

// Goes by the settings present and not by the profile's type: a bluetooth profile that carries a
// gsm setting gets that one, while a wireguard profile with none of the four gives nullopt, which
// changeEntry() turns into an error text.
std::optional<CredentialPlace> credentialPlace(const ProfileSettings& settings) {
    for (const char* name : {"gsm", "cdma", "pppoe"})
        if (settings.contains(QLatin1String(name)))
            return CredentialPlace{QLatin1String(name), QStringLiteral("username")};
    if (settings.contains(QStringLiteral("vpn")))
        return CredentialPlace{QStringLiteral("vpn"), QStringLiteral("user-name")};
    return std::nullopt;
}

QString clipped(QString text) {
    return text.left(kMaxErrorText);
}

void registerTypes() {
    // The static initialiser runs once per process, however many objects are made. Qt D-Bus cannot
    // marshal these nested maps before they are registered, and the Update call in changeEntry()
    // sends one.
    static const bool done = [] {
        qDBusRegisterMetaType<ProfileSettings>();
        qDBusRegisterMetaType<StringMap>();
        return true;
    }();
    (void)done;
}

template <typename T> T fromArgument(const QVariant& value) {
    // Containers may arrive as a QDBusArgument still to be demarshalled; other values are taken
    // from the variant directly. An invalid variant, as property() gives on failure, ends as an
    // empty T, so a list that could not be read looks like an empty list.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

// Processes events until done() holds or the time is up; true when done() held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // The condition is tested before the deadline, so one that holds already gives true even with
    // a timeout of 0.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Nothing signals that done() has changed, so it is tried again about every 20 ms. The
        // nested loop delivers D-Bus answers, signals and timers meanwhile, so other methods of
        // the caller's object can run before this returns.
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

// The D-Bus side of DialUp. It is a QObject to receive the bus signals in slots and to be the
// context of its timers and queued calls, which Qt discards when the object is destroyed.
class NetworkManagerDialUp : public QObject, public DialUp {
    Q_OBJECT
public:
    NetworkManagerDialUp(const QDBusConnection& bus, DialUpTimings timings) : bus_(bus), timings_(timings) {
        registerTypes();
        // The empty path subscribes to the signals of all active connections, also those brought
        // up by other programs. The trailing QDBusMessage tells the slot which object sent the
        // signal.
        bus_.connect(kService, QString(), kActiveIface, QStringLiteral("StateChanged"), this,
                     SLOT(activeStateChanged(uint, uint, QDBusMessage)));
        bus_.connect(kService, QString(), kDeviceIface, QStringLiteral("StateChanged"), this,
                     SLOT(deviceStateChanged(uint, uint, uint, QDBusMessage)));
    }

    bool available() const override {
        return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(kService).value();
    }

    void ListEntries() override {
        if (!available())
            return;
        for (const auto& [id, path] : profiles())
            if (events_.entryGet)
                events_.entryGet(id);
    }

    void ListConnections() override {
        if (!available())
            return;
        // The handler runs once for each line found, before this method returns;
        // DialSession::run() depends on that. A line that is still being activated does not count.
        for (const QString& path : objectPaths(property(kManagerPath, kService, QStringLiteral("ActiveConnections")))) {
            const QString type = property(path, kActiveIface, QStringLiteral("Type")).toString();
            const uint state = property(path, kActiveIface, QStringLiteral("State")).toUInt();
            if (isDialUpKind(type) && state == kActivated && events_.activeConnection)
                events_.activeConnection();
        }
    }

    void Dial() override {
        DropConnection();
        // Taken after DropConnection(), which runs the event loop and raises the counter itself.
        // From 0, the drop makes it 1 and this dial 2, so answers and refusals that carry an older
        // number are recognised as stale.
        const int attempt = ++attempt_;
        if (events_.dialing)
            events_.dialing();
        if (!available()) {
            refuse(attempt, QStringLiteral("NetworkManager is not running"));
            return;
        }
        const QString profile = profilePath(Entry);
        if (profile.isEmpty()) {
            refuse(attempt, QStringLiteral("NetworkManager has no connection named \"%1\"").arg(Entry));
            return;
        }
        QDBusMessage request =
            QDBusMessage::createMethodCall(kService, kManagerPath, kService, QStringLiteral("ActivateConnection"));
        // The two "/" paths stand for the device and the specific object, and leave the choice of
        // both to NetworkManager.
        request << QVariant::fromValue(QDBusObjectPath(profile)) << QVariant::fromValue(QDBusObjectPath("/"))
                << QVariant::fromValue(QDBusObjectPath("/"));
        // Set before the call goes out: until the answer names the new connection, its state
        // changes cannot be told from those of others, so activeStateChanged() keeps them in
        // early_ while this is true.
        requestPending_ = true;
        early_.clear();
        // A call that times out finishes too, with an error reply, so requestPending_ is cleared
        // in that case as well and the dial ends as a refusal.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(request, timings_.callTimeoutMs), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                         [this, attempt](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             activationAnswered(attempt, w->reply());
                         });
    }

    void DropConnection() override {
        // The waits below run the event loop, from which a handler may call this again; the inner
        // call leaves the work to the outer one.
        if (dropping_)
            return;
        dropping_ = true;
        // An activation still on its way is waited for, so that what it brings up is taken down.
        waitUntil([this] { return !requestPending_; }, timings_.callTimeoutMs);
        // Read after the wait, because activationAnswered() may have filled active_ during it.
        // Clearing it before the deactivation keeps the signals of this connection from matching
        // in activeStateChanged(), so a wanted drop is not reported as a failed dial.
        const QString path = active_;
        active_.clear();
        ++attempt_; // what is still reported about this attempt concerns nobody
        if (!path.isEmpty()) {
            const QDBusMessage reply = call(kManagerPath, kService, QStringLiteral("DeactivateConnection"),
                                            {QVariant::fromValue(QDBusObjectPath(path))});
            // The answer only says that the request was accepted; the connection is gone once its
            // path has left the service's list. After a refusal there is nothing to wait for.
            if (reply.type() == QDBusMessage::ReplyMessage)
                waitUntil([this, &path] { return !isActive(path); }, timings_.dropTimeoutMs);
            // Its last state changes came in before the answer that it is gone; they are
            // handled now, while nothing is dialled, and not taken for the next dial's.
            QCoreApplication::processEvents();
        }
        dropping_ = false;
    }

    QString GetEntryUser() override {
        // An empty result can mean that the service or the profile is absent, that the profile has
        // no place for a login, or that no user name is stored.
        const std::optional<ProfileSettings> settings = entrySettings();
        if (!settings)
            return {};
        const std::optional<CredentialPlace> place = credentialPlace(*settings);
        if (!place)
            return {};
        return settings->value(place->setting).value(place->userKey).toString();
    }

    QString SetEntryUser(const QString& user) override {
        return changeEntry([&user](ProfileSettings& settings, const CredentialPlace& place) {
            // An empty user name is stored as an empty value; the key is not removed.
            settings[place.setting][place.userKey] = user;
        });
    }

    QString SetEntryPassword(const QString& password) override {
        return changeEntry([&password](ProfileSettings& settings, const CredentialPlace& place) {
            QVariantMap& setting = settings[place.setting];
            if (place.setting == QStringLiteral("vpn")) {
                // A VPN's password sits one level deeper, in a string map under "secrets". The
                // variant hands out a copy, so the map is changed here and has to be put back
                // whole.
                StringMap secrets = fromArgument<StringMap>(setting.value(QStringLiteral("secrets")));
                if (password.isEmpty())
                    secrets.remove(QStringLiteral("password"));
                else
                    secrets[QStringLiteral("password")] = password;
                setting[QStringLiteral("secrets")] = QVariant::fromValue(secrets);
            } else if (password.isEmpty()) {
                // An empty password takes the key out instead of storing an empty string.
                setting.remove(QStringLiteral("password"));
            } else {
                setting[QStringLiteral("password")] = password;
            }
        });
    }

private slots:
    void activeStateChanged(uint state, uint reason, const QDBusMessage& message) {
        // Kept whatever their path; activationAnswered() later picks out those of its own
        // connection.
        if (requestPending_) {
            early_.push_back({message.path(), state, reason});
            return;
        }
        if (!active_.isEmpty() && message.path() == active_)
            report(state, reason);
    }

    void deviceStateChanged(uint state, uint /*old*/, uint /*reason*/, const QDBusMessage& message) {
        // Progress counts only between the activating state and the next state of our own
        // connection, and only from its devices. Without the check on lastState_, a late device
        // signal could show an earlier step after "Connected".
        if (active_.isEmpty() || lastState_ != kActivating || !devices_.contains(message.path()))
            return;
        const std::optional<int> progress = deviceProgress(state);
        if (progress && *progress != lastProgress_) {
            lastProgress_ = *progress;
            emitEvent(*progress, 0, dialStateText(*progress));
        }
    }

private:
    struct StateChange {
        QString path;
        uint state, reason;
    };

    // Blocks without running the event loop, so signals that arrive meanwhile wait in the queue
    // until control returns to it. activationAnswered() relies on this order.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, iface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::Block, timings_.callTimeoutMs);
    }

    static QString errorOf(const QDBusMessage& reply) {
        // Prefers the message and falls back on the D-Bus error name; a reply that is not an error
        // gives an empty string.
        return reply.type() == QDBusMessage::ErrorMessage
                   ? clipped(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage())
                   : QString();
    }

    QVariant property(const QString& path, const QString& iface, const QString& name) {
        const QDBusMessage reply = call(path, kPropertiesIface, QStringLiteral("Get"), {iface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get wraps the value in a D-Bus variant, which is unwrapped here. The invalid QVariant
        // returned above lets callers tell a failed read from a value, as activationAnswered()
        // does with isValid().
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    static QStringList objectPaths(const QVariant& value) {
        QStringList out;
        for (const QDBusObjectPath& p : fromArgument<QList<QDBusObjectPath>>(value))
            out << p.path();
        return out;
    }

    std::optional<ProfileSettings> settingsOf(const QString& profile, QString* error = nullptr) {
        // GetSettings leaves the secrets out, so what is returned here must not be written back
        // before they are added, as changeEntry() does.
        const QDBusMessage reply = call(profile, kProfileIface, QStringLiteral("GetSettings"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (error)
                *error = errorOf(reply);
            return std::nullopt;
        }
        return fromArgument<ProfileSettings>(reply.arguments().constFirst());
    }

    // The saved profiles of the dial-up kinds, id and object path, in the service's order.
    std::vector<std::pair<QString, QString>> profiles() {
        std::vector<std::pair<QString, QString>> out;
        const QDBusMessage reply = call(kSettingsPath, kSettingsIface, QStringLiteral("ListConnections"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        for (const QString& path : objectPaths(reply.arguments().constFirst())) {
            // One call per saved profile. A profile whose settings cannot be read is passed over
            // and does not end the listing.
            const std::optional<ProfileSettings> settings = settingsOf(path);
            if (!settings)
                continue;
            const QVariantMap connection = settings->value(QStringLiteral("connection"));
            if (isDialUpKind(connection.value(QStringLiteral("type")).toString()))
                out.emplace_back(connection.value(QStringLiteral("id")).toString(), path);
        }
        return out;
    }

    QString profilePath(const QString& id) {
        if (id.isEmpty())
            return {};
        // The list is read anew at each call, so profiles renamed or added since are found. Ids
        // need not be unique: the first match in the service's order is taken.
        for (const auto& [name, path] : profiles())
            if (name == id)
                return path;
        return {};
    }

    std::optional<ProfileSettings> entrySettings() {
        if (!available())
            return std::nullopt;
        const QString profile = profilePath(Entry);
        return profile.isEmpty() ? std::nullopt : settingsOf(profile);
    }

    // Reads the entry's settings with the secrets of its credential setting, lets change()
    // alter them and writes everything back: the service replaces a profile whole, so a
    // secret left out of the update would be lost.
    QString changeEntry(const std::function<void(ProfileSettings&, const CredentialPlace&)>& change) {
        // An empty return means that the change was stored; otherwise the text says why it was
        // not.
        if (!available())
            return QStringLiteral("NetworkManager is not running");
        const QString profile = profilePath(Entry);
        if (profile.isEmpty())
            return QStringLiteral("NetworkManager has no connection named \"%1\"").arg(Entry);
        QString error;
        std::optional<ProfileSettings> settings = settingsOf(profile, &error);
        if (!settings)
            return error;
        const std::optional<CredentialPlace> place = credentialPlace(*settings);
        if (!place)
            return QStringLiteral("Connections of the kind \"%1\" have no user name and password")
                .arg(settings->value(QStringLiteral("connection")).value(QStringLiteral("type")).toString());
        // Asks for the secrets of the one setting that holds the login. When they cannot be read
        // the method stops before Update, so that the stored ones are not overwritten.
        const QDBusMessage secrets = call(profile, kProfileIface, QStringLiteral("GetSecrets"), {place->setting});
        if (secrets.type() != QDBusMessage::ReplyMessage || secrets.arguments().isEmpty())
            return errorOf(secrets);
        const ProfileSettings stored = fromArgument<ProfileSettings>(secrets.arguments().constFirst());
        const QVariantMap storedSecrets = stored.value(place->setting);
        // Merged in before change() runs. The other way round, a password just removed or replaced
        // would be overwritten by the stored one.
        for (auto it = storedSecrets.begin(); it != storedSecrets.end(); ++it)
            (*settings)[place->setting][it.key()] = it.value();
        change(*settings, *place);
        const QDBusMessage reply =
            call(profile, kProfileIface, QStringLiteral("Update"), {QVariant::fromValue(*settings)});
        return reply.type() == QDBusMessage::ReplyMessage ? QString() : errorOf(reply);
    }

    bool isActive(const QString& path) {
        // A list that could not be read counts as empty, so the connection is then taken as gone.
        return objectPaths(property(kManagerPath, kService, QStringLiteral("ActiveConnections"))).contains(path);
    }

    void emitEvent(int state, int error, const QString& text) {
        if (events_.asyncEvent)
            events_.asyncEvent(state, error, text);
    }

    // A refusal is reported from the event loop, as every other outcome of a dial is.
    void refuse(int attempt, const QString& why) {
        // The pause also spaces out the dials of a caller that tries again at once, as DialSession
        // does. A dial or drop during the pause raises attempt_, and the refusal then goes
        // unreported.
        QTimer::singleShot(timings_.refusalPauseMs, this, [this, attempt, why] {
            if (attempt == attempt_)
                emitEvent(Disconnected, kRefused, clipped(why));
        });
    }

    void activationAnswered(int attempt, const QDBusMessage& reply) {
        requestPending_ = false;
        std::vector<StateChange> early;
        // Moved into a local list because a handler called by report() below may dial again, and
        // Dial() clears early_ while this loop would still be reading it.
        early.swap(early_);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            refuse(attempt, errorOf(reply));
            return;
        }
        const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        // Happens when DropConnection() stopped waiting before the answer came. With request 2
        // answered while attempt_ is 3, the connection belongs to no current dial. While dropping_
        // is set the path is stored below instead, for DropConnection() to take down.
        if (attempt != attempt_ && !dropping_) {
            // Dropped while the request was on its way: take it down again.
            call(kManagerPath, kService, QStringLiteral("DeactivateConnection"),
                 {QVariant::fromValue(QDBusObjectPath(path))});
            return;
        }
        active_ = path;
        // Neither 0 nor -1 equals a value that is reported, so the first state and the first
        // progress of this connection get through.
        lastState_ = 0;
        lastProgress_ = -1;
        devices_ = objectPaths(property(path, kActiveIface, QStringLiteral("Devices")));
        if (dropping_)
            return;
        // Replays what came before the answer, in order. If that was activating and then
        // activated, both are told here, and the state read further down is again activated, which
        // report() drops as a repeat.
        for (const StateChange& change : early)
            if (change.path == path)
                report(change.state, change.reason);
        // A replayed state or a handler it called may have ended this connection or started
        // another dial; what follows would then speak of the wrong one.
        if (active_ != path)
            return;
        const QVariant state = property(path, kActiveIface, QStringLiteral("State"));
        if (state.isValid() && state.toUInt() != kDeactivated) {
            report(state.toUInt(), 0);
            return;
        }
        // Down already, or out of reach: the request was taken, so the connection was being activated. Why it
        // went down the service said in a state change that came in during the calls above and waits in the
        // event queue: that goes first, and only a connection that went without one is reported here, for no
        // known reason.
        report(kActivating, 0);
        // A state that was read as deactivated is certain. One that could not be read is checked
        // again with isActive() before the connection is given up.
        const bool deactivated = state.isValid();
        QMetaObject::invokeMethod(
            this,
            [this, path, deactivated] {
                // If the queued signal was handled first, report() or a handler has changed
                // active_ and nothing is told twice.
                if (active_ == path && (deactivated || !isActive(path)))
                    report(kDeactivated, 0);
            },
            Qt::QueuedConnection);
    }

    void report(uint state, uint reason) {
        // The same state can come from a signal, from the replay and from the property read; the
        // first to arrive is told, with its reason.
        if (state == lastState_)
            return;
        // States without a branch below are remembered all the same, which ends the device
        // progress, as lastState_ is then no longer kActivating.
        lastState_ = state;
        if (state == kActivating) {
            emitEvent(OpeningPort, 0, dialStateText(OpeningPort));
        } else if (state == kActivated) {
            emitEvent(Connected, 0, dialStateText(Connected));
        } else if (state == kDeactivated) {
            // Cleared before the handler is called, since that may drop or dial from within the
            // event; DropConnection() then finds no path and sends no needless request.
            active_.clear();
            // The error must not be 0, as DialSession::onEvent() takes a nonzero error as the
            // failure. Reasons 0 and 1 both give 1, while reason 10 stays 10.
            emitEvent(Disconnected, reason > 1 ? static_cast<int>(reason) : 1, reasonText(reason));
        }
    }

    QDBusConnection bus_;
    DialUpTimings timings_;
    QString active_;  // the active connection the last Dial brought up
    int attempt_ = 0; // counts dials and drops; a late answer to an older one is not reported
    uint lastState_ = 0;
    QStringList devices_; // the devices of the active connection, whose progress is shown
    int lastProgress_ = -1;
    // True from the sending of an activation request until its answer or timeout.
    bool requestPending_ = false;
    // True while DropConnection() runs, including its nested event loops.
    bool dropping_ = false;
    std::vector<StateChange> early_; // state changes that came before the answer to the request
};

} // namespace

std::unique_ptr<DialUp> networkManagerDialUp(const QDBusConnection& bus, DialUpTimings timings) {
    return std::make_unique<NetworkManagerDialUp>(bus, timings);
}

} // namespace sending

#include "DialUp.moc"
