/*
 * Tells whether ModemManager can be used on the system bus: either its name is registered there
 * already, or the bus lists it among the services it can start on request.
 */
#include "sending/ModemService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace sending {

bool modemServiceAvailable() {
    const QString service = QStringLiteral("org.freedesktop.ModemManager1");
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(service).value())
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace sending
