// What the program keeps when it ends: the settings even without a password key, and a
// message typed but not queued.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "settings/Settings.h"

#include <QLineEdit>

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

} // namespace
