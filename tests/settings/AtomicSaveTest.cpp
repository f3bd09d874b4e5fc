// Saves of one file by several processes at once: each save's temporary file is its own until its
// rename, so every save succeeds and the file is always one save's whole text.
#include "settings/UserFiles.h"
#include "settings/UserRegistry.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(AtomicSave, SavesOfOneFileByManyProcessesAtOnceAllSucceedAndLeaveOneWholeText) {
    testutil::TempDir dir;
    const std::filesystem::path file = dir / "user.reg";
    const auto textOf = [](int who) { return std::string(20000, static_cast<char>('a' + who)); };
    std::vector<pid_t> children;
    for (int who = 0; who < 8; ++who) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int failed = 0;
            for (int n = 0; n < 25; ++n) {
                try {
                    settings::userfiles::writeFileAtomically(file, textOf(who), "settings file");
                } catch (const settings::RegistryError&) {
                    ++failed;
                }
            }
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed";
    }
    const std::string text = testutil::readFile(file);
    ASSERT_EQ(text.size(), 20000u);
    EXPECT_EQ(text, std::string(20000, text[0]));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "temporary files left behind";
}

} // namespace
