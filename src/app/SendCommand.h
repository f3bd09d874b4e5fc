#pragma once

#include <atomic>
#include <filesystem>
#include <string>

// "quillpost --send": the outbox of the working folder sent without any window. Status texts
// go to standard output, errors and the messages that stayed to standard error.
namespace sendcommand {

// Exit codes, as scripts see them.
constexpr int kOutboxEmpty = 0;
constexpr int kMessagesStayed = 1;
constexpr int kStartupFailed = 2; // also a wrong command line
constexpr int kAnotherCopySending = 3;

struct Setup {
    // Where the Languages folder is looked for: beside the executable, or for an installed
    // program in ../share/quillpost/Languages from it.
    std::filesystem::path executableDir;
    std::string caFile; // a certificate trusted besides the system's
    int connectTimeoutMs = 30000;
    int replyTimeoutMs = 60000;
    // Set by SIGINT or SIGTERM: the run ends after the mail in flight.
    std::atomic<bool>* stop = nullptr;
};

int run(const Setup& setup);

// "quillpost --status": the delivery state of every message handed to the phone, one line
// each, as the last run learnt it. Reads only; exits 0.
int status(const Setup& setup);

} // namespace sendcommand
