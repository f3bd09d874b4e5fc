// What the program keeps when it ends: the settings even without a password key, and a
// message typed but not queued.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

class Exit : public ProgramFixture {
protected:
    settings::LoadResult storedSettings() const {
        settings::UserRegistry stored;
        stored.load();
        return settings::loadSettings(stored, {}, {"(Default)"}, *protector);
    }
};

TEST_F(Exit, AKeyThatCannotBeMadeIsToldOnceAndEveryOtherSettingIsSaved) {
    ASSERT_TRUE(start());
    control<QLineEdit>("EHost")->setText(QStringLiteral("smtp.example.net"));
    control<QLineEdit>("APassword")->setText(QStringLiteral("secret"));
    // A file where the key's folder should be: the key can be neither read nor made.
    const std::filesystem::path keyFolder = home.path() / "data" / "Quillpost";
    std::filesystem::create_directories(keyFolder.parent_path());
    testutil::writeFile(keyFolder, "not a folder");

    dialogs.expect(Kind::Error);
    context.form1->close();
    stop();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const QString text = dialogs.calls()[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Пароли не сохранены"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString((keyFolder / "key").string()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Not a directory"))) << text.toStdString();
    EXPECT_EQ(storedSettings().settings.host, "smtp.example.net");
}

// The close box, the exit page and SIGTERM all end in closing the main window.
TEST_F(Exit, AMessageTypedButNotQueuedComesBackAtTheNextStartAndQueueingClearsIt) {
    addOperator("UMC", "050", "sms.umc.example");
    ASSERT_TRUE(start());
    control<QLineEdit>("Nomber")->setText(QStringLiteral("1234567"));
    context.form1->SelectOperatorByKey("UMC   050");
    control<QLineEdit>("HelpName")->setText(QString::fromUtf8("Оля"));
    control<QPlainTextEdit>("BodyMessage")->setPlainText(QString::fromUtf8("Буду в семь,\nне жди"));
    context.form1->close();
    stop();

    ASSERT_TRUE(start());
    EXPECT_EQ(control<QPlainTextEdit>("BodyMessage")->toPlainText(), QString::fromUtf8("Буду в семь,\nне жди"));
    EXPECT_EQ(control<QLineEdit>("Nomber")->text(), QStringLiteral("1234567"));
    EXPECT_EQ(control<QComboBox>("Operator")->currentText(), QStringLiteral("UMC   050"));
    EXPECT_EQ(control<QLineEdit>("HelpName")->text(), QString::fromUtf8("Оля"));
    context.form1->show();
    EXPECT_TRUE(control<QToolButton>("BtnOut")->isEnabled());
    control<QToolButton>("BtnOut")->click();
    // With a message in the outbox the user is asked first; No keeps the program open.
    dialogs.expect(Kind::YesNo, "no");
    context.form1->close();
    EXPECT_TRUE(context.form1->isVisible());
    EXPECT_EQ(dialogs.calls().back().text,
              QString::fromUtf8("В \"Исходящих\" неотправленных сообщений: 1. Они останутся там до следующей отправки. "
                                "Выйти из программы?"));
    dialogs.expect(Kind::YesNo, "yes");
    context.form1->close();
    EXPECT_FALSE(context.form1->isVisible());
    stop();

    ASSERT_TRUE(start());
    EXPECT_TRUE(control<QPlainTextEdit>("BodyMessage")->toPlainText().isEmpty());
    EXPECT_TRUE(control<QLineEdit>("Nomber")->text().isEmpty());
}

} // namespace
