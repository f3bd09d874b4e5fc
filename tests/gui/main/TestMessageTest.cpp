// The test message of the connection page, against the real test server: what the server took,
// what the user is told, and that the outbox and the archive stay as they were.
#include "gui/main/SendingFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

// Clicks the connection page's test button with a number and an operator filled in, then compares
// what the peer server recorded, the dialog shown and the outbox and archive counts. Each test
// calls prepare first, which starts the program and queues one message, then announces the dialog
// it expects, because a refusal can come up inside the click itself. sendTest makes the click, and
// waitForRun follows where a run starts.
class TestMessage : public SendingFixture {
protected:
    // One message queued beforehand: the test message must leave it where it is.
    void prepare(std::vector<std::string> peerOptions) {
        startWith(std::move(peerOptions));
        queue("7654321", "UMC   050", "queued before");
    }
    void sendTest(const QString& number, const QString& oper = QStringLiteral("Kyivstar   067")) {
        control<QLineEdit>("TestNumber")->setText(number);
        auto* box = control<QComboBox>("TestOperator");
        // findText gives -1 for a caption the box does not hold, and setCurrentIndex(-1) leaves no
        // operator chosen, so oper has to match an entry down to its three spaces.
        box->setCurrentIndex(box->findText(oper));
        control<QPushButton>("BtnTestMessage")->click();
    }
    void expectTablesUntouched() {
        EXPECT_EQ(outboxCount(), 1);
        EXPECT_EQ(sentCount(), 0);
    }
    QString onlyDialogText() const {
        // With no dialog or several, the text is the count, such as "0 dialogs", so a failed
        // comparison tells what happened.
        return dialogs.calls().size() == 1 ? dialogs.calls()[0].text
                                           : QString("%1 dialogs").arg(dialogs.calls().size());
    }
    // The default operator's code 067 followed by the typed 1234567.
    const std::string address = "0671234567@sms.ks.test";
};

TEST_F(TestMessage, GoesToTheTypedNumberAndIsReportedWhileTheOutboxWaits) {
    prepare({"--slow-data-end", "0.3"});
    dialogs.expect(Kind::Message);
    sendTest(QStringLiteral("1234567"));
    // The checks down to waitForRun mean something only while the run is under way.
    ASSERT_TRUE(w->isSending());
    // No real run can start beside it.
    EXPECT_FALSE(control<QToolButton>("BtnSentAll")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("BtnTestMessage")->isEnabled());
    // Calling the handler goes round the disabled buttons; the single message at the peer shows
    // that it started nothing.
    w->BtnSentClick();
    waitForRun();

    ASSERT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(peer->messages()[0].recipients, std::vector<std::string>{address});
    EXPECT_EQ(peer->messages()[0].mailFrom, sender);
    EXPECT_NE(body(peer->messages()[0].data).find("Quillpost"), std::string::npos);
    EXPECT_EQ(onlyDialogText(),
              QString::fromUtf8("Пробное сообщение на %1 принято сервером.").arg(QString::fromStdString(address)));
    expectTablesUntouched();
    EXPECT_TRUE(control<QPushButton>("BtnTestMessage")->isEnabled());
}

TEST_F(TestMessage, ARefusedRecipientIsToldWithTheServersReply) {
    prepare({"--refuse-rcpt", "*"});
    dialogs.expect(Kind::Error);
    sendTest(QStringLiteral("1234567"));
    waitForRun();
    EXPECT_TRUE(peer->messages().empty());
    const QString told = onlyDialogText();
    EXPECT_TRUE(told.startsWith(
        QString::fromUtf8("Пробное сообщение на %1 не отправлено.\n").arg(QString::fromStdString(address))))
        << told.toStdString();
    EXPECT_TRUE(told.contains("Recipient <" + QString::fromStdString(address) + "> unknown")) << told.toStdString();
    expectTablesUntouched();
}

TEST_F(TestMessage, AnUnreachableServerIsToldInWords) {
    prepare({});
    peer->stop();
    dialogs.expect(Kind::Error);
    sendTest(QStringLiteral("1234567"));
    waitForRun();
    const QString told = onlyDialogText();
    EXPECT_TRUE(told.startsWith(
        QString::fromUtf8("Пробное сообщение на %1 не отправлено.\n").arg(QString::fromStdString(address))))
        << told.toStdString();
    // section('\n', 1) is what follows the first line; the wording of the reason is left open, but
    // it must be longer than ten characters.
    EXPECT_GT(told.section('\n', 1).size(), 10) << told.toStdString();
    expectTablesUntouched();
}

// Nothing is sent for a number the outbox could not hold, or without a recipient.
TEST_F(TestMessage, ARecipientThatCannotBeAddressedIsRefusedBeforeConnecting) {
    prepare({});
    for (const QString& number : {QString(), QStringLiteral("9999999999")}) {
        dialogs.expect(Kind::Error);
        sendTest(number);
        // No waitForRun here: the refusal is complete when the click returns.
        EXPECT_FALSE(w->isSending());
    }
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_TRUE(dialogs.calls()[1].text.contains("9999999999"));
    EXPECT_EQ(peer->connections(), 0);
    expectTablesUntouched();
}

} // namespace
