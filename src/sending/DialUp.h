#pragma once

#include <QString>
#include <functional>
#include <memory>

class QDBusConnection;

namespace sending {

// Dialling before sending, through the system's network service. A dial-up entry is a saved
// connection profile of a kind that is brought up on demand (mobile broadband, PPPoE,
// Bluetooth, VPN, WireGuard), named by its id. Everything runs on the calling thread; the
// outcome of a dial arrives later through the events, from the event loop.
class DialUp {
public:
    // Connection states reported by asyncEvent; their texts are dialStateText's.
    static constexpr int OpeningPort = 0;
    static constexpr int ConnectingDevice = 2;
    static constexpr int Connected = 8192;
    static constexpr int Disconnected = 8193;

    struct Events {
        std::function<void(const QString& name)> entryGet; // one entry, from ListEntries
        std::function<void()> activeConnection;            // one connection that is up, from ListConnections
        std::function<void()> dialing;                     // Dial is about to make its request
        // A state change of the dialled connection, or its failure: error is then not 0 and
        // text says why (at most 100 characters).
        std::function<void(int state, int error, const QString& text)> asyncEvent;
    };

    virtual ~DialUp() = default;

    void setEvents(Events events) { events_ = std::move(events); }
    const Events& events() const { return events_; }

    // False when the service is not on the bus: nothing is listed then and nothing dialled.
    virtual bool available() const = 0;

    // Raises entryGet for each entry, in the service's order.
    virtual void ListEntries() = 0;
    // Raises activeConnection for each connection of the dial-up kinds that is up.
    virtual void ListConnections() = 0;
    // Drops what the last Dial brought up, raises dialing and asks for Entry to be brought up.
    // A request the service refuses is reported as a failure through asyncEvent.
    virtual void Dial() = 0;
    // Takes down what the last Dial brought up and returns when it is gone (or after a time
    // limit), processing events meanwhile; does nothing when nothing was dialled.
    virtual void DropConnection() = 0;

    // The user name stored with Entry; empty when there is none or it cannot be read.
    virtual QString GetEntryUser() = 0;
    // Store a user name or a password with Entry, keeping its other settings and secrets.
    // An empty password removes the stored one. The result is empty when it was stored,
    // else the reason why not.
    virtual QString SetEntryUser(const QString& user) = 0;
    virtual QString SetEntryPassword(const QString& password) = 0;

    QString Entry; // the entry Dial brings up

protected:
    Events events_;
};

struct DialUpTimings {
    int callTimeoutMs = 5000;  // each request to the service
    int dropTimeoutMs = 15000; // how long DropConnection waits for the connection to go
    // A refused request is reported this much later, so that dialling again at once after
    // a refusal does not flood the service while the user reads the reason.
    int refusalPauseMs = 2000;
};

// DialUp over NetworkManager on the given bus (the system bus in the program).
std::unique_ptr<DialUp> networkManagerDialUp(const QDBusConnection& bus, DialUpTimings timings = {});

// The text of a connection state; empty for a state that has none.
QString dialStateText(int state);

} // namespace sending
