#pragma once

#include "sending/PhoneClient.h"

#include <QDBusConnection>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sending {

// A modem as ModemManager lists it.
struct ModemInfo {
    std::string path;      // its object; another one once it is plugged in again
    std::string equipment; // its EquipmentIdentifier (the IMEI): what the settings name it by
    std::string manufacturer, model;
    int state = 0;          // ModemManager's modem state
    bool messaging = false; // it offers the Messaging interface
};

// ModemManager's modem states that matter here.
namespace modemstate {
constexpr int Failed = -1;
constexpr int Locked = 2;
constexpr int Disabled = 3;
constexpr int Disabling = 4;
constexpr int Enabling = 5;
constexpr int Enabled = 6;
constexpr int Searching = 7;
constexpr int Registered = 8; // and every state above it: on a network, ready to send
} // namespace modemstate

// ModemManager's states of an SMS object.
namespace smsstate {
constexpr unsigned Unknown = 0; // made and not sent (or a send that failed)
constexpr unsigned Stored = 1;
constexpr unsigned Sending = 4;
constexpr unsigned Sent = 5;
} // namespace smsstate

class ModemError : public std::runtime_error {
public:
    enum class Cause {
        ServiceAway, // ModemManager is not on the bus, or left it
        Timeout,     // no answer in time: a message being sent may have gone
        Refused,     // the modem or the network refused this message: another message may go
        Other,       // the modem failed otherwise
    };
    ModemError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// What an SMS object holds, read back from ModemManager.
struct SmsView {
    std::string number;
    std::string text; // UTF-8
    unsigned state = smsstate::Unknown;
    unsigned deliveryState = 0x100; // unknown until a delivery report comes
};

// How far a message got, from its SMS object's state and delivery state.
MessageState smsMessageState(unsigned state, unsigned deliveryState);

struct ModemTimings {
    int callTimeoutMs = 5000;   // each request but Send
    int sendTimeoutMs = 120000; // Send: a long text goes as several parts, each one waiting for the network
};

// ModemManager over D-Bus: its modems, and the SMS objects made and sent through one of them.
// Blocking calls only, so it works on any thread and without an event loop. Every call throws
// ModemError: ServiceAway when ModemManager is not there.
class ModemClient {
public:
    explicit ModemClient(QDBusConnection bus, ModemTimings timings = {});

    // ModemManager is on the bus, or the bus can start it.
    bool serviceAvailable() const;
    std::vector<ModemInfo> modems() const;
    // A new SMS object on the modem for the number and the whole text (ModemManager cuts it into
    // parts); returns its path. Nothing goes before send().
    std::string create(const std::string& modemPath, const std::string& number, const std::string& utf8Text,
                       bool deliveryReport);
    void send(const std::string& smsPath);
    // nullopt when there is no such SMS object (any more).
    std::optional<SmsView> sms(const std::string& smsPath) const;
    // Takes the SMS object off the list of the modem that holds it; nothing when none does.
    void remove(const std::string& smsPath);

private:
    QDBusConnection bus_;
    ModemTimings timings_;
};

// ModemManager is on the bus or can be started by it; without it the modem cannot be chosen.
bool modemServiceAvailable(const QDBusConnection& bus);
// The same on the system bus, where ModemManager lives.
bool modemServiceAvailable();

} // namespace sending
