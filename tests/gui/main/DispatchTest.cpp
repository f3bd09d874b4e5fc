// Sending the outbox through a real SMTP server: what the server receives, what the user
// sees, and that a message not sent in all its parts and copies stays in the outbox.
#include "gui/main/SendingFixture.h"

#include "gui/sending/ArchiveWindow.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"

#include "ui/PageControl.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Mails = std::vector<std::pair<std::string, std::string>>;

// Sends queued records to a test SMTP server and compares three places afterwards: what the server
// received, what is left in the outbox and what was copied to the sent table. A test starts the
// server and the program together, sets the options on the window, queues its records and then
// runs the sending to its end. Options are read when the sending starts, so they may be changed
// after queueing. Error boxes are announced beforehand with dialogs.expect(). The table of faults
// puts the same demand on each way a server can fail: both records must still be in one of the two
// tables.
bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class Dispatch : public SendingFixture {};

TEST_F(Dispatch, ThreeRecordsGoAsFourMailsWithTheMiddleOneSplit) {
    startWith();
    control<QRadioButton>("razb")->setChecked(true);
    queue("1111111", "UMC   050", "first");
    // One character over the room of 139, so it is split. A part gives up six characters and holds
    // 133, which leaves 7 for the second.
    queue("2222222", "UMC   050", std::string(140, 'b'));
    queue("3333333", "UMC   050", "third");
    sendAll();

    // Pairs of recipient and subject. The subject carries the number of the part and is empty for
    // a message sent whole.
    const Mails expected = {{"0501111111@sms.umc.test", ""},
                            {"0502222222@sms.umc.test", "1/2"},
                            {"0502222222@sms.umc.test", "2/2"},
                            {"0503333333@sms.umc.test", ""}};
    EXPECT_EQ(mails(), expected);
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(body(messages[1].data).size(), 133u);
    EXPECT_EQ(body(messages[2].data).size(), 7u);
    EXPECT_EQ(messages[0].mailFrom, sender);

    EXPECT_TRUE(contains(statuses, "Connected"));
    // Gives the place of a status in the list, so comparing two places compares the order in which
    // they came.
    const auto at = [this](const std::string& s) { return std::find(statuses.begin(), statuses.end(), s); };
    EXPECT_LT(at("Отправка сообщения 2.1"), at("Отправка сообщения 2.2"));
    EXPECT_NE(at("Отправка сообщения 3"), statuses.end());
    EXPECT_NE(at("Сообщение отправлено"), statuses.end());
    EXPECT_EQ(outboxCount(), 0);
    // Records are counted here and not mails: the split one went as two mails but is kept as one.
    EXPECT_EQ(sentCount(), 3);
    EXPECT_FALSE(control<QLabel>("CaptMes")->isVisible());
}

// Two parts of three copies each make six mails, with all the copies of the first part ahead of
// the second.
TEST_F(Dispatch, CopiesOfEachPartGoBeforeTheNextPart) {
    startWith();
    control<QRadioButton>("razb")->setChecked(true);
    control<QSpinBox>("num_cop")->setValue(3);
    queue("1234567", "UMC   050", std::string(140, 'c'));
    sendAll();
    std::vector<std::string> subjects;
    for (const auto& m : mails())
        subjects.push_back(m.second);
    EXPECT_EQ(subjects, (std::vector<std::string>{"1/2", "1/2", "1/2", "2/2", "2/2", "2/2"}));
}

// The server takes a mail at most every 300 ms and says 421 to one that comes sooner; the
// pace on the connection page keeps the run under it.
TEST_F(Dispatch, ThePaceOnTheConnectionPageIsKept) {
    startWith({"--min-interval", "0.3"});
    control<QSpinBox>("pace")->setValue(120); // one mail every 500 ms
    queue("1111111", "UMC   050", "one");
    queue("2222222", "UMC   050", "two");
    queue("3333333", "UMC   050", "three");
    sendAll();
    EXPECT_EQ(mails().size(), 3u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Dispatch, TheAlphabetAtSendingTimeDecides) {
    startWith();
    const std::string text = "Привет, как дела? Это сообщение длиннее пятидесяти знаков!";
    queue("1234567", "UMC   050", text);
    control<QCheckBox>("cbrus")->setChecked(true); // ticked only now
    sendAll();
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 2u); // cut by the Cyrillic limit: 69 - 20 = 49 characters of room
    // The text has 58 characters and does not fit into 49, so it goes in parts of 43 and 15.
    EXPECT_EQ(body(messages[0].data), codepage::utf8ToCp1251(text).substr(0, 43));
    EXPECT_EQ(header(messages[0].data, "Content-Type"), "text/plain; charset=windows-1251");
    // rfind() from position 0 can match just at the start, so this asks for the header to be the
    // very first one in the mail.
    EXPECT_EQ(messages[0].data.rfind("Content-Type: text/plain; charset=windows-1251\r\n", 0), 0u);
}

// The transliteration is made for the mail alone. Both tables keep the Cyrillic text as it was
// typed, so a message that stays behind can still be sent in the other alphabet.
TEST_F(Dispatch, LatinSendingTransliteratesAndTheOutboxKeepsTheText) {
    startWith();
    queue("1234567", "UMC   050", "Щука ёж");
    // Fields are read from the current record, so the table is moved to its first record before
    // any of them is compared.
    tables::Dataset& out = context.workspace->DSOut;
    out.first();
    EXPECT_EQ(out.fieldText("MESSAGE"), codepage::utf8ToCp1251("Щука ёж"));
    sendAll();
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(body(messages[0].data), "SCHuka yozh");
    tables::Dataset& sent = context.workspace->DSSent;
    sent.first();
    EXPECT_EQ(sent.fieldText("MESSAGE"), codepage::utf8ToCp1251("Щука ёж"));
    EXPECT_EQ(sent.fieldText("NOMB"), "1234567");
    EXPECT_EQ(sent.fieldText("TIME"), "14:05:09");
}

TEST_F(Dispatch, WithoutKeepingSentMessagesNoCopyIsMade) {
    startWith();
    control<QCheckBox>("SaveSent")->setChecked(false);
    queue("1234567", "UMC   050", "one");
    sendAll();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(sentCount(), 0);
}

// The record is written straight into the table with its MESSAGE field left unset. With no text
// there are no parts to send, yet the record counts as done and moves to the sent table.
TEST_F(Dispatch, AnEmptyMessageSendsNothingButLeavesTheOutbox) {
    startWith();
    tables::Dataset& out = context.workspace->DSOut;
    out.insert();
    out.setFieldText("NOMB", "1234567");
    out.setFieldText("OPER", "UMC   050");
    out.setFieldText("FROM", sender);
    out.post();
    sendAll();
    EXPECT_TRUE(peer->messages().empty());
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(sentCount(), 1);
}

TEST_F(Dispatch, EachRecordGoesToItsOwnOperatorAndNumber) {
    startWith();
    queue("0671234", "UMC   050", "leading zero");
    queue("7654321", "Kyivstar   067", "other operator");
    sendAll();
    // The leading zero of a number is dropped before the code goes in front: 050 and 671234. The
    // second record takes the code and the suffix of its own operator.
    const Mails expected = {{"050671234@sms.umc.test", ""}, {"0677654321@sms.ks.test", ""}};
    EXPECT_EQ(mails(), expected);
}

TEST_F(Dispatch, AMessageForAnUnknownOperatorWaitsAndTheRunGoesOn) {
    startWith();
    queue("1111111", "UMC   050", "one");
    queue("2222222", "UMC   050", "two");
    queue("3333333", "UMC   050", "three");
    tables::Dataset& out = context.workspace->DSOut;
    // Moves to the second of the three records, so that the run has to get past it to reach the
    // third.
    out.first();
    out.next();
    out.edit();
    out.setFieldText("OPER", "Gone   099");
    out.post();
    dialogs.expect(Kind::Error);
    sendAll();
    EXPECT_EQ(peer->messages().size(), 2u);
    ASSERT_EQ(outboxCount(), 1);
    // The run has moved through the table, so the position is set again before the field is read.
    out.first();
    EXPECT_EQ(out.fieldText("OPER"), "Gone   099");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("\"Gone   099\"")) << dialogs.calls()[0].text.toStdString();
    EXPECT_FALSE(control<QLabel>("CaptMes")->isHidden());
}

// The record that has to wait comes first. Once the other one has gone it is all that is left, and
// the run must end there instead of taking it up again, which would open a second box.
TEST_F(Dispatch, TheLastRecordForAnUnknownOperatorEndsTheRunOnce) {
    startWith();
    queue("1111111", "UMC   050", "waits");
    queue("2222222", "UMC   050", "goes");
    tables::Dataset& out = context.workspace->DSOut;
    out.first();
    out.edit();
    out.setFieldText("OPER", "Gone   099");
    out.post();
    dialogs.expect(Kind::Error);
    sendAll();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_EQ(dialogs.calls().size(), 1u);
}

TEST_F(Dispatch, ARefusalForNowKeepsTheRecordAndTheConnectionForTheNextRun) {
    startWith({"--rate-limit", "1"}); // the second mail gets 450 once
    queue("1111111", "UMC   050", "one");
    queue("2222222", "UMC   050", "later");
    dialogs.expect(Kind::Error);
    sendAll();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    // The first line of the box is the program's own, and the rest is the server's reply,
    // beginning with its code.
    EXPECT_EQ(dialogs.calls()[0].text.section('\n', 0, 0),
              QString::fromUtf8("Сервер пока не принимает сообщение 2 (номер 2222222, оператор \"UMC   050\"). Оно "
                                "осталось в \"Исходящих\" и уйдёт при следующей отправке."));
    EXPECT_TRUE(dialogs.calls()[0].text.section('\n', 1).startsWith("450")) << dialogs.calls()[0].text.toStdString();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 1);
    // The box shows no list of held messages, so the line points at none.
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Отправлено сообщений: 1, не отправлено: 1"));

    // Emptied so that the first two entries below belong to the second run.
    statuses.clear();
    sendAll();
    // Counted over both runs: the second one used the connection left open by the first, although
    // it reports the same statuses.
    EXPECT_EQ(peer->connections(), 1);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Соединение...");
    EXPECT_EQ(statuses[1], "Connected");
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Отправлено сообщений: 1"));
}

// One way for the server to fail: the options it is started with, the settings on the program's
// side and the number of mails that should get through all the same.
struct Fault {
    const char* name;
    std::vector<std::string> options;
    int security;
    bool auth;
    bool trustCertificate;
    int mailsReceived;
};

// GoogleTest finds this by the argument's type and prints the name of the case instead of its raw
// bytes.
void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class DispatchFault : public SendingFixture, public ::testing::WithParamInterface<Fault> {};

TEST_P(DispatchFault, NothingIsLost) {
    const Fault& f = GetParam();
    startWith(f.options, f.security);
    // The authority file is cleared after the start, so the server's certificate no longer has
    // anything to vouch for it.
    if (!f.trustCertificate)
        context.smtpCaFile.clear();
    if (f.auth) {
        control<QCheckBox>("auth")->setChecked(true);
        control<QLineEdit>("ALogin")->setText("user");
        control<QLineEdit>("APassword")->setText("wrong");
    }
    queue("1111111", "UMC   050", "first");
    queue("2222222", "UMC   050", "second");
    dialogs.expect(Kind::Error);
    sendAll();
    EXPECT_EQ(static_cast<int>(peer->messages().size()), f.mailsReceived) << f.name;
    // The rule behind all the cases: a record may be in the outbox or among the sent ones, but the
    // two tables together still hold both.
    EXPECT_EQ(outboxCount() + sentCount(), 2) << f.name;
    EXPECT_EQ(outboxCount(), 2 - f.mailsReceived) << f.name;
    // A fault of the connection or the server is reported once, not once for each record.
    ASSERT_EQ(dialogs.calls().size(), 1u) << f.name;
    EXPECT_FALSE(dialogs.calls()[0].text.isEmpty()) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, DispatchFault,
                         ::testing::Values(Fault{"greeting refused", {"--refuse-greeting"}, 0, false, true, 0},
                                           Fault{"EHLO and HELO refused", {"--refuse-helo"}, 0, false, true, 0},
                                           Fault{"AUTH refused", {"--require-auth", "user:secret"}, 0, true, true, 0},
                                           Fault{"MAIL refused", {"--refuse-mail", "*"}, 0, false, true, 0},
                                           Fault{"RCPT refused", {"--refuse-rcpt", "*"}, 0, false, true, 0},
                                           Fault{"end of DATA refused", {"--refuse-data-end", "*"}, 0, false, true, 0},
                                           Fault{"dropped in DATA", {"--drop-in-data"}, 0, false, true, 0},
                                           Fault{"reply never comes", {"--stall-after", "DATA-END"}, 0, false, true, 0},
                                           Fault{"STARTTLS not trusted", {"--starttls"}, 2, false, false, 0},
                                           Fault{"implicit TLS not trusted", {"--implicit-tls"}, 3, false, false, 0}),
                         [](const auto& info) {
                             // Test names may hold just letters, digits and underscores, so "AUTH
                             // refused" becomes "AUTH_refused". The cast is needed because
                             // isalnum() is undefined for negative values of char.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(Dispatch, AServerThatIsNotThereLeavesTheOutboxAsItWas) {
    startWith();
    control<QSpinBox>("EPort")->setValue(1); // nothing listens there
    queue("1111111", "UMC   050", "first");
    dialogs.expect(Kind::Error);
    sendAll();
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Сообщения не отправлены"));
}

// The counterpart of the faults above: the certificate is trusted and the password is right, so
// the login and the mail go over the encrypted connection.
TEST_F(Dispatch, StartTlsWhenTrustedDeliversWithTheLogin) {
    startWith({"--starttls", "--require-auth", "user:secret"}, 1);
    control<QCheckBox>("auth")->setChecked(true);
    control<QLineEdit>("ALogin")->setText("user");
    control<QLineEdit>("APassword")->setText("secret");
    queue("1111111", "UMC   050", "over TLS");
    sendAll();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Dispatch, ImplicitTlsWhenTrustedDelivers) {
    startWith({"--implicit-tls"}, 3);
    queue("1111111", "UMC   050", "over TLS");
    sendAll();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Dispatch, ServerSettingsAreCheckedBeforeConnecting) {
    startWith();
    // An empty outbox is told on the panel alone; no box is expected here.
    sendAll(); // an empty outbox
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Нет сообщений"));

    queue("1111111", "UMC   050", "first");
    control<QLineEdit>("EHost")->clear();
    // Another page is opened first, so that the move to the connection page, where the address is
    // missing, can be seen.
    control<ui::PageControl>("PageControl1")->setCurrentPage(control<QWidget>("TabSheet1"));
    dialogs.expect(Kind::Error);
    sendAll();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Не правильно выполнены настройки сервера - адрес"));
    EXPECT_EQ(control<ui::PageControl>("PageControl1")->currentPage(), control<QWidget>("TabSheet5"));
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 1);
}

TEST_F(Dispatch, DialUpWithoutADialUpServiceStops) {
    startWith();
    queue("1111111", "UMC   050", "first");
    control<QRadioButton>("connect")->setChecked(true);
    dialogs.expect(Kind::Error); // dialling is not available: nothing is sent
    sendAll();
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Сообщения не отправлены"));
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 1);
}

// The sender is kept with the record when it is queued. Under a limit of 19 the short sender
// leaves 19 - 5 = 14 characters, enough for "goes", while the long one leaves 19 - 20 = -1. The
// run stops at the second record with one box and does not try the third.
TEST_F(Dispatch, ASenderThatLeavesNoRoomStopsTheRun) {
    startWith();
    control<QComboBox>("email")->addItem(QStringLiteral("s@x.t"));
    control<QComboBox>("email")->setCurrentIndex(1);
    queue("1111111", "UMC   050", "goes");
    control<QComboBox>("email")->setCurrentIndex(0); // 20 characters
    queue("2222222", "UMC   050", "stays");
    queue("3333333", "UMC   050", "stays too");
    // Lowered after the queueing, so that the records are made while there is still room for their
    // text. The handler called next puts the limit into force.
    context.state.maxLatHeld = 19;
    w->cbrusClick();
    dialogs.expect(Kind::Error);
    sendAll();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Не правильное число максимального количества символов"));
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 2);
}

} // namespace
