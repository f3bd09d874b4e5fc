// The SMTP client against a server of this process on 127.0.0.1 that answers with the input: its greeting,
// then one reply for each line the client sends, until the input runs out and the server closes. The client
// connects, logs in when the server offers a login, and sends one mail. However the server answers, the client
// must end within its time limits, and no text it hands on (errors, progress texts) may hold a control
// character other than the line break between a reply's lines: those texts reach a terminal and the boxes.
// Input: the server's replies, each ended by a NUL byte (a reply spans as many lines as it holds; a last line
// without its line end gets one).
#include "FuzzInput.h"

#include "sending/MailMessage.h"
#include "sending/SmtpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A listening socket on a port of the test range, made once.
int listener(int& port) {
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        for (int i = 0; i < 2000 && bound == 0; ++i) {
            const int candidate = 20000 + (::getpid() * 7 + i) % 12000;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(candidate));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0)
                bound = candidate;
        }
        if (bound == 0)
            std::abort();
    }
    port = bound;
    return fd;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Serves one connection: the greeting, then a reply per line received; closes when the replies run out, the
// client goes, or nothing comes for a while.
void serve(int listenFd, std::vector<std::string> replies) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0)
        return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t next = 0;
    if (next < replies.size())
        sendAll(fd, replies[next++]);
    // After a 354 the mail's text comes: one reply for all of it, after the line holding a lone dot.
    bool inText = false;
    std::string line;
    char buffer[4096];
    while (next < replies.size()) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 1000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && next < replies.size(); ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            const bool ends = !inText || line == "." || line == ".\r";
            line.clear();
            if (!ends)
                continue;
            inText = false;
            const std::string& reply = replies[next++];
            sendAll(fd, reply);
            inText = reply.substr(0, 3) == "354";
        }
    }
    ::close(fd);
}

void requireClean(const std::string& text, const char* what) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n') || u == 0x7F)
            fuzz::fail((std::string("a control character from the server reached ") + what + ": " + text).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each reply ends its last line: a line cut short would only make both sides wait for their time limits.
    std::vector<std::string> replies;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && replies.size() < 64) {
        const std::size_t end = rest.find('\0');
        replies.emplace_back(rest.substr(0, end));
        if (replies.back().empty() || replies.back().back() != '\n')
            replies.back() += "\r\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    int port = 0;
    const int fd = listener(port);
    std::thread server(serve, fd, replies);

    sending::SmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.security = sending::Security::None;
    settings.auth = true;
    settings.user = "user";
    settings.password = "secret";
    settings.connectTimeoutMs = 200;
    settings.replyTimeoutMs = 100;
    settings.ehloName = "client.test";
    sending::SmtpClient client;
    client.setEvents(
        {nullptr, [](const std::string& text) { requireClean(text, "a progress text"); }, nullptr, nullptr, nullptr});
    try {
        client.connect(settings);
        client.send(sending::Mail{"me@mail.test", "5551001@sms.test", "", "Hello"});
    } catch (const sending::SmtpError& e) {
        requireClean(e.what(), "an error text");
    }
    client.disconnect();
    server.join();
    return 0;
}
