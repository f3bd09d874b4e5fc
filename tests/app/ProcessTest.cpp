// The real program as a process: the session ending it with SIGTERM or SIGINT closes it the same graceful way
// as its system menu does, also while a box shown before the user did anything waits for an answer.
#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

void createTables(const fs::path& folder) {
    for (const tables::TableSchema* schema : tables::allSchemas())
        tables::createTable(folder, *schema);
}

fs::path settingsFile(const fs::path& folder) {
    return folder / "config" / "Quillpost" / "user.reg";
}

void writeSettings(const fs::path& folder, const std::string& bytes) {
    fs::create_directories(settingsFile(folder).parent_path());
    testutil::writeFile(settingsFile(folder), bytes);
}

// What the program is left waiting in when the signal comes, and how it ends: with 0 and its settings written at
// exit once the windows exist, otherwise as the start-up ends after the box.
struct Waiting {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool windowsExist;
};

void PrintTo(const Waiting& w, std::ostream* os) {
    *os << w.what;
}

const Waiting kWaiting[] = {
    {"the main window",
     [](const fs::path& folder) {
         createTables(folder);
         // A message typed in an earlier run and not queued: back in the window, and kept again at the signal.
         writeSettings(folder, "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n"
                               "\"Draft\"=\"see you at seven\"\r\n\"DraftNomber\"=\"1234567\"\r\n");
     },
     true},
    {"the damaged settings notice",
     [](const fs::path& folder) {
         createTables(folder);
         writeSettings(folder, "not a settings file");
     },
     true},
    {"the notice of settings values that cannot be read",
     [](const fs::path& folder) {
         createTables(folder);
         // "Host"="x" with a lone surrogate after the x, in UTF-16LE.
         std::string file = "\xFF\xFE";
         for (char c : std::string("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]"
                                   "\r\n\"Host\"=\"x")) {
             file += c;
             file += '\0';
         }
         file += std::string("\x00\xD8\"\0\r\0\n\0", 8);
         writeSettings(folder, file);
     },
     true},
    {"the box of a language file that cannot be read",
     [](const fs::path& folder) {
         createTables(folder);
         // A copy of the program with a language folder of its own, where the stored language is a folder.
         fs::create_directories(folder / "bin" / "Languages" / "Broken.lng");
         fs::copy_file(QP_PROGRAM, folder / "bin" / "quillpost");
         writeSettings(folder,
                       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n"
                       "\"LanguageInterface\"=\"Broken\"\r\n");
     },
     true},
    {"the box of a missing table", [](const fs::path&) {}, false},
    {"the box of a damaged operator table",
     [](const fs::path& folder) {
         createTables(folder);
         testutil::writeFile(folder / "operator.DBF", "not a table");
     },
     false},
    {"the box of a damaged phone book",
     [](const fs::path& folder) {
         createTables(folder);
         testutil::writeFile(folder / "phone.dbf", "not a table");
     },
     false},
};

class ProgramProcess : public ::testing::TestWithParam<std::tuple<Waiting, int>> {
protected:
    // The program offscreen in the folder, with its settings and key inside the folder too.
    void start(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((folder.path() / "data").string()));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        const fs::path copy = folder.path() / "bin" / "quillpost";
        process.start(QString::fromStdString(fs::exists(copy) ? copy.string() : std::string(QP_PROGRAM)), {});
    }

    testutil::TempDir folder;
};

TEST_P(ProgramProcess, ASignalEndsTheProgramAsItsCloseBoxWould) {
    const auto& [waiting, signal] = GetParam();
    waiting.prepare(folder.path());
    QProcess process;
    start(process);
    ASSERT_TRUE(process.waitForStarted(10000));
    QThread::msleep(1500); // the window, or the box, is up by now
    ASSERT_EQ(process.state(), QProcess::Running)
        << "it did not wait: " << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), signal);
    ASSERT_TRUE(process.waitForFinished(10000)) << "still waiting after the signal";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    if (!waiting.windowsExist) {
        EXPECT_NE(process.exitCode(), 0) << "start-up did not complete";
        if (std::string(waiting.what) == "the box of a missing table") {
            // A start from a terminal reads what the box says: every missing file, and how to create them.
            const QString told = QString::fromLocal8Bit(process.readAllStandardError());
            EXPECT_TRUE(told.contains(
                QStringLiteral("Operator.DBF, Categ.DBF, Phone.DBF, MesOff.DBF, Sent.DBF, MesOff.DBT, Sent.DBT\n")))
                << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("quillpost-init"))) << told.toStdString();
        }
        return;
    }
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Closed the graceful way: the settings were written at exit.
    const std::string stored = testutil::readSettingsText(settingsFile(folder.path()));
    EXPECT_NE(stored.find("\"MaxLat\"="), std::string::npos) << "written at exit: " << stored;
    if (std::string(waiting.what) == "the main window") {
        EXPECT_NE(stored.find("\"Draft\"=\"see you at seven\""), std::string::npos) << stored;
        EXPECT_NE(stored.find("\"DraftNomber\"=\"1234567\""), std::string::npos) << stored;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramProcess,
                         ::testing::Combine(::testing::ValuesIn(kWaiting), ::testing::Values(SIGTERM, SIGINT)),
                         [](const auto& info) {
                             std::string name;
                             for (char c : std::string(std::get<0>(info.param).what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + (std::get<1>(info.param) == SIGTERM ? "_SIGTERM" : "_SIGINT");
                         });

} // namespace
