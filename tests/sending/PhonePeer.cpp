#include "sending/PhonePeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testutil {

PhonePeer::PhonePeer(std::vector<std::string> options) {
    start(std::move(options));
}

PhonePeer::~PhonePeer() {
    stop();
}

void PhonePeer::start(std::vector<std::string> options) {
    std::vector<std::string> args{QP_PYTHON, std::string(QP_PEERS_DIR) + "/phone_app.py",
                                  "--log",   (dir_ / "log.jsonl").string(),
                                  "--store", (dir_ / "store.json").string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the phone peer");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (rc == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(out[0]);
    port_ = line.rfind("READY ", 0) == 0 ? std::atoi(line.c_str() + 6) : 0;
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("the phone peer did not start");
    }
}

void PhonePeer::restart(std::vector<std::string> options) {
    stop();
    start(std::move(options));
}

void PhonePeer::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<nlohmann::json> PhonePeer::log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            out.push_back(std::move(entry));
    }
    return out;
}

std::vector<nlohmann::json> PhonePeer::taken() const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& e : log())
        if (e.value("event", "") == "taken")
            out.push_back(std::move(e));
    return out;
}

long PhonePeer::requests(const std::string& method) const {
    long n = 0;
    for (const nlohmann::json& e : log())
        n += e.value("method", "") == method;
    return n;
}

} // namespace testutil
