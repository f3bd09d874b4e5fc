// The settings file at start-up and exit: every value back as it was, and a file found damaged, or holding
// values that cannot be read, told once.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "settings/Settings.h"
#include "text/Codepage.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

std::string cp(const char* utf8) {
    return codepage::utf8ToCp1251(utf8);
}

// A file's text as UTF-16LE after a byte-order mark, unit by unit, well formed or not.
std::string utf16File(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

class SettingsNotice : public ProgramFixture {
protected:
    // Runs the event loop until the dialogs have seen `calls` calls and a moment more (5 s at most), then closes
    // the window.
    void runUntil(std::size_t calls) {
        QTimer closer;
        int after = 0, ticks = 0;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if ((dialogs.calls().size() >= calls && ++after > 5) || ++ticks > 500)
                context.form1->close();
        });
        closer.start(10);
        program->run();
    }
};

TEST_F(SettingsNotice, ADamagedFileIsToldOnceAfterTheWindowIsShownAndNotAgain) {
    std::filesystem::create_directories(settingsFile().parent_path());
    testutil::writeFile(settingsFile(), "not a settings file");
    ASSERT_TRUE(start());
    EXPECT_TRUE(dialogs.calls().empty()) << "nothing is shown before the window";
    dialogs.expect(Kind::Message);
    runUntil(1);
    const QString kept = QString::fromStdString(settingsFile().string() + ".damaged");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text,
              QString::fromUtf8("Файл настроек \"%1\" повреждён. Он сохранён как \"%2\"; используются настройки по "
                                "умолчанию.")
                  .arg(QString::fromStdString(settingsFile().string()), kept));
    EXPECT_EQ(testutil::readFile(kept.toStdString()), "not a settings file");
    stop();

    // The defaults were saved at exit: the next start has nothing to tell.
    dialogs.clear();
    ASSERT_TRUE(start());
    runUntil(0);
    EXPECT_TRUE(dialogs.calls().empty());
}

// Cyrillic values, both passwords, several senders and a draft over several lines go into the windows at
// start and back into the file at exit unchanged; the file is what regedit writes and reads.
TEST_F(SettingsNotice, EveryValueComesBackFromTheWindowsAsItWas) {
    settings::Settings s;
    s.host = "smtp.mail.test";
    s.port = 587;
    s.security = 2;
    s.mails = {"me@mail.test", cp("петя@пример.рф"), "x@y.zz"};
    s.mailSelect = 1;
    s.auth = true;
    s.aLogin = cp("Пётр");
    s.aPassword = cp("пароль \"1\" \\ 2");
    s.enterLogin = true;
    s.login = "dial";
    s.password = cp("секрет");
    s.block = false;
    s.rus = true;
    s.saveSent = false;
    s.keyboardLayout = keyboard.active;
    s.draft = cp("Привет!\nВстреча в семь.\n\nДо встречи");
    s.draftNomber = "1234567";
    s.draftName = cp("Иван Петров");
    settings::saveSettings(*registry, s, *protector);
    ASSERT_TRUE(start());
    EXPECT_EQ(control<QLineEdit>("HelpName")->text(), QString::fromUtf8("Иван Петров"));
    stop();
    settings::UserRegistry again(settingsFile());
    again.load();
    EXPECT_EQ(settings::loadSettings(again, {}, {"(Default)"}, *protector).settings, s);

    const std::string text = testutil::readSettingsText(settingsFile());
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\r\n")) << text;
    EXPECT_NE(text.find("\"Mail1\"=\"петя@пример.рф\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"DraftName\"=\"Иван Петров\"\r\n"), std::string::npos) << text;
    for (const char* secret : {"пароль", "секрет"})
        EXPECT_EQ(text.find(secret), std::string::npos) << "a password in the clear";
}

// A string regedit exported with a lone surrogate: the rest of the file loads, the user is told once, and a
// value the program does not write is written back with its data as it was.
TEST_F(SettingsNotice, ValuesThatCannotBeDecodedAreToldOnceAndKept) {
    std::filesystem::create_directories(settingsFile().parent_path());
    const std::u16string bad(1, char16_t(0xD800));
    testutil::writeFile(settingsFile(),
                        utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                  u"[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n\"Host\"=\"smtp" +
                                  bad +
                                  u"\"\r\n\"Port\"=dword:0000024b\r\n\r\n"
                                  u"[HKEY_CURRENT_USER\\Software\\Mail\\00000001]\r\n\"Account Name\"=\"A" +
                                  bad + u"\"\r\n"));
    ASSERT_TRUE(start());
    EXPECT_TRUE(dialogs.calls().empty()) << "nothing is shown before the window";
    dialogs.expect(Kind::Message);
    runUntil(1);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text,
              QString::fromUtf8("В файле настроек \"%1\" есть значения, которые не удалось прочитать: "
                                "[HKEY_CURRENT_USER\\Software\\Quillpost] \"Host\", "
                                "[HKEY_CURRENT_USER\\Software\\Mail\\00000001] \"Account Name\". Они оставлены в "
                                "файле как были. Вместо них используются значения по умолчанию.")
                  .arg(QString::fromStdString(settingsFile().string())));
    EXPECT_EQ(control<QSpinBox>("EPort")->value(), 587);
    EXPECT_EQ(control<QLineEdit>("EHost")->text(), "");
    stop();
    const std::string text = testutil::readSettingsText(settingsFile());
    EXPECT_NE(text.find("\"Account Name\"=hex(1):41,00,00,d8,00,00\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Port\"=dword:0000024b\r\n"), std::string::npos) << text;
}

} // namespace
