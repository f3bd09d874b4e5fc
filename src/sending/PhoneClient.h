#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct curl_slist;

namespace sending {

// How far a message handed to the phone got, as the phone's gateway app reports it.
enum class MessageState { Pending, Processed, Sent, Delivered, Failed };

std::optional<MessageState> messageStateNamed(std::string_view name);
const char* messageStateName(MessageState state);
// Delivered and Failed do not change any more; the others are asked again later.
inline bool isFinal(MessageState state) {
    return state == MessageState::Delivered || state == MessageState::Failed;
}

// Where the phone's HTTP server listens, and how long we wait for it.
struct PhoneEndpoint {
    std::string host;
    int port = 8080;
    std::string user = "sms";
    std::string password;
    bool https = false;
    std::string caFile; // a certificate trusted besides the system's (a phone's self-made one)
    int connectTimeoutMs = 5000;
    int replyTimeoutMs = 15000;
};

class PhoneError : public std::runtime_error {
public:
    enum class Cause {
        Unreachable, // nothing answers at the address, or the line broke: the phone is away
        Timeout,     // it stopped answering
        Login,       // user or password refused
        Certificate, // HTTPS offered with a certificate we cannot check
        Refused,     // the phone refused this message (4xx): another message may go
        Other,       // the phone's server failed (5xx) or answered what we cannot read
    };
    PhoneError(Cause cause, int status, const std::string& what)
        : std::runtime_error(what), cause_(cause), status_(status) {}
    Cause cause() const { return cause_; }
    int status() const { return status_; } // the HTTP status; 0 when none came
    // The request may have reached the phone: its fate is asked by id before it goes again.
    bool mayHaveArrived() const { return cause_ == Cause::Timeout || cause_ == Cause::Unreachable; }

private:
    Cause cause_;
    int status_;
};

// The local HTTP API of an SMS gateway app on the user's Android phone: POST /message hands
// over one message (the phone cuts it into parts itself), GET /message/{id} reads its state.
// Basic auth on every request; one connection kept open across requests. Not thread-safe.
class PhoneClient {
public:
    explicit PhoneClient(PhoneEndpoint endpoint);
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    // Hands the message over under our own id, so that asking again by that id tells whether
    // it arrived. An id the phone already holds counts as handed over. Throws PhoneError.
    MessageState send(const std::string& id, const std::string& utf8Text, const std::string& number);

    // nullopt when the phone does not know the id. Throws PhoneError.
    std::optional<MessageState> state(const std::string& id);

private:
    struct Reply {
        long status = 0;
        std::string body;
    };
    Reply request(const std::string& method, const std::string& path, const std::string& body);
    std::string url(const std::string& path) const;

    PhoneEndpoint endpoint_;
    void* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

// The number in international form: "+", the country code, the operator's code and the
// subscriber number, digits only; without a country code, the operator's code and the number.
std::string internationalNumber(std::string_view countryCode, std::string_view operatorCode, std::string_view nomb);

} // namespace sending
