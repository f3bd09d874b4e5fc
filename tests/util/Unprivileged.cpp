/*
 * Runs the current gtest test a second time without root's rights and judges it by exit status and
 * output. ranAsNobody() copies the test binary to an open folder, and runChild() starts it there
 * through setpriv and collects what it prints. In the child the effective user is no longer root,
 * so the same call returns false and the test body runs instead of forking again.
 */
#include "util/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testutil {

namespace {

// The child's standard output and error, and its exit status; -1 when it did not exit by itself.
struct ChildRun {
    std::string output;
    int status = -1;
};

ChildRun runChild(const std::vector<std::string>& argv, const std::string& workingDir) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {"cannot make a pipe", -1};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return {"cannot fork", -1};
    }
    // Only exec or _exit may end this branch; returning would leave a second copy of the test
    // program running.
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        if (::chdir(workingDir.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    ChildRun run;
    char buffer[4096];
    // Read to the end before waiting: a child with more output than the pipe holds would block in
    // write and never exit. The end comes only once all write ends are closed, including the
    // parent's own above.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps the status -1.
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

} // namespace

bool ranAsNobody() {
    if (::geteuid() != 0)
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        ADD_FAILURE() << "cannot find the test binary: " << ec.message();
        // True even though nothing ran: the failure is recorded, and the caller must not go on as
        // root.
        return true;
    }
    // The build tree may sit where nobody cannot go (a checkout under /root): the test runs from a
    // copy of its binary in a folder of its own that everyone may enter.
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "qp-nobody-XXXXXX").string();
    if (::mkdtemp(dirTemplate.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the run as nobody";
        return true;
    }
    const std::filesystem::path dir = dirTemplate;
    const std::filesystem::path copy = dir / self.filename();
    std::filesystem::copy_file(self, copy, ec);
    // mkdtemp makes the folder for its owner alone, so nobody could not enter it without this.
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    std::filesystem::permissions(copy, std::filesystem::perms(0755), ec);
    // Colour codes would split the result line that is searched for below, so they are turned off.
    const ChildRun run = runChild({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy.string(),
                                   "--gtest_filter=" + name, "--gtest_color=no"},
                                  dir.string());
    std::filesystem::remove_all(dir, ec);
    // Exit status 0 alone is not enough, since a skipped test also exits with 0 but prints no OK
    // line.
    if (run.status != 0 || run.output.find("[       OK ] " + name) == std::string::npos)
        ADD_FAILURE() << "the test run as nobody did not pass (it needs setpriv from util-linux); exit status "
                      << run.status << ", output:\n"
                      << run.output;
    return true;
}

} // namespace testutil
