// Sending from the archive window through a real SMTP server on 127.0.0.1.
#include "gui/main/SendingFixture.h"

#include "gui/sending/ArchiveWindow.h"
#include "ui/DataBinding.h"

#include <QComboBox>
#include <QTest>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Mails = std::vector<std::pair<std::string, std::string>>;

// Two windows are in play: control() looks in the main window, archiveControl() in the archive. A
// name looked up through the wrong one fails the expectation and returns null.
class ArchiveSend : public SendingFixture {
protected:
    template <typename T> T* archiveControl(const char* name) const {
        T* found = context.form6->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void openArchive() {
        control<QToolButton>("btnmessage")->click();
        context.form6->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(context.form6));
    }
    // Ctrl+End comes first so that the typed text is added after the stored one instead of at the
    // cursor's position.
    void typeAtEndOfMemo(const char* text) {
        auto* memo = archiveControl<ui::DataMemo>("DBMemo1");
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(memo, text);
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const testutil::PeerMessage& m : peer->messages())
            out.push_back(body(m.data));
        return out;
    }
};

TEST_F(ArchiveSend, AWaitingMessageEditedInTheMemoGoesAsEdited) {
    startWith();
    queue("5551234", "UMC   050", "see you at");
    queue("5559999", "UMC   050", "untouched");
    openArchive();
    typeAtEndOfMemo(" noon");

    // Nothing stores the edit explicitly before this click; the button itself has to write it
    // before the run reads the outbox. The second message checks that the rest of the queue goes
    // too, unaltered.
    archiveControl<QToolButton>("sent_mes")->click();
    EXPECT_FALSE(context.form6->isVisible());
    waitForRun();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"see you at noon", "untouched"}));
    EXPECT_EQ(outboxCount(), 0);
    // Messages are archived in the order they were sent, so the edited one, queued first, is the
    // first record.
    context.workspace->DSSent.first();
    EXPECT_EQ(context.workspace->DSSent.fieldText("MESSAGE"), "see you at noon");
}

// The main window's send button, with the archive still open on the edited message.
TEST_F(ArchiveSend, AnEditStillInTheMemoIsWrittenBeforeTheMainWindowSends) {
    startWith();
    queue("5551234", "UMC   050", "draft");
    openArchive();
    typeAtEndOfMemo(" final");
    // Without a pending edit here the test would prove nothing, since the outbox would already
    // hold the final text.
    ASSERT_TRUE(context.workspace->DSOut.isEditing());

    sendAll();
    EXPECT_EQ(bodies(), std::vector<std::string>{"draft final"});
    EXPECT_EQ(outboxCount(), 0);
}

// The run owns both tables: nothing in the archive changes them until it has ended.
TEST_F(ArchiveSend, WhileARunSendsTheArchiveChangesNothing) {
    // The server's delay keeps the run going while the checks below are made; the assertion after
    // the click confirms that it has not ended yet.
    startWith({"--slow-data-end", "0.3"});
    queue("5551234", "UMC   050", "first");
    queue("5559999", "UMC   050", "second");
    openArchive();
    control<QToolButton>("BtnSentAll")->click();
    ASSERT_TRUE(w->isSending());

    const char* changing[] = {"sent_mes", "del_mes", "DelAll_Mes"};
    for (const char* name : changing)
        EXPECT_FALSE(archiveControl<QToolButton>(name)->isEnabled()) << name;
    EXPECT_TRUE(archiveControl<ui::DataMemo>("DBMemo1")->isReadOnly());
    // No answer is prepared for a question, and both messages must still reach the server
    // afterwards, so the key may neither ask nor delete.
    QTest::keyClick(archiveControl<ui::DataGrid>("DBGrid1"), Qt::Key_Delete, Qt::ControlModifier); // no question
    EXPECT_TRUE(archiveControl<QToolButton>("btn_exit")->isEnabled());

    waitForRun();
    EXPECT_EQ(peer->messages().size(), 2u);
    for (const char* name : changing)
        EXPECT_TRUE(archiveControl<QToolButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(archiveControl<ui::DataMemo>("DBMemo1")->isReadOnly());
    EXPECT_EQ(archiveControl<ui::DataGrid>("DBGrid1")->model()->rowCount(), 0); // the window read the outbox again

    // In the sent view after the run, the buttons are those of that view.
    archiveControl<QComboBox>("mes")->setCurrentIndex(1);
    // The end of the run must not simply enable everything: sending stays disabled in the sent
    // view, whatever was restored for the outbox.
    EXPECT_FALSE(archiveControl<QToolButton>("sent_mes")->isEnabled());
    EXPECT_TRUE(archiveControl<QToolButton>("sel_mes")->isEnabled());
    EXPECT_EQ(archiveControl<ui::DataGrid>("DBGrid1")->model()->rowCount(), 2);
}

TEST_F(ArchiveSend, ARefusedMessageRemovedHereLetsTheOthersGo) {
    startWith({"--refuse-rcpt", "0501111111@sms.umc.test"});
    queue("1111111", "UMC   050", "refused for good");
    queue("2222222", "UMC   050", "second");
    queue("3333333", "UMC   050", "third");
    // The expected dialog has to be registered before the call that raises it.
    dialogs.expect(Kind::Error); // the list of what stayed
    sendAll();
    EXPECT_EQ(outboxCount(), 1);

    openArchive();
    // The refused message is the only one left, so the archive opens on it and the deletion below
    // needs no cursor move.
    EXPECT_EQ(context.workspace->DSOut.fieldText("NOMB"), "1111111");
    dialogs.expect(Kind::YesNo, "yes");
    archiveControl<QToolButton>("del_mes")->click();
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_TRUE(control<QLabel>("CaptMes")->isHidden());

    // The two accepted messages are listed in queue order and the comparison depends on that
    // order. A refusal at the head of the queue therefore must not stop or reorder the others.
    const Mails expected = {{"0502222222@sms.umc.test", ""}, {"0503333333@sms.umc.test", ""}};
    EXPECT_EQ(mails(), expected);
    EXPECT_EQ(sentCount(), 2);
}

} // namespace
