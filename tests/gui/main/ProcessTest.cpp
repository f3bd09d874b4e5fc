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
    testutil::TempDir folder;
};

TEST_P(ProgramProcess, ASignalClosesTheMainWindowGracefully) {
    for (const tables::TableSchema* schema : tables::allSchemas())
        tables::createTable(folder.path(), *schema);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((folder.path() / "data").string()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    process.start(QStringLiteral(QP_PROGRAM), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    QThread::msleep(1500); // let it reach its event loop
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Closed the graceful way: the settings were written at exit.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "config" / "Quillpost" / "user.reg"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramProcess, ::testing::Values(SIGTERM, SIGINT));

} // namespace
