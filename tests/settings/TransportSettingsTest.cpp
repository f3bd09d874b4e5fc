/*
 * Checks that the choice of transport for each operator, the phone's settings and the modem's
 * settings pass through the registry and back, and what a load gives when values are missing or
 * unusable. Settings go from a TransportSettings through writeTransportSettings() into the
 * registry, reach the disk only with save(), and come back through loadTransportSettings(). The
 * same PasswordProtector serves both directions, so a password written protected can be read
 * again.
 */
#include "settings/TransportSettings.h"

#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace settings;

namespace {

// Each test gets a fresh folder. dir must stay the first member, because the paths of the other
// two are made from it, and it is destroyed after them. The registry is not loaded, so it starts
// empty.
class TransportSettingsTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    UserRegistry registry{dir / "user.reg"};
    PasswordProtector protector{dir / "key"};
};

TEST_F(TransportSettingsTest, EveryOperatorGoesByEmailAndThePhoneHasItsDefaultsWhenNothingIsStored) {
    const TransportSettings s = loadTransportSettings(registry, protector);
    EXPECT_EQ(s.transportOf("UMC   050"), Transport::EmailGateway);
    EXPECT_EQ(s.phone.port, 8080);
    EXPECT_EQ(s.phone.user, "sms");
    EXPECT_TRUE(s.phone.address.empty());
    EXPECT_EQ(s.modem, ModemSettings{});
    EXPECT_TRUE(s.modem.deliveryReport);
}

TEST_F(TransportSettingsTest, ChoicesAndPhoneSettingsSurviveASaveWithThePasswordProtected) {
    TransportSettings s;
    s.byOperator = {{"UMC   050", Transport::AndroidPhone}, {"Life   063", Transport::Modem}};
    s.phone = {"192.168.1.20", 8443, "me", "pass word", true, "38"};
    s.modem = {"356938035643809", false, ""};
    writeTransportSettings(registry, s, protector);
    registry.save();
    const std::string file = [&] {
        std::ifstream in(dir / "user.reg");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(file.find("pass word"), std::string::npos);

    // A second registry on the same file, so what is compared below has been through the disk and
    // not just through memory.
    UserRegistry again(dir / "user.reg");
    again.load();
    const TransportSettings read = loadTransportSettings(again, protector);
    EXPECT_EQ(read.byOperator, s.byOperator);
    EXPECT_EQ(read.phone.address, "192.168.1.20");
    EXPECT_EQ(read.phone.port, 8443);
    EXPECT_EQ(read.phone.user, "me");
    EXPECT_EQ(read.phone.password, "pass word");
    EXPECT_TRUE(read.phone.https);
    EXPECT_EQ(read.phone.countryCode, "38");
    EXPECT_EQ(read.modem, s.modem);
    EXPECT_EQ(read.modemCountryCode(), "38"); // the phone's, while the modem has none of its own

    // Set back to the e-mail gateway, an operator stays there after the next load.
    s.byOperator.erase("UMC   050");
    // The registry still holds the operator's earlier choice, so writing a map without the
    // operator has to cancel the stored value, not merely skip it.
    writeTransportSettings(again, s, protector);
    EXPECT_EQ(loadTransportSettings(again, protector).transportOf("UMC   050"), Transport::EmailGateway);
}

TEST_F(TransportSettingsTest, AValueOfAnotherTypeOrAnUnknownTransportCountsAsMissing) {
    registry.writeDword(kTransportsKey, "A   1", 7);
    registry.writeString(kTransportsKey, "B   2", "1");
    // A port ends at 65535, so 70000 is dropped for the default 8080 and not cut down to its low
    // 16 bits.
    registry.writeDword(kPhoneKey, "Port", 70000);
    const TransportSettings s = loadTransportSettings(registry, protector);
    EXPECT_EQ(s.transportOf("A   1"), Transport::EmailGateway);
    EXPECT_EQ(s.transportOf("B   2"), Transport::EmailGateway);
    EXPECT_EQ(s.phone.port, 8080);
}

TEST_F(TransportSettingsTest, APasswordTypedIntoTheFileIsTakenAndAskedToBeStoredProtected) {
    registry.writeString(kPhoneKey, "Password", "typed");
    TransportSettings s = loadTransportSettings(registry, protector);
    EXPECT_EQ(s.phone.password, "typed");
    EXPECT_TRUE(s.passwordInClear);
    writeTransportSettings(registry, s, protector);
    // The write turned the typed string into binary data under the same name; that is why the next
    // load no longer sets passwordInClear.
    EXPECT_EQ(registry.valueType(kPhoneKey, "Password"), ValueType::Binary);
    s = loadTransportSettings(registry, protector);
    EXPECT_EQ(s.phone.password, "typed");
    EXPECT_FALSE(s.passwordInClear);
}

} // namespace
