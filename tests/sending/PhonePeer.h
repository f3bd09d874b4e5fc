#pragma once

#include "util/TempDir.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// The phone's gateway app played by tests/peers/phone_app.py on 127.0.0.1, started with the
// given options; the messages it took survive a restart() on the same store.
class PhonePeer {
public:
    explicit PhonePeer(std::vector<std::string> options = {});
    ~PhonePeer();
    PhonePeer(const PhonePeer&) = delete;
    PhonePeer& operator=(const PhonePeer&) = delete;

    int port() const { return port_; }
    // Stops the server and starts it again with these options, keeping what it took.
    void restart(std::vector<std::string> options = {});
    void stop();

    // Every logged request and event, in order.
    std::vector<nlohmann::json> log() const;
    // The messages it took ("taken" events): id, number, text.
    std::vector<nlohmann::json> taken() const;
    long requests(const std::string& method) const;

private:
    void start(std::vector<std::string> options);

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace testutil
