/*
 * Runs the SMTP test server as a child process and turns its log into answers for the tests. The
 * constructor spawns the server with its files in a temporary directory and waits for it to print
 * its port on standard output; stop() ends and reaps it. Queries about the traffic go through
 * entries(), which reads the log file afresh on each call, so an answer reflects only what the
 * server has logged by then. Log values other than "event" and "conn" are in hex, which lets
 * arbitrary bytes fit into a format of one JSON object per line.
 */
#include "sending/SmtpPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the server
// inherits the environment of the tests.
extern char** environ;

namespace testutil {

namespace {

using Clock = std::chrono::steady_clock;

// Turns each pair of digits into one byte, so "0d0a" gives CR LF. The digits are not validated,
// and an odd one at the end is dropped.
std::string fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return out;
}

// The log holds flat JSON objects whose values are plain words, numbers or hex strings.
std::vector<std::pair<std::string, std::string>> parseFlatObject(std::string_view line) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // Each pass starts at the opening quote of a key. For {"event": "command", "conn": 1} the
    // result is ("event", "command") and ("conn", "1"), both values as text.
    while ((pos = line.find('"', pos)) != std::string_view::npos) {
        std::size_t keyEnd = line.find('"', pos + 1);
        if (keyEnd == std::string_view::npos)
            break;
        std::string key(line.substr(pos + 1, keyEnd - pos - 1));
        std::size_t value = line.find_first_not_of(": ", keyEnd + 1);
        if (value == std::string_view::npos)
            break;
        std::size_t valueEnd;
        std::string text;
        if (line[value] == '"') {
            valueEnd = line.find('"', value + 1);
            text = line.substr(value + 1, valueEnd - value - 1);
            // Steps over the closing quote; otherwise the next search would take it for the
            // opening quote of a key.
            ++valueEnd;
        } else {
            valueEnd = line.find_first_of(",}", value);
            text = line.substr(value, valueEnd - value);
        }
        out.emplace_back(std::move(key), std::move(text));
        pos = valueEnd;
    }
    return out;
}

// Reads one byte at a time until a line end, which is not returned. Timeout, end of file and a
// read error all give an empty string, and a partial line is dropped.
std::string readLineWithin(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        // The time left is worked out anew for each byte, so neither a slow writer nor repeated
        // signals can stretch the wait past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return {};
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

// The first match wins. A missing field gives an empty string, the same as a field that is present
// but empty.
std::string SmtpPeer::Entry::field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

SmtpPeer::SmtpPeer(std::vector<std::string> options) {
    std::string script = std::string(QP_PEERS_DIR) + "/smtp_server.py";
    std::vector<std::string> args{
        QP_PYTHON, script, "--log", (dir_ / "log.jsonl").string(), "--cert-dir", (dir_ / "certs").string()};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer into the strings of args, so args must not change between here and the
    // spawn. posix_spawn needs the null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both original ends out of the child; the dup2 below gives it a copy on
    // standard output without that flag. Once the parent closes its write end, a server that dies
    // early causes an end of file, and the wait ends without using up its full time.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the SMTP test server");
    std::string errFile = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself and does not report through errno, hence
    // strerror(rc).
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the SMTP test server: ") + std::strerror(rc));
    }
    std::string line = readLineWithin(out[0], Clock::now() + std::chrono::seconds(15));
    ::close(out[0]);
    // stoi throws on the empty line that a timeout leaves as well as on text that is no number;
    // both become port 0 and are handled below.
    try {
        port_ = std::stoi(line);
    } catch (...) {
        port_ = 0;
    }
    if (port_ <= 0) {
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be stopped here.
        stop();
        throw std::runtime_error("the SMTP test server did not start: " + readFile(errFile));
    }
}

// The destructor's body runs before the members are destroyed, so the server is gone before dir_
// is.
SmtpPeer::~SmtpPeer() {
    stop();
}

// Asks with SIGTERM, polls for up to 3 seconds, then uses SIGKILL and waits. The waitpid calls
// also reap the child, so no zombie is left. Setting pid_ to -1 makes a second call, such as the
// destructor's after an explicit stop(), do nothing.
void SmtpPeer::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string SmtpPeer::certFile() const {
    return (dir_ / "certs" / "cert.pem").string();
}

std::vector<SmtpPeer::Entry> SmtpPeer::entries() const {
    std::string text = readFile(dir_ / "log.jsonl");
    std::vector<Entry> out;
    std::size_t pos = 0, nl;
    // Only lines that have their line end are taken; one the server is still writing is left for a
    // later call.
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        Entry entry;
        for (auto& [key, value] : parseFlatObject(std::string_view(text).substr(pos, nl - pos))) {
            if (key == "event")
                entry.event = value;
            else if (key == "conn")
                entry.conn = std::atoi(value.c_str());
            else
                entry.fields.emplace_back(key, fromHex(value));
        }
        out.push_back(std::move(entry));
        pos = nl + 1;
    }
    return out;
}

std::vector<std::string> SmtpPeer::commands() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
        if (e.event == "command")
            out.push_back(e.field("line"));
    }
    return out;
}

std::vector<PeerMessage> SmtpPeer::messages() const {
    std::vector<PeerMessage> out;
    for (const auto& e : entries()) {
        if (e.event != "message")
            continue;
        PeerMessage m;
        m.connection = e.conn;
        m.mailFrom = e.field("mail_from");
        std::string to = e.field("rcpt_to");
        std::size_t pos = 0;
        // "a@x,b@x" is cut at comma 3 into "a@x", then from position 4 no comma is found and
        // substr clips the oversized length to give "b@x". The loop ends only through the break;
        // its condition is there so that an empty field gives no recipients, not one empty one.
        while (!to.empty()) {
            std::size_t comma = to.find(',', pos);
            m.recipients.push_back(to.substr(pos, comma - pos));
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
        m.options = e.field("options");
        m.data = e.field("data");
        out.push_back(std::move(m));
    }
    return out;
}

std::string SmtpPeer::received() const {
    std::string out;
    for (const auto& e : entries()) {
        if (e.event == "wire")
            out += e.field("bytes");
    }
    return out;
}

std::vector<std::string> SmtpPeer::reads() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
        if (e.event == "wire")
            out.push_back(e.field("bytes"));
    }
    return out;
}

std::vector<std::string> SmtpPeer::logged(std::string_view event, std::string_view field) const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
        // Each matching event adds one element even when it lacks the field, so a caller can pass
        // an empty field name just to see whether the event has occurred.
        if (e.event == event)
            out.push_back(e.field(field));
    }
    return out;
}

int SmtpPeer::connections() const {
    int n = 0;
    for (const auto& e : entries())
        n += e.event == "connect";
    return n;
}

// The log is written by another process, so it is reread every 20 ms. Commands logged before the
// call count too, and the log is checked before the clock, so a timeout of 0 still looks once.
bool SmtpPeer::waitForCommand(std::string_view prefix, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const auto& c : commands()) {
            if (c.rfind(prefix, 0) == 0)
                return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testutil
