#pragma once

#include "util/TempDir.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testutil {

// A mail the test server accepted.
struct PeerMessage {
    int connection = 0;
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string options; // MAIL FROM parameters, e.g. "BODY=8BITMIME"
    std::string data;    // the content as received, dots already undone
};

// The SMTP test server (tests/peers/smtp_server.py) on 127.0.0.1, started with the given
// options, e.g. SmtpPeer peer({"--require-auth", "user:pw"}). Options are passed as bytes.
// The server is stopped when the object goes.
class SmtpPeer {
public:
    explicit SmtpPeer(std::vector<std::string> options = {}); // throws when it does not come up in time
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int port() const { return port_; }
    // The server's self-signed certificate, made when a TLS option was given.
    std::string certFile() const;

    // Every command line received, without its line end, over all connections in order.
    std::vector<std::string> commands() const;
    std::vector<PeerMessage> messages() const;
    // Every byte received, after TLS, over all connections in order.
    std::string received() const;
    // The same bytes as the server read them, one piece per read.
    std::vector<std::string> reads() const;
    int connections() const;
    // A field of every logged event of that name, in order: "empty-data" "data" (the text
    // taken after DATA with no recipient left), "out-of-turn" "line", "auth-plain" "decoded".
    std::vector<std::string> logged(std::string_view event, std::string_view field) const;

    // Waits (at most timeoutMs) until a command line starting with prefix has come in.
    bool waitForCommand(std::string_view prefix, int timeoutMs) const;

    void stop();

private:
    struct Entry {
        std::string event;
        int conn = 0;
        std::vector<std::pair<std::string, std::string>> fields; // hex fields decoded
        std::string field(std::string_view name) const;
    };
    std::vector<Entry> entries() const;

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace testutil
