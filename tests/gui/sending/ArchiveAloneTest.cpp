// The archive window built with a workspace alone: what it hands back goes out as signals.
#include "gui/sending/ArchiveWindow.h"
#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "util/Controls.h"
#include "util/LoneWindow.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

tables::MessageRecord message(const char* name, const char* nomb, const char* text) {
    tables::MessageRecord r;
    r.date = tables::Date{2026, 12, 21};
    r.time = "10:00:00";
    r.name = name;
    r.nomb = nomb;
    r.oper = "UMC   050";
    r.message = text;
    r.from = "me@mail.test";
    return r;
}

class ArchiveAlone : public ::testing::Test {
protected:
    ArchiveAlone() {
        for (auto [table, record] : {std::pair{&env.data().DSOut, message("Ann", "1111111", "waiting")},
                                     std::pair{&env.data().DSSent, message("Bob", "2222222", "gone")}}) {
            table->open();
            table->insert();
            tables::writeMessage(*table, record);
            table->post();
        }
        window = std::make_unique<TForm6>(env.context);
    }
    void click(const char* button) { testutil::control<QToolButton>(window.get(), button)->click(); }

    testutil::LoneWindow env;
    std::unique_ptr<TForm6> window;
};

// A sent message hands back its recipient, then its text; the send button asks for the outbox to go.
TEST_F(ArchiveAlone, HandsBackTheMessageTakenAndTheSendRequest) {
    std::vector<std::string> handedBack; // in the order they come
    QObject::connect(window.get(), &TForm6::recipientTaken,
                     [&](const tables::MessageRecord& record) { handedBack.push_back("to " + record.name); });
    QObject::connect(window.get(), &TForm6::messageTaken,
                     [&](const std::string& text) { handedBack.push_back("text " + text); });
    QSignalSpy send(window.get(), &TForm6::sendRequested);
    window->ShowArchive();
    EXPECT_EQ(window->CurrentArchiveTable(), &env.data().DSOut) << "messages wait: the outbox first";
    click("sent_mes");
    EXPECT_EQ(send.count(), 1);
    EXPECT_FALSE(window->isVisible());

    window->ShowArchive();
    testutil::control<QComboBox>(window.get(), "mes")->setCurrentIndex(1);
    ASSERT_EQ(window->CurrentArchiveTable(), &env.data().DSSent);
    click("sel_mes");
    EXPECT_EQ(handedBack, (std::vector<std::string>{"to Bob", "text gone"}));
    EXPECT_FALSE(window->isVisible());
}

// Deleting from the workspace's outbox says that the unsent count may have changed.
TEST_F(ArchiveAlone, DeletingFromTheOutboxIsAnnounced) {
    QSignalSpy edited(window.get(), &TForm6::outboxEdited);
    window->ShowArchive();
    env.dialogs.expect(Kind::YesNo, "yes");
    click("del_mes");
    EXPECT_EQ(edited.count(), 1);
    EXPECT_TRUE(env.data().DSOut.isEmpty());
    EXPECT_EQ(env.data().DSSent.visibleCount(), 1);
    window->hide();
}

} // namespace
