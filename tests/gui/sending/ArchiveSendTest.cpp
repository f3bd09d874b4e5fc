// Sending from the archive window through a real SMTP server on 127.0.0.1.
#include "gui/main/SendingFixture.h"

#include "gui/sending/outbox.h"
#include "ui/DataBinding.h"

#include <QTest>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using Mails = std::vector<std::pair<std::string, std::string>>;

class ArchiveSend : public SendingFixture {
protected:
    template <typename T> T* control(const char* name) const {
        T* found = context.form6->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void openArchive() {
        context.form1->findChild<QToolButton*>(QStringLiteral("btnmessage"))->click();
        context.form6->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(context.form6));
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
    auto* memo = control<ui::DataMemo>("DBMemo1");
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, " noon");

    control<QToolButton>("sent_mes")->click();
    EXPECT_FALSE(context.form6->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([this] { return outboxCount() == 0; }, 10000));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"see you at noon", "untouched"}));
    context.form6->DSSent.first();
    EXPECT_EQ(context.form6->DSSent.fieldText("MESSAGE"), "see you at noon");
}

// The main window's send button, with the archive still open on the edited message.
TEST_F(ArchiveSend, AnEditStillInTheMemoIsWrittenBeforeTheMainWindowSends) {
    startWith();
    queue("5551234", "UMC   050", "draft");
    openArchive();
    auto* memo = control<ui::DataMemo>("DBMemo1");
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, " final");
    ASSERT_TRUE(context.form6->DSOut.isEditing());

    w->findChild<QToolButton*>(QStringLiteral("BtnSentAll"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return outboxCount() == 0; }, 10000));
    EXPECT_EQ(bodies(), std::vector<std::string>{"draft final"});
}

TEST_F(ArchiveSend, ARefusedMessageRemovedHereLetsTheOthersGo) {
    startWith({"--refuse-rcpt", "0501111111@sms.umc.test"});
    queue("1111111", "UMC   050", "refused for good");
    queue("2222222", "UMC   050", "second");
    queue("3333333", "UMC   050", "third");
    dialogs.expect(Kind::Error);
    w->findChild<QToolButton*>(QStringLiteral("BtnSentAll"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs.allAnswered(); }, 10000));

    openArchive();
    EXPECT_EQ(context.form6->DSOut.fieldText("NOMB"), "1111111");
    dialogs.expect(Kind::YesNo, "yes");
    control<QToolButton>("del_mes")->click();
    control<QToolButton>("sent_mes")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return outboxCount() == 0; }, 10000));

    const Mails expected = {{"0502222222@sms.umc.test", ""}, {"0503333333@sms.umc.test", ""}};
    EXPECT_EQ(mails(), expected);
    EXPECT_EQ(sentCount(), 2);
}

} // namespace
