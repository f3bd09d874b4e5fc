// A run in the background: the window stays live, what would disturb the run is disabled,
// a run can be cancelled or ended by closing, and a second run in the folder sends nothing.
#include "gui/main/SendingFixture.h"

#include "sending/SendLock.h"
#include "tables/Dataset.h"
#include "text/Codepage.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

// Runs the outbox against a test server while the event loop goes on, and breaks into the run by
// button, by key, by closing the window or by a lock held elsewhere. The tests queue messages,
// start the run and wait for a status text before they interfere, so that the run is really under
// way. What counts afterwards is the sum: a message has either reached the server or is still in
// the outbox.
class DispatchRun : public SendingFixture {
protected:
    void queueFive() {
        for (int i = 1; i <= 5; ++i)
            queue(std::to_string(1000000 + i), "UMC   050", "message " + std::to_string(i));
    }
    // Looks through all the statuses gathered so far, so one that has already passed still counts.
    // Gives up after ten seconds and returns false.
    bool waitForStatus(const std::string& text) {
        return QTest::qWaitFor([&] { return std::find(statuses.begin(), statuses.end(), text) != statuses.end(); },
                               10000);
    }
    // Opens the table by itself instead of asking the program, so it can be used once the window
    // has closed. The name is relative, and the current directory must therefore be the program's
    // folder.
    static int outboxOnDisk() {
        tables::Dataset out("mesoff.DBF");
        out.open();
        return out.visibleCount();
    }
};

class DispatchCancel : public DispatchRun, public ::testing::WithParamInterface<bool> {};

// The cancel comes while the first message is being sent. That message is finished and counted as
// sent, and the other four stay in the outbox.
TEST_P(DispatchCancel, TheWindowStaysLiveAndACancelKeepsWhatWasNotSent) {
    const bool byEscape = GetParam();
    startWith({"--slow-data-end", "0.3"});
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    queueFive();
    int ticks = 0;
    QTimer timer;
    // Adds one for a tick that falls within the run and nothing for the others, so ticks before or
    // after it cannot make the test pass.
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += w->isSending(); });
    timer.start(10);

    control<QToolButton>("BtnSentAll")->click();
    ASSERT_TRUE(w->isSending());
    EXPECT_FALSE(control<QToolButton>("BtnSentAll")->isEnabled());
    EXPECT_FALSE(control<QWidget>("TabSheet5")->isEnabled());
    // isHidden() tells whether the button itself was hidden, whatever the state of the page it
    // stands on.
    EXPECT_FALSE(control<QPushButton>("BtnCancel")->isHidden());
    ASSERT_TRUE(waitForStatus("Начало отправки"));
    if (byEscape)
        QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
    else
        control<QPushButton>("BtnCancel")->click();
    waitForRun();

    // The statuses and the cancel came through the event loop while the run went on; the timer ticks too. How
    // often it ticks depends on the machine's load, so once is enough.
    EXPECT_GT(ticks, 0) << "the event loop stood still during the run";
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 4);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Отправка остановлена. Отправлено сообщений: 1, не отправлено: 4"));
    EXPECT_EQ(control<QLabel>("CaptMes")->text(), QString::fromUtf8("Неотправленные сообщения (4 шт.)"));
    EXPECT_TRUE(control<QToolButton>("BtnSentAll")->isEnabled());
    EXPECT_TRUE(control<QWidget>("TabSheet5")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("BtnCancel")->isHidden());
    EXPECT_TRUE(dialogs.calls().empty());
}

// The names replace the plain index in the test's name, so a failure shows which way of cancelling
// broke.
INSTANTIATE_TEST_SUITE_P(ByButtonOrKey, DispatchCancel, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Escape" : "CancelButton"); });

TEST_F(DispatchRun, ClosingTheWindowStopsTheRunFirst) {
    startWith({"--slow-data-end", "0.3"});
    queueFive();
    control<QToolButton>("BtnSentAll")->click();
    ASSERT_TRUE(waitForStatus("Начало отправки"));
    QElapsedTimer timer;
    timer.start();
    w->close();
    EXPECT_LT(timer.elapsed(), 3000);
    // The message under way may still be finished and one more may slip through. With at most two
    // of the five gone, at least three must be on disk.
    EXPECT_LE(peer->messages().size(), 2u);
    EXPECT_GE(outboxOnDisk(), 3);
}

TEST_F(DispatchRun, ASecondSenderInTheFolderIsToldAndNothingGoes) {
    startWith();
    queueFive();
    // Holds the lock until the end of the test. The lock goes by the path of the outbox table, so
    // it stands for another sender in the same folder.
    sending::SendLock other; // another copy of the program, sending from this folder
    ASSERT_EQ(other.tryTake(folder.path() / "mesoff.DBF"), sending::SendLock::Result::Taken);
    dialogs.expect(Kind::Message);
    sendAll();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Another copy of Quillpost is sending from this folder");
    EXPECT_EQ(w->panel(0), "Another copy of Quillpost is sending from this folder");
    // The lock is tried before the server is called, so the run ends without a connection.
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 5);
}

// The refused address is the operator's code followed by the number of the second message. The
// refusal does not end the run: the third message still goes, and the box opens once, at the end,
// with the message's place in the run and the server's own reply.
TEST_F(DispatchRun, ARefusedMessageIsListedOnceAndTheOthersGo) {
    startWith({"--refuse-rcpt", "0501000002@sms.umc.test"});
    queue("1000001", "UMC   050", "first");
    queue("1000002", "UMC   050", "refused");
    queue("1000003", "UMC   050", "third");
    dialogs.expect(Kind::Error);
    sendAll();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, QString::fromUtf8("Не отправлено сообщений: 1. Они остались в \"Исходящих\":\n"
                                                         "2. Номер 1000002, оператор \"UMC   050\": "
                                                         "550 5.1.1 Recipient <0501000002@sms.umc.test> unknown"));
    EXPECT_EQ(peer->messages().size(), 2u);
    EXPECT_EQ(w->panel(0), codepage::utf8ToCp1251("Отправлено сообщений: 2, не отправлено: 1 (см. список)"));
    EXPECT_EQ(control<QLabel>("CaptMes")->text(), QString::fromUtf8("Неотправленные сообщения (1 шт.)"));
}

} // namespace
