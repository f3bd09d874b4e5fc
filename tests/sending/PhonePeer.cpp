/*
 * Runs the phone app script as a child process and answers questions about it from its log file.
 * start() passes the log and store paths in dir_ and learns the port from the script's first line,
 * and restart() uses the same paths again. The log is read anew on each query.
 */
#include "sending/PhonePeer.h"

#include "sending/PeerProcess.h"

#include <cstdlib>
#include <stdexcept>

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
    std::string line;
    pid_ = spawnPeer(std::move(args), line);
    // For "READY 8080" the six characters of the prefix are skipped, giving 8080. Any other line,
    // or one without a number, gives 0 and counts as a failed start.
    port_ = line.rfind("READY ", 0) == 0 ? std::atoi(line.c_str() + 6) : 0;
    if (port_ <= 0) {
        // When the constructor throws, the destructor does not run, so the child has to be ended
        // here.
        stop();
        throw std::runtime_error("the phone peer did not start");
    }
}

void PhonePeer::restart(std::vector<std::string> options) {
    stop();
    start(std::move(options));
}

void PhonePeer::stop() {
    endPeer(pid_);
}

std::vector<nlohmann::json> PhonePeer::log() const {
    return readJsonLines(dir_ / "log.jsonl");
}

std::vector<nlohmann::json> PhonePeer::taken() const {
    return entriesWith(log(), "event", "taken");
}

long PhonePeer::requests(const std::string& method) const {
    return countWith(log(), "method", method);
}

} // namespace testutil
