/*
 * Moves the transport choices and the phone and modem settings between a TransportSettings object
 * and the registry hive. Loading replaces missing or unusable values by defaults, and the map it
 * fills keeps only the operators that do not use the e-mail gateway. Writing puts the whole object
 * into the hive in memory, so nothing reaches the disk until the caller saves. readTransportOf is
 * shared: it serves single lookups and also decides what each stored number means during a load.
 */
#include "settings/TransportSettings.h"

namespace settings {

Transport TransportSettings::transportOf(const std::string& operatorKey) const {
    const auto it = byOperator.find(operatorKey);
    return it == byOperator.end() ? Transport::EmailGateway : it->second;
}

Transport readTransportOf(const UserRegistry& registry, const std::string& operatorKey) {
    const auto value = registry.readDword(kTransportsKey, operatorKey);
    // The range is checked before the cast, so no number outside the enum gets through: 2 gives
    // Modem, while 0, 3 or a missing value gives EmailGateway.
    return value && (*value == 1 || *value == 2) ? static_cast<Transport>(*value) : Transport::EmailGateway;
}

// The e-mail gateway is written as 0 rather than left out, so that an older value never comes back.
void writeTransportOf(UserRegistry& registry, const std::string& operatorKey, Transport transport) {
    registry.createKey(kTransportsKey);
    registry.writeDword(kTransportsKey, operatorKey, static_cast<std::uint32_t>(transport));
}

TransportSettings loadTransportSettings(const UserRegistry& registry, const PasswordProtector& protector) {
    TransportSettings s;
    // With stored values A=1, B=0 and C=7 only A enters the map; transportOf answers EmailGateway
    // for the other two.
    for (const std::string& name : registry.valueNames(kTransportsKey))
        if (const Transport t = readTransportOf(registry, name); t != Transport::EmailGateway)
            s.byOperator[name] = t;
    PhoneSettings& p = s.phone;
    p.address = registry.readString(kPhoneKey, "Address").value_or("");
    // A stored 0 or 70000 is ignored and the port keeps its default of 8080.
    if (const auto port = registry.readDword(kPhoneKey, "Port"); port && *port >= 1 && *port <= 65535)
        p.port = static_cast<int>(*port);
    // Only a missing value becomes "sms"; a user name stored as an empty text stays empty.
    p.user = registry.readString(kPhoneKey, "User").value_or("sms");
    // The type of the value tells the two forms apart: binary is the protected password, a string
    // is one typed by hand. Binary data that cannot be unprotected gives an empty password and
    // does not set passwordInClear.
    if (const auto bytes = registry.readBinary(kPhoneKey, "Password"))
        p.password = protector.unprotect(*bytes).value_or("");
    else if (const auto typed = registry.readString(kPhoneKey, "Password")) {
        p.password = *typed;
        s.passwordInClear = true;
    }
    p.https = registry.readDword(kPhoneKey, "Https").value_or(0) != 0;
    p.countryCode = registry.readString(kPhoneKey, "CountryCode").value_or("");
    ModemSettings& m = s.modem;
    m.equipment = registry.readString(kModemKey, "Modem").value_or("");
    m.deliveryReport = registry.readDword(kModemKey, "DeliveryReport").value_or(1) != 0;
    m.countryCode = registry.readString(kModemKey, "CountryCode").value_or("");
    return s;
}

void writeTransportSettings(UserRegistry& registry, const TransportSettings& s, const PasswordProtector& protector) {
    // Protecting the password may throw, so it comes before the first change to the hive.
    const std::vector<std::uint8_t> password = protector.protect(s.phone.password);
    registry.createKey(kTransportsKey);
    // An operator set back to the e-mail gateway keeps a value of 0, so an older value never comes back.
    for (const std::string& name : registry.valueNames(kTransportsKey))
        if (!s.byOperator.count(name))
            registry.writeDword(kTransportsKey, name, 0);
    for (const auto& [key, transport] : s.byOperator)
        registry.writeDword(kTransportsKey, key, static_cast<std::uint32_t>(transport));
    registry.writeString(kPhoneKey, "Address", s.phone.address);
    registry.writeDword(kPhoneKey, "Port", static_cast<std::uint32_t>(s.phone.port));
    registry.writeString(kPhoneKey, "User", s.phone.user);
    // Writing binary replaces a string value of the same name, so a password typed in clear leaves
    // the hive here.
    registry.writeBinary(kPhoneKey, "Password", password);
    registry.writeDword(kPhoneKey, "Https", s.phone.https ? 1 : 0);
    registry.writeString(kPhoneKey, "CountryCode", s.phone.countryCode);
    registry.writeString(kModemKey, "Modem", s.modem.equipment);
    registry.writeDword(kModemKey, "DeliveryReport", s.modem.deliveryReport ? 1 : 0);
    registry.writeString(kModemKey, "CountryCode", s.modem.countryCode);
}

} // namespace settings
