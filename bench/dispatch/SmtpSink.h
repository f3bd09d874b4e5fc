#pragma once
// An SMTP sink on 127.0.0.1 for the dispatch benchmarks.

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

// An SMTP server that accepts every mail and keeps nothing but the count: a greeting, 250 to
// every command (with pipelining, an EHLO reply that offers PIPELINING and 8BITMIME), 354 to
// DATA, 250 after the closing dot, 221 to QUIT. One thread per connection; replies to
// pipelined commands go out together.
//
// A client that writes a mail in many small pieces without TCP_NODELAY (msmtp does) holds
// its last piece back until the previous one is acknowledged, and a receiver that delays
// its acknowledgements, as Linux does, answers that only after about 40 ms. With quickAck
// the sink acknowledges every read at once, so that what is measured is the client. With a
// reply delay every batch of replies waits that long, as a server across a network does.
class SmtpSink {
public:
    SmtpSink(bool quickAck, bool pipelining, int replyDelayMs = 0)
        : quickAck_(quickAck), pipelining_(pipelining), replyDelayMs_(replyDelayMs) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            const int port = std::uniform_int_distribution<int>(20000, 32000)(random);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 128) == 0) {
                listener_ = fd;
                port_ = port;
            } else {
                ::close(fd);
            }
        }
        if (port_ == 0)
            throw std::runtime_error("no free port on 127.0.0.1 for the SMTP sink");
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~SmtpSink() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
    }

    int port() const { return port_; }
    long mails() const { return mails_.load(); }
    void reset() { mails_ = 0; }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_.insert(fd);
            ++running_;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        timeval limit{10, 0}; // a client that stalls does not keep the thread
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (quickAck_)
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);

        std::string in;
        std::string out = "220 sink.test ESMTP\r\n";
        bool inData = false, quit = false;
        std::size_t scanned = 0; // of the mail text, where the search for its end goes on
        char buffer[65536];
        bool greeted = false;
        while (!quit) {
            if (!out.empty()) {
                if (greeted && replyDelayMs_ > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs_));
                greeted = true;
                if (!sendAll(fd, out))
                    break;
                out.clear();
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (quickAck_) // the mode ends by itself: set it again after every read
                ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            in.append(buffer, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            while (!quit) {
                if (inData) {
                    std::size_t end = std::string::npos;
                    if (in.compare(pos, 3, ".\r\n") == 0)
                        end = pos;
                    else if (std::size_t found = in.find("\r\n.\r\n", std::max(pos, scanned));
                             found != std::string::npos)
                        end = found + 2;
                    if (end == std::string::npos) {
                        scanned = in.size() >= 4 ? in.size() - 4 : 0;
                        break;
                    }
                    pos = end + 3;
                    inData = false;
                    ++mails_;
                    out += "250 2.0.0 accepted\r\n";
                    continue;
                }
                const std::size_t eol = in.find('\n', pos);
                if (eol == std::string::npos)
                    break;
                std::string verb = in.substr(pos, std::min<std::size_t>(4, eol - pos));
                for (char& c : verb)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                pos = eol + 1;
                if (verb == "DATA") {
                    out += "354 end with <CRLF>.<CRLF>\r\n";
                    inData = true;
                    scanned = pos;
                } else if (verb == "EHLO" && pipelining_) {
                    out += "250-sink.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
                } else if (verb == "QUIT") {
                    out += "221 2.0.0 bye\r\n";
                    quit = true;
                } else {
                    out += "250 2.0.0 ok\r\n";
                }
            }
            in.erase(0, pos);
            scanned = scanned >= pos ? scanned - pos : 0;
        }
        if (!out.empty())
            sendAll(fd, out);
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
        if (--running_ == 0)
            idle_.notify_all();
    }

    const bool quickAck_;
    const bool pipelining_;
    const int replyDelayMs_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::atomic<long> mails_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<int> open_;
    int running_ = 0;
    bool stopping_ = false;
};

} // namespace bench
