// The real program as a process: the session ending it with SIGTERM or SIGINT closes it
// the same graceful way as its system menu does.
#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class ProgramProcess : public ::testing::TestWithParam<int> {
protected:
    // The program offscreen in the folder, with its settings and key inside the folder too.
    void start(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((folder.path() / "data").string()));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        process.start(QStringLiteral(QP_PROGRAM), {});
    }

    testutil::TempDir folder;
};

TEST_P(ProgramProcess, ASignalClosesTheMainWindowGracefully) {
    for (const tables::TableSchema* schema : tables::allSchemas())
        tables::createTable(folder.path(), *schema);
    // A message typed in an earlier run and not queued: back in the window, and kept again at the signal.
    const auto settingsFile = folder.path() / "config" / "Quillpost" / "user.reg";
    std::filesystem::create_directories(settingsFile.parent_path());
    testutil::writeFile(settingsFile, "Windows Registry Editor Version 5.00\r\n\r\n"
                                      "[HKEY_CURRENT_USER\\Software\\Quillpost]\r\n"
                                      "\"Draft\"=\"see you at seven\"\r\n\"DraftNomber\"=\"1234567\"\r\n");
    QProcess process;
    start(process);
    ASSERT_TRUE(process.waitForStarted(10000));
    QThread::msleep(1500); // let it reach its event loop
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Closed the graceful way: the settings were written at exit.
    const std::string stored = testutil::readFile(settingsFile);
    EXPECT_NE(stored.find("\"Draft\"=\"see you at seven\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"DraftNomber\"=\"1234567\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"MaxLat\"="), std::string::npos) << "written at exit";
}

// A folder without its tables: start-up reports each missing file in a box that waits for an
// answer. The signal ends the program there too, instead of leaving it waiting.
TEST_P(ProgramProcess, ASignalEndsTheProgramWhileAStartUpBoxWaits) {
    QProcess process;
    start(process);
    ASSERT_TRUE(process.waitForStarted(10000));
    QThread::msleep(1500); // the first box is up by now
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(10000)) << "still waiting in a start-up box";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0) << "start-up did not complete";
    // A start from a terminal reads what the box says.
    const QString told = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(told.contains(QStringLiteral("Operator.DBF, Categ.DBF, Phone.DBF, MesOff.DBF, Sent.DBF, MesOff.DBT, "
                                             "Sent.DBT\n")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("quillpost-init"))) << told.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramProcess, ::testing::Values(SIGTERM, SIGINT));

} // namespace
