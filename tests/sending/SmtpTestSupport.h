/*
 * Helpers for tests that run the SMTP client against a peer on the loopback address. settingsFor()
 * aims a client at the peer's port, and closedPort() gives a port for failed connections. The
 * other helpers turn what happened into a value an assertion can compare: a matching line, the
 * time a call took, or its error text.
 */
#pragma once

#include "sending/SmtpClient.h"
#include "sending/SmtpPeer.h"

#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace smtptest {

inline sending::SmtpSettings settingsFor(const testutil::SmtpPeer& peer,
                                         sending::Security security = sending::Security::None) {
    sending::SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = peer.port();
    s.security = security;
    s.connectTimeoutMs = 10000;
    s.replyTimeoutMs = 10000;
    s.ehloName = "client.test";
    return s;
}

// A port on 127.0.0.1 where nothing listens: bound once by us, then let go.
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind from position 0 can match only at the start of a line.
    for (const auto& l : lines) {
        if (l.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

inline long long millisecondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The error text of the call, or "" when it did not throw.
inline std::string errorOf(const std::function<void()>& f) {
    // Only SmtpError becomes text; any other exception passes on to the test.
    try {
        f();
    } catch (const sending::SmtpError& e) {
        return e.what();
    }
    return {};
}

} // namespace smtptest
