#pragma once

#include "sending/SmtpClient.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sending {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SmtpReply {
    int code = 0;
    std::string text; // the reply lines, codes included, joined by "\n"
};

// Replies are shown as 7-bit text: other bytes become '?'.
std::string printableReply(std::string_view line);

// "1 second", "30 seconds": a time limit in messages, rounded up to whole seconds.
std::string secondsText(int ms);

// What the server offered in its last EHLO reply.
struct SmtpCapabilities {
    bool eightBitMime = false;
    bool pipelining = false;
    std::vector<std::string> authMechanisms; // upper case; empty when no AUTH was offered
    bool offersAuth() const { return !authMechanisms.empty(); }
    bool offers(std::string_view mechanism) const;
};

// The connection libcurl leaves open after connecting, on which we speak for ourselves:
// each command and reply within a time limit. A failure that leaves the conversation in an
// unknown state (time-out, lost line, nonsense, 421) marks it broken: a late reply would
// otherwise pass for the answer to the next command.
class SmtpChannel {
public:
    using Clock = std::chrono::steady_clock;

    SmtpChannel(CurlHandle curl, curl_socket_t socket, std::string where, int replyTimeoutMs,
                SmtpCapabilities capabilities, const std::atomic<bool>* stop, std::shared_ptr<void> keepAlive);
    ~SmtpChannel();
    SmtpChannel(const SmtpChannel&) = delete;
    SmtpChannel& operator=(const SmtpChannel&) = delete;

    const std::string& where() const { return where_; } // "host:port"
    const SmtpCapabilities& capabilities() const { return capabilities_; }
    bool broken() const { return broken_; }
    // The flag of whoever sends over the connection now; a kept connection outlives each run's flag.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    int replyTimeoutMs() const { return replyTimeoutMs_; }
    // What the server said while nobody asked, typically its 421; set by idleAndUp().
    const std::string& unasked() const { return unasked_; }

    // False when the server closed the connection or sent something unasked.
    bool idleAndUp();

    Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(replyTimeoutMs_); }
    void write(std::string_view bytes, Clock::time_point deadline);
    SmtpReply readReply(Clock::time_point deadline);
    // Sends one command and reads its reply, which must be of the expected class (2 or 3).
    // A 4xx or 5xx reply throws SmtpError with the server's text and keeps the channel usable.
    SmtpReply command(const std::string& line, int expectedClass);
    SmtpReply expect(SmtpReply reply, int expectedClass);
    // key: the catalogue text of the failure, whose values are the server and the reply time-out in seconds.
    [[noreturn]] void fail(const std::string& message, SmtpError::Cause cause = SmtpError::Cause::Other,
                           const char* key = nullptr);
    // The server closed the line or said it would (replyCode 421); marks the channel broken.
    // key: the catalogue text of the failure, whose values are the server and why.
    [[noreturn]] void failClosed(const std::string& message, int replyCode = 0, const char* key = nullptr,
                                 const std::string& why = {});

    // Once the stop flag is set, a wait for the server gets this much longer, then gives up.
    static constexpr int kStopGraceMs = 1000;

private:
    bool waitFor(short events, Clock::time_point deadline);
    std::string readLine(Clock::time_point deadline);

    std::shared_ptr<void> keepAlive_; // what libcurl's callbacks point at, gone after the handle
    CurlHandle curl_;
    curl_socket_t socket_;
    std::string where_;
    int replyTimeoutMs_;
    SmtpCapabilities capabilities_;
    const std::atomic<bool>* stop_;
    bool broken_ = false;
    std::string input_;
    std::string unasked_;
};

} // namespace sending
