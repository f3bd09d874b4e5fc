#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace testutil {

// One activation as the service saw it: the profile, and its credentials at that moment.
struct Activation {
    QString id, user, password;
    bool operator==(const Activation&) const = default;
};

// A private D-Bus with the NetworkManager double of tests/peers/nm_dialup.py on it, started
// here and stopped when the object goes. connection() reaches it as the program reaches
// the system bus.
class NetworkManagerPeer {
public:
    NetworkManagerPeer(); // throws when the bus or the service does not come up in time
    ~NetworkManagerPeer();
    NetworkManagerPeer(const NetworkManagerPeer&) = delete;
    NetworkManagerPeer& operator=(const NetworkManagerPeer&) = delete;

    QDBusConnection connection() const { return QDBusConnection(name_); }

    // A saved profile; returns its object path.
    QString addProfile(const QString& id, const QString& type, const QString& user = {}, const QString& password = {});
    // A device that takes the next activations and reports its stages.
    void addDevice(const QString& name);
    // The next count activations fail with the service's reason number.
    void failNextActivations(int count, int reason);
    // Activations stay "activating" until taken down.
    void holdActivations(bool hold);
    // The profile is up at once, brought up by someone else.
    void bringUp(const QString& profile);

    std::pair<QString, QString> credentials(const QString& profile);
    std::map<QString, QString> secrets(const QString& profile);
    // One setting's value as text, a dictionary as "key=value" pairs in key order.
    QString value(const QString& profile, const QString& setting, const QString& key);
    std::vector<Activation> activations();
    QStringList activeIds();

    // Stops the service and keeps the bus: a system without the service.
    void stopService();

private:
    QDBusMessage mock(const QString& method, const QVariantList& args = {});

    QProcess bus_;
    QProcess service_;
    QString name_;
};

} // namespace testutil
