#pragma once

#include "util/TempDir.h"

#include <QDBusConnection>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// A private D-Bus of its own with tests/peers/modem_manager.py on it playing ModemManager,
// started with the given options. connection() reaches it as the program reaches the system
// bus; a program started with DBUS_SYSTEM_BUS_ADDRESS=address() finds it there.
class ModemPeer {
public:
    explicit ModemPeer(std::vector<std::string> options = {}); // throws when it does not come up in time
    ~ModemPeer();
    ModemPeer(const ModemPeer&) = delete;
    ModemPeer& operator=(const ModemPeer&) = delete;

    const std::string& address() const { return address_; }
    QDBusConnection connection() const { return QDBusConnection(name_); }

    // ModemManager started again with these options on the same bus: the SMS objects are gone.
    void restart(std::vector<std::string> options = {});
    // Leaves the bus: a system without ModemManager.
    void stopService();

    // Every Create, Send and Delete it saw, in order.
    std::vector<nlohmann::json> log() const;
    // The messages it sent ("sent" events): path, number, text.
    std::vector<nlohmann::json> sent() const;
    long events(const std::string& kind) const;

    QString addModem(const QString& equipment, const QString& model, int state, bool messaging = true);
    void setModemState(const QString& modem, int state);
    void unplug(const QString& modem);
    // Send fails for these numbers from now on, and for no others.
    void refuse(const QStringList& numbers);

private:
    void startService(std::vector<std::string> options);
    void test(const QString& method, const QVariantList& args, QVariantList* out = nullptr);

    TempDir dir_;
    pid_t bus_ = -1;
    pid_t service_ = -1;
    std::string address_;
    QString name_;
};

} // namespace testutil
