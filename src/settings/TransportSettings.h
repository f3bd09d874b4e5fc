#pragma once

#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"

#include <map>
#include <string>
#include <string_view>

namespace settings {

// What hands an operator's messages to the network. The operator table keeps its columns;
// the choice lives in the settings, one value per operator key, and an operator without one
// goes through its e-mail gateway as it always did.
enum class Transport { EmailGateway = 0, AndroidPhone = 1, Modem = 2 };

inline constexpr std::string_view kTransportsKey = "Software\\Quillpost\\Transports";
inline constexpr std::string_view kPhoneKey = "Software\\Quillpost\\Phone";
inline constexpr std::string_view kModemKey = "Software\\Quillpost\\Modem";

// The user's own Android phone running an SMS gateway app with its local HTTP server.
struct PhoneSettings {
    std::string address; // host name or IP address of the phone; empty: not set up
    int port = 8080;
    std::string user = "sms";
    std::string password;
    bool https = false;      // the phone offers HTTPS: its certificate is checked
    std::string countryCode; // digits put before the operator's code, "380"
};

// A modem that ModemManager drives (a USB stick, a built-in WWAN card, a phone in modem mode).
struct ModemSettings {
    std::string equipment;      // its EquipmentIdentifier (IMEI); empty: the first modem that can send SMS
    bool deliveryReport = true; // ask the network for a delivery report of every message
    std::string countryCode;    // digits put before the operator's code; empty: the phone's country code

    bool operator==(const ModemSettings&) const = default;
};

struct TransportSettings {
    std::map<std::string, Transport> byOperator; // operator key -> transport; only those not the default
    PhoneSettings phone;
    ModemSettings modem;
    // The password was typed into the settings file as a string: it should be stored again, protected.
    bool passwordInClear = false;

    Transport transportOf(const std::string& operatorKey) const;
    // The modem's own country code, else the phone's.
    const std::string& modemCountryCode() const {
        return modem.countryCode.empty() ? phone.countryCode : modem.countryCode;
    }
};

// Never fails: a value of another type, or a transport number not known, counts as missing.
TransportSettings loadTransportSettings(const UserRegistry& registry, const PasswordProtector& protector);

// One operator's transport as the settings hold it now, without the phone's settings (no
// password is unsealed): cheap enough to ask at every keystroke.
Transport readTransportOf(const UserRegistry& registry, const std::string& operatorKey);

// Sets one operator's transport in the hive; the caller saves the file.
void writeTransportOf(UserRegistry& registry, const std::string& operatorKey, Transport transport);

// Writes the three keys (the password in protected form) into the hive; the caller saves the file.
// Throws PasswordError when the password cannot be protected; nothing is written then.
void writeTransportSettings(UserRegistry& registry, const TransportSettings& settings,
                            const PasswordProtector& protector);

} // namespace settings
