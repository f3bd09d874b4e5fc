// A settings file found damaged at start-up: set aside, the defaults in use, and the user told once.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"

#include <QTimer>
#include <filesystem>

namespace {

using Kind = ui::ScriptedDialogs::Kind;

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

} // namespace
