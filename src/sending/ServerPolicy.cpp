#include "sending/ServerPolicy.h"

#include <algorithm>
#include <string>
#include <thread>

namespace sending {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A 421 that says the server limits how fast or how much a client sends, in the words such
// servers use ("rate limit exceeded", "too many connections from ..."). A 450 of the same
// kind ends the run as any refusal for now does, and leaves the connection standing.
bool rateLimited(const SmtpError& e) {
    if (e.replyCode() != 421)
        return false;
    const std::string text = lower(e.what());
    for (std::size_t at = text.find("rate"); at != std::string::npos; at = text.find("rate", at + 1))
        if (at == 0 || !(text[at - 1] >= 'a' && text[at - 1] <= 'z'))
            return true;
    for (const char* words : {"too fast", "slow down", "too many connections", "too much mail"})
        if (text.find(words) != std::string::npos)
            return true;
    return false;
}

} // namespace

void ServerPolicy::connected() {
    deliveredOnLine_ = 0;
    refusedInRow_ = 0;
}

void ServerPolicy::delivered() {
    ++deliveredOnLine_;
    refusedInRow_ = 0;
    unproductive_ = 0; // a connection that delivers renews the budget of reconnections
}

// No login, no encryption, or a sender the server takes from nobody on this connection: the
// same refusal awaits every other mail.
const char* ServerPolicy::sessionRefusal(const SmtpError& e) const {
    if (e.replyCode() == 530) {
        if (lower(e.what()).find("starttls") != std::string::npos)
            return "AdviceNeedsEncryption";
        return loginSet_ ? "AdviceLogin" : "AdviceNeedsLogin";
    }
    const std::string enhanced = e.enhancedCode();
    if (e.command() == SmtpError::Command::Mail && e.permanent() && (enhanced == "5.7.0" || enhanced == "5.7.1"))
        return "AdviceSenderRefused";
    return nullptr;
}

ServerPolicy::Decision ServerPolicy::afterFailure(const SmtpError& e) {
    if (const char* advice = sessionRefusal(e))
        return {Verdict::EndSession, advice};
    if (e.kind() == SmtpError::Kind::Closed) {
        if (refusedInRow_ >= kRefusalsBeforeHangUp)
            return {Verdict::EndHungUp};
        if (rateLimited(e))
            return {Verdict::EndRateLimit};
        // A server that just took mail is connected to again at once; one that took nothing
        // gets more time with each try, so that the tries do not count against its limits.
        if (deliveredOnLine_ == 0)
            ++unproductive_;
        if (unproductive_ <= maxReconnects_) {
            const int pause = unproductive_ == 0 ? 0 : pauseMs_ << (2 * std::min(unproductive_ - 1, 8));
            return {Verdict::Reconnect, nullptr, pause};
        }
        return {Verdict::End};
    }
    // Refused for good: this message stays and the others go. When the server closes the line
    // after it too, the next mail finds out and the rules above decide.
    if (e.permanent()) {
        ++refusedInRow_;
        return {Verdict::Hold};
    }
    return {Verdict::End};
}

void Pace::wait(const std::atomic<bool>& stop) const {
    using Clock = std::chrono::steady_clock;
    if (!set() || last_ == Clock::time_point{})
        return;
    const auto until = last_ + std::chrono::microseconds(60'000'000 / perMinute_);
    for (auto now = Clock::now(); now < until && !stop.load(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
}

} // namespace sending
