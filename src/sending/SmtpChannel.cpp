/*
 * Carries on an SMTP conversation over a socket that libcurl has connected: curl_easy_send and
 * curl_easy_recv move the bytes, and poll() does the waiting. command() writes a line, gathers the
 * reply through readReply() and readLine(), and has expect() judge its code, all against one
 * deadline. Bytes received beyond a line's end stay in input_ for the next read, so pipelined
 * replies come out one by one. Failures leave as SmtpError, and once broken_ is set nothing here
 * clears it.
 */
#include "sending/SmtpChannel.h"

#include "sending/SmtpClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace sending {

namespace {

// A reply line longer than this is not a reply but a broken peer.
constexpr std::size_t maxReplyLine = 4096;
constexpr std::size_t maxReplyLines = 256;

std::string firstLine(std::string_view text) {
    return printableReply(text.substr(0, text.find_first_of("\r\n")));
}

} // namespace

std::string secondsText(int ms) {
    // Rounds up: 1000 ms gives "1 second", 1001 ms gives "2 seconds".
    int s = (ms + 999) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string printableReply(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        out += u == '\t' ? ' ' : (u < 0x20 || u >= 0x7f) ? '?' : c;
    }
    return out;
}

bool SmtpCapabilities::offers(std::string_view mechanism) const {
    return std::find(authMechanisms.begin(), authMechanisms.end(), mechanism) != authMechanisms.end();
}

SmtpChannel::SmtpChannel(CurlHandle curl, curl_socket_t socket, std::string where, int replyTimeoutMs,
                         SmtpCapabilities capabilities, const std::atomic<bool>* stop, std::shared_ptr<void> keepAlive)
    : keepAlive_(std::move(keepAlive)), curl_(std::move(curl)), socket_(socket), where_(std::move(where)),
      replyTimeoutMs_(std::max(1, replyTimeoutMs)), capabilities_(std::move(capabilities)), stop_(stop) {}

SmtpChannel::~SmtpChannel() {
    // Shut the socket first so that libcurl's own goodbye neither waits nor goes out twice.
    if (socket_ != CURL_SOCKET_BAD)
        ::shutdown(socket_, SHUT_RDWR);
}

void SmtpChannel::fail(const std::string& message, SmtpError::Cause cause, const char* key) {
    // Set before the throw, so that whoever catches the error already finds broken() true.
    broken_ = true;
    SmtpError error(message, cause);
    if (key)
        error.worded(key, {where_, std::to_string((replyTimeoutMs_ + 999) / 1000)});
    throw error;
}

void SmtpChannel::failClosed(const std::string& message, int replyCode, const char* key, const std::string& why) {
    broken_ = true;
    SmtpError error(message, replyCode, SmtpError::Kind::Closed);
    if (key)
        error.worded(key, {where_, why});
    throw error;
}

// Call it only when no reply is due: an answer still on its way would be taken for something
// unasked. After false the channel is finished, because bytes read here do not go into input_.
bool SmtpChannel::idleAndUp() {
    if (!input_.empty()) {
        unasked_ = firstLine(input_);
        return false;
    }
    // Session tickets and interrupted polls each use up a round; a line that shows nothing else in
    // eight rounds counts as up.
    for (int round = 0; round < 8; ++round) {
        pollfd p{socket_, POLLIN, 0};
        int r = ::poll(&p, 1, 0);
        if (r == 0)
            return true;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // POLLHUP is left to the receive below, which can still pick up a last line, such as a
        // 421, sent before the close.
        if (p.revents & (POLLERR | POLLNVAL))
            return false;
        // Readable: over TLS this may be a session ticket alone, which libcurl takes in and
        // reports as "again"; anything else is a reply nobody asked for, or the end.
        char buffer[512];
        std::size_t n = 0;
        CURLcode rc = curl_easy_recv(curl_.get(), buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN)
            continue;
        if (rc == CURLE_OK && n > 0)
            unasked_ = firstLine(std::string_view(buffer, n));
        return false;
    }
    return true;
}

// True means try the socket again, false that the deadline passed; a stop that runs out of grace
// throws instead.
bool SmtpChannel::waitFor(short events, Clock::time_point deadline) {
    // A stop asked for while waiting leaves the server a short while to finish the mail in flight.
    constexpr long long kSliceMs = 50;
    bool stopSeen = false;
    for (;;) {
        if (!stopSeen && stop_ && stop_->load()) {
            stopSeen = true;
            // The grace only ever shortens the wait: with 30 s left it becomes 1 s, with 400 ms
            // left it stays 400 ms.
            deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kStopGraceMs));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (stopSeen)
                fail("Sending was stopped while the server " + where_ + " had not answered.");
            return false;
        }
        pollfd p{socket_, events, 0};
        // With a stop flag the wait is cut into slices of 50 ms, so that a stop is noticed soon;
        // poll() itself knows nothing of the flag.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, stop_ ? kSliceMs : 1000 * 1000LL)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // the next send or receive reports the error
    }
}

void SmtpChannel::write(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        std::size_t sent = 0;
        CURLcode rc = curl_easy_send(curl_.get(), bytes.data(), bytes.size(), &sent);
        if (rc == CURLE_AGAIN) {
            if (!waitFor(POLLOUT, deadline))
                fail("The server " + where_ + " did not take the data within " + secondsText(replyTimeoutMs_) + ".",
                     SmtpError::Cause::Timeout, "SmtpDataTimeout");
            continue;
        }
        if (rc != CURLE_OK)
            failClosed("The connection to " + where_ + " was lost: " + curl_easy_strerror(rc) + ".", 0, "SmtpLost",
                       curl_easy_strerror(rc));
        // libcurl may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(sent);
    }
}

std::string SmtpChannel::readLine(Clock::time_point deadline) {
    for (;;) {
        std::size_t nl = input_.find('\n');
        if (nl != std::string::npos) {
            std::string line = input_.substr(0, nl);
            input_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Bounds what a peer that never ends its line can make us store: with up to 4096 bytes
        // held one more read is allowed, so input_ never passes 8192.
        if (input_.size() > maxReplyLine)
            fail("The server " + where_ + " sent a reply line that is too long.");
        char buffer[4096];
        std::size_t n = 0;
        // Receive first and wait only on "again": the TLS layer may hold decrypted bytes that
        // poll() cannot see on the socket.
        CURLcode rc = curl_easy_recv(curl_.get(), buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN) {
            if (!waitFor(POLLIN, deadline))
                fail("The server " + where_ + " did not answer within " + secondsText(replyTimeoutMs_) + ".",
                     SmtpError::Cause::Timeout, "SmtpReplyTimeout");
            continue;
        }
        if (rc != CURLE_OK)
            failClosed("The connection to " + where_ + " was lost: " + curl_easy_strerror(rc) + ".", 0, "SmtpLost",
                       curl_easy_strerror(rc));
        // Success with no bytes is the orderly end of the connection.
        if (n == 0)
            failClosed("The server " + where_ + " closed the connection.", 0, "SmtpClosed");
        input_.append(buffer, n);
    }
}

SmtpReply SmtpChannel::readReply(Clock::time_point deadline) {
    SmtpReply reply;
    for (std::size_t count = 0;; ++count) {
        std::string line = readLine(deadline);
        bool numeric = line.size() >= 3 &&
                       std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
        // A fourth character, if there is one, must be a space or a hyphen. The count stops a
        // reply that never ends: the 257th line fails.
        if (!numeric || (line.size() > 3 && line[3] != ' ' && line[3] != '-') || count >= maxReplyLines)
            fail("The server " + where_ + " sent something that is not an SMTP reply: " + printableReply(line));
        if (!reply.text.empty())
            reply.text += '\n';
        reply.text += printableReply(line);
        // "250-" announces more lines, while "250 " or a bare "250" ends the reply; the code is
        // taken from that last line.
        if (line.size() == 3 || line[3] == ' ') {
            reply.code = std::stoi(line.substr(0, 3));
            return reply;
        }
    }
}

// The line must hold no line break of its own, or the server would answer twice and the second
// reply would pass for the next command's.
SmtpReply SmtpChannel::command(const std::string& line, int expectedClass) {
    auto until = deadline();
    write(line + "\r\n", until);
    return expect(readReply(until), expectedClass);
}

SmtpReply SmtpChannel::expect(SmtpReply reply, int expectedClass) {
    if (reply.code / 100 == expectedClass)
        return reply;
    // Tested ahead of the other 4xx codes, which leave the channel usable.
    if (reply.code == 421) {
        broken_ = true; // the server is closing this connection
        throw SmtpError(reply.text, reply.code, SmtpError::Kind::Closed);
    }
    if (reply.code / 100 == 4 || reply.code / 100 == 5)
        throw SmtpError(reply.text, reply.code, SmtpError::Kind::Refused);
    // For instance a 354 where 2xx was due: the server now waits for something else than our next
    // command.
    broken_ = true;
    throw SmtpError("The server " + where_ + " gave an unexpected reply: " + reply.text, reply.code)
        .worded("SmtpUnexpectedReply", {where_, reply.text});
}

} // namespace sending
