#pragma once

#include "sending/SmtpClient.h"

#include <atomic>
#include <chrono>

namespace sending {

// What a failed mail means for the rest of a run, from what the server said and how this
// connection went so far. The counters are the policy's own: the run tells it of each new
// connection and each mail taken.
class ServerPolicy {
public:
    // A server that refused this many mails in a row and then hung up refuses the session.
    static constexpr int kRefusalsBeforeHangUp = 2;

    // maxReconnects: connections in a row that may close before taking a mail, each followed by
    // a new one after a pause that starts at pauseMs and grows fourfold.
    ServerPolicy(int maxReconnects, int pauseMs, bool loginSet)
        : maxReconnects_(maxReconnects), pauseMs_(pauseMs), loginSet_(loginSet) {}

    enum class Verdict {
        Reconnect,    // connect again after pauseMs and send the same mail: the server did not take it
        Hold,         // this message stays, refused for good; the run goes on
        EndSession,   // the server refuses the session: end the run with advice (advice)
        EndHungUp,    // the server hung up after refusals in a row (refusedInRow())
        EndRateLimit, // the server limits the pace: end the run, trying again would count against it
        End,          // end the run; the message goes next time
    };
    struct Decision {
        Verdict verdict = Verdict::End;
        const char* advice = nullptr; // a catalogue key, for EndSession
        int pauseMs = 0;              // for Reconnect
    };

    void connected();
    void delivered();
    Decision afterFailure(const SmtpError& e);
    int refusedInRow() const { return refusedInRow_; }

private:
    const char* sessionRefusal(const SmtpError& e) const;

    int maxReconnects_, pauseMs_;
    bool loginSet_;
    int deliveredOnLine_ = 0; // mails the server took on this connection
    int refusedInRow_ = 0;    // mails refused for good on this connection since the last one taken
    int unproductive_ = 0;    // connections in a row that closed before taking a mail
};

// At most so many mails a minute: each one starts no sooner than its share of a minute after
// the one before.
class Pace {
public:
    explicit Pace(int perMinute) : perMinute_(perMinute) {}
    bool set() const { return perMinute_ > 0; }
    // Waits until the next mail's turn has come; a stop cuts the wait short. Waiting before a
    // new connection, too, keeps a server that ends idle sessions from ending that one.
    void wait(const std::atomic<bool>& stop) const;
    void started() { last_ = std::chrono::steady_clock::now(); }

private:
    int perMinute_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace sending
