// Queueing the composed message, and the composer's keys that queue and send.
#include "gui/main/SendingFixture.h"

#include "gui/sending/outbox.h"
#include "text/Codepage.h"

#include "ui/PageControl.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

class Queue : public SendingFixture {
protected:
    void SetUp() override { startWith(); }

    // Fills the composer as the user does, the recipient first.
    void compose(const QString& text) {
        w->Nomber->setText(QStringLiteral("1234567"));
        w->SelectOperatorByKey("UMC   050");
        w->BodyMessage->setPlainText(text);
    }
    std::string storedMessage() {
        tables::Dataset& out = context.form6->DSOut;
        out.last();
        return out.fieldText("MESSAGE");
    }
};

TEST_F(Queue, LinesAreJoinedAndTheTextIsStoredAsTyped) {
    compose(QStringLiteral("a\nb\nc"));
    w->BtnOut->click();
    EXPECT_EQ(storedMessage(), "abc");
    compose(QString::fromUtf8("Щука"));
    w->cbrus->setChecked(true);
    w->BtnOut->click();
    EXPECT_EQ(storedMessage(), codepage::utf8ToCp1251("Щука"));

    EXPECT_TRUE(w->BodyMessage->toPlainText().isEmpty());
    EXPECT_FALSE(w->BtnSent->isEnabled());
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Помещено в \"Исходящие\""));
    EXPECT_EQ(w->Nomber->text(), "1234567"); // the recipient stays
    EXPECT_TRUE(peer->messages().empty());
}

TEST_F(Queue, ANumberBeyondThirtyTwoBitsIsReportedAndNothingIsStored) {
    compose(QStringLiteral("keep me"));
    w->Nomber->setText(QStringLiteral("9999999999"));
    dialogs.expect(Kind::Error);
    w->BtnOut->click();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "'9999999999' is not a valid integer value for field 'NOMB'");
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(w->BodyMessage->toPlainText(), "keep me");
}

TEST_F(Queue, TheUnsentLabelCountsTheOutbox) {
    for (int i = 0; i < 4; ++i) {
        compose(QStringLiteral("message %1").arg(i));
        w->BtnOut->click();
    }
    EXPECT_FALSE(w->CaptMes->isHidden());
    EXPECT_EQ(w->CaptMes->text(), QString::fromUtf8("Неотправленные сообщения (4 шт.)"));
    w->BtnSentAll->click();
    EXPECT_TRUE(w->CaptMes->isHidden());
    EXPECT_EQ(peer->messages().size(), 4u);
}

TEST_F(Queue, ATypedMessageArrivesByteExact) {
    w->pages()->setCurrentPage(w->TabSheet1);
    w->Nomber->setText(QStringLiteral("0671234"));
    w->SelectOperatorByKey("Kyivstar   067");
    w->cbrus->setChecked(true);
    w->BodyMessage->setPlainText(QString::fromUtf8(".Привет, мир"));
    w->BtnSentDbl->click();
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string expectedBody = codepage::utf8ToCp1251(".Привет, мир");
    EXPECT_EQ(body(messages[0].data), expectedBody);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"067671234@sms.ks.test"});
    EXPECT_EQ(header(messages[0].data, "From"), sender);
    EXPECT_EQ(header(messages[0].data, "To"), "067671234@sms.ks.test");
    EXPECT_EQ(header(messages[0].data, "Subject"), "");
    EXPECT_EQ(messages[0].data.find("Subject:"), std::string::npos);
    EXPECT_NE(peer->received().find("\r\n..\xCF\xF0\xE8"), std::string::npos); // the leading dot doubled on the wire
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Queue, ShiftF2QueuesOnlyWhileTheButtonsAreEnabled) {
    QTest::keyClick(w->BodyMessage, Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(outboxCount(), 0);
    compose(QStringLiteral("hello"));
    QTest::keyClick(w->BodyMessage, Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_TRUE(peer->messages().empty());
}

TEST_F(Queue, AltF2AlwaysSends) {
    QTest::keyClick(w->BodyMessage, Qt::Key_F2, Qt::AltModifier);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Нет сообщений"));
    compose(QStringLiteral("queued"));
    w->BtnOut->click();
    QTest::keyClick(w->BodyMessage, Qt::Key_F2, Qt::AltModifier);
    EXPECT_EQ(peer->messages().size(), 1u);
}

TEST_F(Queue, F2AndCtrlF2QueueAndSend) {
    for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ControlModifier}) {
        compose(QStringLiteral("key"));
        QTest::keyClick(w->BodyMessage, Qt::Key_F2, modifier);
    }
    QTest::keyClick(w->BodyMessage, Qt::Key_F2); // buttons disabled now: nothing
    EXPECT_EQ(peer->messages().size(), 2u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Queue, CtrlEnterQueuesSendsAndLeavesTheFieldEmpty) {
    compose(QStringLiteral("by keyboard"));
    QTest::keyClick(w->BodyMessage, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_TRUE(w->BodyMessage->toPlainText().isEmpty());
    EXPECT_FALSE(w->BtnSent->isEnabled());
}

} // namespace

namespace {

TEST_F(Queue, SendingToManyWithoutChosenNamesKeepsTheMessage) {
    compose(QStringLiteral("to many"));
    w->btnmulti->click();
    dialogs.expect(Kind::Message);
    w->BtnSent->click();
    EXPECT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_EQ(w->BodyMessage->toPlainText(), "to many");
}

} // namespace
