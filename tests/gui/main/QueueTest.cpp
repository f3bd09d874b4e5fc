// Queueing the composed message, and the composer's keys that queue and send.
#include "gui/main/SendingFixture.h"

#include "gui/sending/ArchiveWindow.h"
#include "gui/settings/LanguageApply.h"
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

// Every test here begins with the program already running, so operators or settings that must
// exist at start-up need a SetUp of their own, as in QueueAddress.
class Queue : public SendingFixture {
protected:
    void SetUp() override { startWith(); }

    // Fills the composer as the user does, the recipient first.
    void compose(const QString& text) {
        control<QLineEdit>("Nomber")->setText(QStringLiteral("1234567"));
        w->SelectOperatorByKey("UMC   050");
        control<QPlainTextEdit>("BodyMessage")->setPlainText(text);
    }
    std::string storedMessage() {
        // Moves the cursor of the program's own outbox table to its last record, so it returns the
        // message queued latest. The text comes back as stored, in code page 1251, so Cyrillic has
        // to be converted before it is compared.
        tables::Dataset& out = context.workspace->DSOut;
        out.last();
        return out.fieldText("MESSAGE");
    }
};

TEST_F(Queue, LinesAreJoinedAndTheTextIsStoredAsTyped) {
    compose(QStringLiteral("a\nb\nc"));
    control<QToolButton>("BtnOut")->click();
    // A line break disappears without leaving a blank, unlike the tab further down, which becomes
    // one.
    EXPECT_EQ(storedMessage(), "abc");
    compose(QStringLiteral("pasted\ttab"));
    control<QToolButton>("BtnOut")->click();
    EXPECT_EQ(storedMessage(), "pasted tab"); // a tab goes as a blank
    compose(QString::fromUtf8("Щука"));
    // Checked, this keeps the Cyrillic letters. Unchecked, the text would be transliterated into
    // Latin ones and the comparison below would fail.
    control<QCheckBox>("cbrus")->setChecked(true);
    control<QToolButton>("BtnOut")->click();
    EXPECT_EQ(storedMessage(), codepage::utf8ToCp1251("Щука"));

    EXPECT_TRUE(control<QPlainTextEdit>("BodyMessage")->toPlainText().isEmpty());
    EXPECT_FALSE(control<QToolButton>("BtnSent")->isEnabled());
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Помещено в \"Исходящие\""));
    EXPECT_EQ(control<QLineEdit>("Nomber")->text(), "1234567"); // the recipient stays
    EXPECT_TRUE(peer->messages().empty());
}

TEST_F(Queue, ANumberBeyondThirtyTwoBitsIsReportedAndNothingIsStored) {
    compose(QStringLiteral("keep me"));
    // Ten digits, as many as the limit itself has, but a larger value than 2147483647: a check of
    // the length alone would let it through.
    control<QLineEdit>("Nomber")->setText(QStringLiteral("9999999999"));
    // Has to come before the click: a box that was not announced is reported as a test failure by
    // the fixture.
    dialogs.expect(Kind::Error);
    control<QToolButton>("BtnOut")->click();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Номер \"9999999999\" не принят: номер абонента — только "
                                                         "цифры, не больше 2147483647 (до 10 цифр)."));
    EXPECT_EQ(outboxCount(), 0);
    // The refused text stays in the composer, so the user can correct the number and queue it
    // without typing the message again.
    EXPECT_EQ(control<QPlainTextEdit>("BodyMessage")->toPlainText(), "keep me");
}

TEST_F(Queue, AMessageOfBlanksOnlyIsNotQueued) {
    compose(QStringLiteral("   \n  \t "));
    EXPECT_FALSE(control<QToolButton>("BtnOut")->isEnabled());
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, Qt::ShiftModifier);
    // Calling the handler directly goes past the disabled button and the key handling, so the
    // handler itself has to refuse a text of blanks.
    w->ToOutClick(control<QToolButton>("BtnOut")); // also when asked directly
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Queue, TheUnsentLabelCountsTheOutbox) {
    for (int i = 0; i < 4; ++i) {
        compose(QStringLiteral("message %1").arg(i));
        control<QToolButton>("BtnOut")->click();
    }
    // isHidden() looks at the label's own state, whereas isVisible() would also depend on whether
    // the windows around it are shown.
    EXPECT_FALSE(control<QLabel>("CaptMes")->isHidden());
    EXPECT_EQ(control<QLabel>("CaptMes")->text(), QString::fromUtf8("Неотправленные сообщения (4 шт.)"));
    sendAll();
    EXPECT_TRUE(control<QLabel>("CaptMes")->isHidden());
    EXPECT_EQ(peer->messages().size(), 4u);
}

// A language with a word of its own for one says "1 pc." and "2 pcs.".
TEST_F(Queue, TheUnsentCountTakesTheWordForOne) {
    ASSERT_TRUE(
        languages::applyLanguageFile(context, QStringLiteral(QP_SOURCE_DIR "/Languages/English.lng")).isEmpty());
    compose(QStringLiteral("first"));
    control<QToolButton>("BtnOut")->click();
    EXPECT_EQ(control<QLabel>("CaptMes")->text(), "Unsent messages (1 pc.)");
    compose(QStringLiteral("second"));
    control<QToolButton>("BtnOut")->click();
    EXPECT_EQ(control<QLabel>("CaptMes")->text(), "Unsent messages (2 pcs.)");
}

TEST_F(Queue, ATypedMessageArrivesByteExact) {
    control<ui::PageControl>("PageControl1")->setCurrentPage(control<QWidget>("TabSheet1"));
    // The number loses its leading zero and becomes 671234, then the operator's code 067 goes in
    // front, which gives the 067671234 expected below.
    control<QLineEdit>("Nomber")->setText(QStringLiteral("0671234"));
    w->SelectOperatorByKey("Kyivstar   067");
    control<QCheckBox>("cbrus")->setChecked(true);
    control<QPlainTextEdit>("BodyMessage")->setPlainText(QString::fromUtf8(".Привет, мир"));
    control<QPushButton>("BtnSentDbl")->click();
    // Sending goes on after the click returns, so the peer and the outbox can only be checked once
    // the run has ended.
    waitForRun();
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string expectedBody = codepage::utf8ToCp1251(".Привет, мир");
    // The text starts with a dot on purpose: SMTP doubles a dot at the start of a line and the
    // receiver takes one away again, so the body must end up with exactly one.
    EXPECT_EQ(body(messages[0].data), expectedBody);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"067671234@sms.ks.test"});
    EXPECT_EQ(header(messages[0].data, "From"), sender);
    EXPECT_EQ(header(messages[0].data, "To"), "067671234@sms.ks.test");
    EXPECT_EQ(header(messages[0].data, "Subject"), "");
    // An empty result above could also come from a header that is present but blank; this makes
    // sure the line is not sent at all.
    EXPECT_EQ(messages[0].data.find("Subject:"), std::string::npos);
    EXPECT_NE(peer->received().find("\r\n..\xCF\xF0\xE8"), std::string::npos); // the leading dot doubled on the wire
    EXPECT_EQ(outboxCount(), 0);
}

// An operator without a code beside the two with one.
class QueueAddress : public Queue {
protected:
    // Replaces the inherited SetUp instead of calling it, because that would start the program
    // before the extra operator is in the table.
    void SetUp() override {
        addOperator("Bare", "", "@sms.bare.test");
        startWith();
    }
    QString preview() { return control<QLabel>("RecipientPreview")->text(); }
};

// The number field drops a leading zero and the operator's code goes before the number: the line
// under the recipient shows where the mail really goes, and says why it is not what was typed.
TEST_F(QueueAddress, ThePreviewShowsTheAddressTheMailGoesTo) {
    // Both cases type 0501234567, which is kept as 501234567. Bare has no code, so the address
    // begins with that number; UMC puts its 050 in front and gets 050501234567, with the code's
    // digits in it twice.
    struct Case {
        const char* operatorKey;
        const char* address;
        const char* warning;
    };
    const Case cases[] = {
        {"Bare", "501234567@sms.bare.test", "Начальный 0 не сохраняется"},
        {"UMC   050", "050501234567@sms.umc.test", "Номер начинается с кода оператора 050"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operatorKey);
        control<QLineEdit>("Nomber")->setText(QStringLiteral("0501234567"));
        w->SelectOperatorByKey(c.operatorKey);
        EXPECT_TRUE(preview().contains(QString::fromUtf8(c.address))) << preview().toStdString();
        EXPECT_TRUE(preview().contains(QString::fromUtf8(c.warning))) << preview().toStdString();
        EXPECT_EQ(control<QLineEdit>("Nomber")->toolTip(), QString::fromUtf8("0501234567 → ") + c.address);
        control<QPlainTextEdit>("BodyMessage")->setPlainText(QStringLiteral("where to"));
        // Each round queues one message, in the order of the cases, so the index at the end pairs
        // every delivered mail with the address previewed for it.
        control<QToolButton>("BtnOut")->click();
    }
    // UMC is still selected from the last round, but this number does not begin with its code 050,
    // so the warning has to go away again.
    control<QLineEdit>("Nomber")->setText(QStringLiteral("1234567"));
    EXPECT_FALSE(preview().contains(QString::fromUtf8("Номер начинается"))) << preview().toStdString();
    // Too large to be stored: the preview names the limit, as the error box does when such a
    // number is queued.
    control<QLineEdit>("Nomber")->setText(QStringLiteral("9999999999"));
    EXPECT_TRUE(preview().contains(QStringLiteral("2147483647"))) << preview().toStdString();

    sendAll();
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 2u);
    // Compares the recipients the mail server was really given, so the preview cannot drift away
    // from what is sent.
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].recipients, std::vector<std::string>{cases[i].address});
}

// The archive sorts by the stored time: it is 24-hour whatever the desktop's language.
TEST_F(Queue, TheStoredTimeIsTwentyFourHourOnAnEnglishDesktop) {
    // The default locale belongs to the whole process. It is put back before the checks, so that
    // later tests do not run with the English one.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // An hour past noon is needed to tell the formats apart: in 12-hour form 22:12:03 would begin
    // with 10.
    clock.set(QDate(2026, 12, 22), QTime(22, 12, 3));
    compose(QStringLiteral("late"));
    control<QToolButton>("BtnOut")->click();
    QLocale::setDefault(before);
    tables::Dataset& out = context.workspace->DSOut;
    out.last();
    EXPECT_EQ(out.fieldText("TIME"), "22:12:03");
}

TEST_F(Queue, ShiftF2QueuesOnlyWhileTheButtonsAreEnabled) {
    // Nothing is typed yet, so the buttons are disabled and the key must do nothing.
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(outboxCount(), 0);
    compose(QStringLiteral("hello"));
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_TRUE(peer->messages().empty());
}

TEST_F(Queue, AltF2AlwaysSends) {
    // With an empty composer and an empty outbox the key still starts a send, which shows in the
    // panel's answer that there are no messages.
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, Qt::AltModifier);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Нет сообщений"));
    compose(QStringLiteral("queued"));
    control<QToolButton>("BtnOut")->click();
    // Queueing has just emptied the composer and so disabled the buttons, yet this key sends what
    // waits in the outbox; Shift+F2 would do nothing here.
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, Qt::AltModifier);
    waitForRun();
    EXPECT_EQ(peer->messages().size(), 1u);
}

TEST_F(Queue, F2AndCtrlF2QueueAndSend) {
    for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ControlModifier}) {
        compose(QStringLiteral("key"));
        QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2, modifier);
        // Waits inside the loop, so the first run is over before the next message is composed and
        // sent.
        waitForRun();
    }
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_F2); // buttons disabled now: nothing
    EXPECT_EQ(peer->messages().size(), 2u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Queue, CtrlEnterQueuesSendsAndLeavesTheFieldEmpty) {
    compose(QStringLiteral("by keyboard"));
    QTest::keyClick(control<QPlainTextEdit>("BodyMessage"), Qt::Key_Return, Qt::ControlModifier);
    waitForRun();
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_TRUE(control<QPlainTextEdit>("BodyMessage")->toPlainText().isEmpty());
    EXPECT_FALSE(control<QToolButton>("BtnSent")->isEnabled());
}

} // namespace

namespace {

TEST_F(Queue, SendingToManyWithoutChosenNamesQueuesNothingAndEmptiesTheMessage) {
    compose(QStringLiteral("to many"));
    // From here the recipients are the chosen names, and the number filled in by compose() no
    // longer counts. With no name chosen nothing is stored and no box appears, while the text is
    // cleared and the panel shows the same notice as after a normal queueing.
    control<QToolButton>("btnmulti")->click();
    control<QToolButton>("BtnOut")->click();
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_TRUE(control<QPlainTextEdit>("BodyMessage")->toPlainText().isEmpty());
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Помещено в \"Исходящие\""));
}

} // namespace
