// The main window with operators that go through the user's phone: the send button hands their
// messages to the phone (a real HTTP peer on 127.0.0.1) and the others to the mail server, the
// phone's settings window, the test message through the phone, and the counter in SMS alphabets.
#include "gui/main/SendingFixture.h"

#include "gui/settings/PhoneSettingsWindow.h"
#include "sending/PhonePeer.h"
#include "settings/TransportSettings.h"
#include "settings/UserRegistry.h"
#include "text/Codepage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class PhoneRouting : public SendingFixture {
protected:
    // Before the start: the operator "UMC   050" goes through the phone, which listens there
    // (port 0: no phone is set).
    void routeUmcThroughPhone(int port) {
        settings::UserRegistry file(settingsFile());
        file.load();
        file.writeDword(settings::kTransportsKey, "UMC   050", 1);
        if (port > 0) {
            file.writeString(settings::kPhoneKey, "Address", "127.0.0.1");
            file.writeDword(settings::kPhoneKey, "Port", static_cast<std::uint32_t>(port));
            file.writeString(settings::kPhoneKey, "Password", "secret");
            file.writeString(settings::kPhoneKey, "CountryCode", "38");
        }
        file.save();
    }
    std::string panelText(int panel) const { return codepage::cp1251ToUtf8(w->panel(panel)); }
};

TEST_F(PhoneRouting, TheSendButtonHandsEachOperatorsMessagesOnAsTheCommandLineDoes) {
    testutil::PhonePeer phone;
    routeUmcThroughPhone(phone.port());
    startWith();
    queue("1111111", "UMC   050", "by phone");
    queue("2222222", "Kyivstar   067", "by mail");
    sendAll();
    ASSERT_EQ(phone.taken().size(), 1u);
    EXPECT_EQ(phone.taken()[0]["number"], "+380501111111");
    EXPECT_EQ(phone.taken()[0]["text"], "by phone");
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].first, "0672222222@sms.ks.test");
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(sentCount(), 2);
    EXPECT_EQ(panelText(0), "Отправлено сообщений: 2");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('\n').toStdString();
}

// Messages that all go through the phone need no mail server; a phone that is away keeps them in
// the outbox and the box says why.
TEST_F(PhoneRouting, APhoneThatIsAwayKeepsItsMessagesAndSaysWhy) {
    int port = 0;
    {
        testutil::PhonePeer gone;
        port = gone.port();
    }
    routeUmcThroughPhone(port);
    startWith();
    control<QLineEdit>("EHost")->clear();
    queue("1111111", "UMC   050", "stays");
    queue("1111112", "UMC   050", "stays too");
    dialogs.expect(Kind::Error);
    sendAll();
    EXPECT_EQ(outboxCount(), 2);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith(
        q("Телефон 127.0.0.1, порт %1, недоступен: сообщения для него остались в \"Исходящих\"").arg(port)))
        << dialogs.calls()[0].text.toStdString();
    EXPECT_TRUE(peer->messages().empty());
}

// The window shows the stored values, OK stores what it shows (the password protected), and the
// test message of an operator that goes through the phone goes there, with those settings.
TEST_F(PhoneRouting, ThePhonesWindowStoresItsSettingsAndTheTestMessageGoesThroughThePhone) {
    testutil::PhonePeer phone;
    routeUmcThroughPhone(0);
    startWith();
    control<QLineEdit>("EHost")->clear(); // the phone needs no mail server
    control<QPushButton>("PhoneSettings")->click();
    auto* window = w->findChild<PhoneSettingsWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), q("Телефон Android"));
    auto box = [&](const char* name) { return testutil::control<QLineEdit>(window, name); };
    EXPECT_EQ(box("PhoneUser")->text(), "sms");
    EXPECT_EQ(testutil::control<QSpinBox>(window, "PhonePort")->value(), 8080);
    box("PhoneAddress")->setText(" 127.0.0.1 ");
    testutil::control<QSpinBox>(window, "PhonePort")->setValue(phone.port());
    box("PhonePassword")->setText("secret");
    box("PhoneCountry")->setText("38");
    testutil::control<QPushButton>(window, "PhoneOk")->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(registry->readString(settings::kPhoneKey, "Address"), "127.0.0.1");
    EXPECT_EQ(registry->valueType(settings::kPhoneKey, "Password"), settings::ValueType::Binary);

    control<QLineEdit>("TestNumber")->setText("3333333");
    control<QComboBox>("TestOperator")->setCurrentText("UMC   050");
    dialogs.expect(Kind::Message);
    control<QPushButton>("BtnTestMessage")->click();
    waitForRun();
    ASSERT_EQ(phone.taken().size(), 1u);
    EXPECT_EQ(phone.taken()[0]["number"], "+380503333333");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("+380503333333")) << dialogs.calls()[0].text.toStdString();
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(sentCount(), 0) << "a test message leaves the archive alone";

    // A change given up with Cancel is not kept; the stored ones reach the file at exit.
    control<QPushButton>("PhoneSettings")->click();
    EXPECT_EQ(box("PhoneAddress")->text(), "127.0.0.1");
    box("PhoneAddress")->setText("192.0.2.1");
    testutil::control<QPushButton>(window, "PhoneCancel")->click();
    stop();
    settings::UserRegistry saved(settingsFile());
    saved.load();
    EXPECT_EQ(saved.readString(settings::kPhoneKey, "Address"), "127.0.0.1");
    EXPECT_EQ(saved.readString(settings::kPhoneKey, "CountryCode"), "38");
}

// The phone cuts the text itself: the counter counts in its alphabets, the sender takes no room,
// and transliteration still decides which alphabet that is.
TEST_F(PhoneRouting, TheCounterCountsInTheSmsAlphabetsForAnOperatorThatGoesThroughThePhone) {
    routeUmcThroughPhone(0);
    startWith();
    struct Case {
        const char* operatorKey;
        bool cyrillic;
        const char* text;
        const char* counter;
    };
    const Case cases[] = {
        {"UMC   050", false, "Hello", "GSM: осталось 155, SMS: 1"},
        {"UMC   050", false, "Привет", "GSM: осталось 154, SMS: 1"}, // "Privet"
        {"UMC   050", true, "Привет", "UCS-2: осталось 64, SMS: 1"},
        {"UMC   050", false, "{[x]}", "GSM: осталось 151, SMS: 1"},
        {"Kyivstar   067", false, "Hello", "Осталось 134 симв."}, // the e-mail count, the sender taking room
    };
    control<QLineEdit>("Nomber")->setText("1111111");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        w->SelectOperatorByKey(c.operatorKey);
        control<QCheckBox>("cbrus")->setChecked(c.cyrillic);
        control<QPlainTextEdit>("BodyMessage")->setPlainText(q(c.text));
        EXPECT_EQ(panelText(2), c.counter);
    }
}

} // namespace
