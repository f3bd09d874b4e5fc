/*
 * Starts helper programs for tests, ends them, and reads the logs of JSON lines they write.
 * spawnPeer() hands back a pid that the caller owns and must pass to endPeer(), or the child is
 * left running. The log functions work on a loaded copy: readJsonLines() takes in the file, and
 * countWith() and entriesWith() select from its entries by the text under a key.
 */
#include "sending/PeerProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

pid_t spawnPeer(std::vector<std::string> args, std::string& line, bool quiet) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // null pointer after them marks the end of the list.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the peer, while the copy made on its standard
    // output stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for a test peer");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (rc == 0 && std::chrono::steady_clock::now() < deadline) {
        // Polling in slices of 100 ms lets the deadline be checked while the peer is silent. A
        // peer that exits without a newline ends the loop through a read of 0 bytes. After a
        // timeout the pid is still returned with whatever was read, so callers must check the
        // line.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(out[0]);
    return rc == 0 ? pid : -1;
}

void endPeer(pid_t& pid) {
    // kill() takes 0 and -1 as groups of processes, so such a pid must not get through. It also
    // makes a second call do nothing.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions turned off, a broken line gives a discarded value, as when the peer is
        // still writing it.
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            out.push_back(std::move(entry));
    }
    return out;
}

long countWith(const std::vector<nlohmann::json>& entries, const std::string& key, const std::string& value) {
    long n = 0;
    for (const nlohmann::json& e : entries)
        n += e.value(key, "") == value;
    return n;
}

std::vector<nlohmann::json> entriesWith(std::vector<nlohmann::json> entries, const std::string& key,
                                        const std::string& value) {
    std::erase_if(entries, [&](const nlohmann::json& e) { return e.value(key, "") != value; });
    return entries;
}

} // namespace testutil
