// The SMTP client against a server of this process on 127.0.0.1 that answers with the input: its greeting,
// then one reply for each line the client sends, until the input runs out and the server closes. The client
// connects, logs in when the server offers a login, and sends one mail. However the server answers, the client
// must end, and no text it hands on (errors, progress texts) may hold a control character other than the line
// break between a reply's lines: those texts reach a terminal and the boxes.
// Input: the server's replies, each ended by a NUL byte (a reply spans as many lines as it holds; a last line
// without its line end gets one).
//
// The server answers at once and never lets the client wait out a time limit: it runs inside the client's own
// waits. This process's poll(), send() and recv() stand in front of the C library's: what the client sends and
// takes in on its socket is counted, and a poll that would wait on that socket first lets the server accept a
// new connection with its greeting, take in every byte the client sent and answer each line that is due, and,
// when the client has read everything and still waits for a reply although every line has its answer (a
// reply whose last line says more follows), send the next reply unasked.
// When a reply is due and none is left, the server closes. The client's code, libcurl's included, runs as it
// does with any server.
#include "FuzzInput.h"

#include "sending/MailMessage.h"
#include "sending/SmtpClient.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using PollFunction = int (*)(pollfd*, nfds_t, int);
using SendFunction = ssize_t (*)(int, const void*, std::size_t, int);
using RecvFunction = ssize_t (*)(int, void*, std::size_t, int);

PollFunction realPoll() {
    static const auto f = reinterpret_cast<PollFunction>(::dlsym(RTLD_NEXT, "poll"));
    return f;
}

SendFunction realSend() {
    static const auto f = reinterpret_cast<SendFunction>(::dlsym(RTLD_NEXT, "send"));
    return f;
}

RecvFunction realRecv() {
    static const auto f = reinterpret_cast<RecvFunction>(::dlsym(RTLD_NEXT, "recv"));
    return f;
}

// A listening socket on a port of the test range, made once.
int listener(int& port) {
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        for (int i = 0; i < 2000 && bound == 0; ++i) {
            const int candidate = 20000 + (::getpid() * 7 + i) % 12000;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(candidate));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0)
                bound = candidate;
        }
        if (bound == 0)
            std::abort();
    }
    port = bound;
    return fd;
}

// The server's side of the conversation of one input; it may span more than one connection (the client
// connects again when the server refuses its name).
class Peer {
public:
    Peer(int listenFd, int port, std::vector<std::string> replies)
        : listenFd_(listenFd), port_(port), replies_(std::move(replies)) {}
    ~Peer() { hangUp(); }

    // A socket of the client to this server.
    bool isClient(int fd) const { return portOf(fd, ::getpeername) == port_; }

    // Bytes the client sent and took in on the connection the server serves now.
    void clientSent(int fd, ssize_t n) {
        if (n > 0 && fd_ >= 0 && isCurrent(fd))
            fromClient_ += static_cast<std::size_t>(n);
    }
    void clientReceived(int fd, ssize_t n) {
        if (n > 0 && fd_ >= 0 && isCurrent(fd))
            takenIn_ += static_cast<std::size_t>(n);
    }

    // The client is about to wait on its socket: for a reply when forInput, else to write.
    void serve(bool forInput) {
        answered_ = false;
        acceptWaiting();
        catchUp();
        if (forInput && !answered_ && fd_ >= 0 && takenIn_ == toClient_)
            reply();
    }

private:
    using AddressOf = int (*)(int, sockaddr*, socklen_t*);
    static int portOf(int fd, AddressOf addressOf) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        if (addressOf(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET ||
            a.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            return -1;
        return ntohs(a.sin_port);
    }

    bool isCurrent(int fd) const { return isClient(fd) && portOf(fd, ::getsockname) == clientPort_; }

    void acceptWaiting() {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        hangUp(); // the client gave up the connection before and comes again
        // Each reply goes out at once, not held back until the client acknowledges the one before.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        clientPort_ = ntohs(a.sin_port);
        fromClient_ = received_ = toClient_ = takenIn_ = 0;
        inText_ = false;
        line_.clear();
        reply(); // the greeting
    }

    // Takes in every byte the client has sent, answering each line due.
    void catchUp() {
        char buffer[4096];
        while (fd_ >= 0) {
            // Bytes the client sent may still be on their way through the loopback.
            const bool owed = received_ < fromClient_;
            pollfd p{fd_, POLLIN, 0};
            if (realPoll()(&p, 1, owed ? 5000 : 0) <= 0) {
                if (owed)
                    fuzz::fail("bytes sent on the loopback did not arrive");
                return;
            }
            const ssize_t n = realRecv()(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                hangUp(); // the client went
                return;
            }
            if (n < 0)
                continue;
            received_ += static_cast<std::size_t>(n);
            for (ssize_t i = 0; i < n && fd_ >= 0; ++i) {
                if (buffer[i] != '\n') {
                    line_ += buffer[i];
                    continue;
                }
                // After a 354 the mail's text comes: one reply for all of it, after the line holding a lone dot.
                const bool ends = !inText_ || line_ == "." || line_ == ".\r";
                line_.clear();
                if (ends)
                    reply();
            }
        }
    }

    // The next reply, or the end of the connection when none is left.
    void reply() {
        answered_ = true;
        if (next_ >= replies_.size()) {
            hangUp();
            return;
        }
        const std::string& text = replies_[next_++];
        inText_ = text.compare(0, 3, "354") == 0;
        std::string_view rest(text);
        while (!rest.empty()) {
            const ssize_t n = realSend()(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                hangUp();
                return;
            }
            toClient_ += static_cast<std::size_t>(n);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void hangUp() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int listenFd_;
    int port_;
    std::vector<std::string> replies_;
    std::size_t next_ = 0;
    int fd_ = -1;
    int clientPort_ = -1;
    // On this connection: bytes the client sent and the server received; bytes the server sent and the client
    // took in.
    std::size_t fromClient_ = 0, received_ = 0, toClient_ = 0, takenIn_ = 0;
    bool inText_ = false;
    bool answered_ = false;
    std::string line_;
};

Peer* peer = nullptr;

void requireClean(const std::string& text, const char* what) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n') || u == 0x7F)
            fuzz::fail((std::string("a control character from the server reached ") + what + ": " + text).c_str());
    }
}

} // namespace

extern "C" ssize_t send(int fd, const void* bytes, std::size_t size, int flags) {
    const ssize_t n = realSend()(fd, bytes, size, flags);
    if (peer)
        peer->clientSent(fd, n);
    return n;
}

extern "C" ssize_t recv(int fd, void* bytes, std::size_t size, int flags) {
    const ssize_t n = realRecv()(fd, bytes, size, flags);
    if (peer && (flags & MSG_PEEK) == 0)
        peer->clientReceived(fd, n);
    return n;
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs) {
    if (!peer || timeoutMs == 0)
        return realPoll()(fds, count, timeoutMs);
    const int ready = realPoll()(fds, count, 0);
    if (ready != 0)
        return ready;
    bool client = false, forInput = false;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd >= 0 && peer->isClient(fds[i].fd)) {
            client = true;
            forInput = forInput || (fds[i].events & POLLIN) != 0;
        }
    }
    if (client)
        peer->serve(forInput);
    return realPoll()(fds, count, timeoutMs);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    Peer server(fd, port, std::move(replies));
    peer = &server;

    sending::SmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.security = sending::Security::None;
    settings.auth = true;
    settings.user = "user";
    settings.password = "secret";
    // Never reached: the server answers at once. They bound a run should it not.
    settings.connectTimeoutMs = 2000;
    settings.replyTimeoutMs = 2000;
    settings.ehloName = "client.test";
    {
        sending::SmtpClient client;
        client.setEvents({nullptr, [](const std::string& text) { requireClean(text, "a progress text"); }, nullptr,
                          nullptr, nullptr});
        try {
            client.connect(settings);
            client.send(sending::Mail{"me@mail.test", "5551001@sms.test", "", "Hello"});
        } catch (const sending::SmtpError& e) {
            requireClean(e.what(), "an error text");
        }
        client.disconnect();
    }
    peer = nullptr;
    // A connection the client opened and left unanswered.
    while (true) {
        const int waiting = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (waiting < 0)
            break;
        ::close(waiting);
    }
    return 0;
}
