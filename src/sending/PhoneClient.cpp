/*
 * Talks to the phone over HTTP through one libcurl handle that lives as long as the client, and
 * turns its JSON answers into message states. Both send and state go through request, which throws
 * for a failed transfer or a refused login and hands back any other status for its caller to
 * judge. Options stay set on the handle between requests, so request sets the ones that change
 * each time. The cause in each PhoneError lets the caller tell trouble with one message from
 * trouble with the phone.
 */
#include "sending/PhoneClient.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace sending {

namespace {

// Read in both directions, so a name must match the phone's spelling exactly, capitals included.
// The names also become part of text keys in deliveryStatesText, such as "StateSent".
constexpr std::array<std::pair<MessageState, const char*>, 5> kStates = {{
    {MessageState::Pending, "Pending"},
    {MessageState::Processed, "Processed"},
    {MessageState::Sent, "Sent"},
    {MessageState::Delivered, "Delivered"},
    {MessageState::Failed, "Failed"},
}};

// libcurl may call this several times for one reply, with bytes that have no terminating zero.
// Returning any other count than it was given would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// The phone's own words for a refusal: the "message" or "error" of a JSON body, else the body.
std::string replyText(const std::string& body) {
    // With exceptions switched off, a body that is not JSON gives a discarded value; that is no
    // object, so the loop finds nothing and the body itself is used.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    for (const char* key : {"message", "error"})
        if (json.is_object() && json.contains(key) && json[key].is_string())
            return json[key].get<std::string>();
    // Cut to 200 bytes, so that a whole error page does not end up in the message.
    return body.substr(0, 200);
}

// A body that is not JSON, has no state string or names an unknown state ends in the same error,
// even when the HTTP status was a success.
MessageState stateOf(const std::string& body, long status) {
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("state") && json["state"].is_string())
        if (const auto state = messageStateNamed(json["state"].get<std::string>()))
            return *state;
    throw PhoneError(PhoneError::Cause::Other, static_cast<int>(status), "The phone's answer holds no message state");
}

std::string digitsOf(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

} // namespace

std::optional<MessageState> messageStateNamed(std::string_view name) {
    for (const auto& [state, text] : kStates)
        if (name == text)
            return state;
    return std::nullopt;
}

const char* messageStateName(MessageState state) {
    for (const auto& [s, text] : kStates)
        if (s == state)
            return text;
    return "";
}

// Country "+380", operator "67" and number "0012345" give "+3806712345": the leading zeros go from
// the subscriber number only, those of the operator's code stay. A number of nothing but zeros
// becomes empty, so callers check for a number first.
std::string internationalNumber(std::string_view countryCode, std::string_view operatorCode, std::string_view nomb) {
    std::string number = digitsOf(nomb);
    number.erase(0, number.find_first_not_of('0')); // the number in decimal, as the e-mail address has it
    const std::string country = digitsOf(countryCode);
    return (country.empty() ? "" : "+" + country) + digitsOf(operatorCode) + number;
}

// A handle that could not be made is not reported here; the first request throws for it.
PhoneClient::PhoneClient(PhoneEndpoint endpoint) : endpoint_(std::move(endpoint)) {
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Accept: application/json");
}

PhoneClient::~PhoneClient() {
    if (curl_)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    // The handle only points to this list and does not own it, so the list is freed after the
    // handle.
    curl_slist_free_all(headers_);
}

std::string PhoneClient::url(const std::string& path) const {
    // A colon in the host means an IPv6 address, which needs brackets or its colons would run into
    // the port's. The path must begin with a slash and be escaped already.
    const bool ipv6 = endpoint_.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + endpoint_.host + "]" : endpoint_.host;
    return (endpoint_.https ? "https://" : "http://") + host + ":" + std::to_string(endpoint_.port) + path;
}

PhoneClient::Reply PhoneClient::request(const std::string& method, const std::string& path, const std::string& body) {
    CURL* curl = static_cast<CURL*>(curl_);
    if (!curl)
        throw PhoneError(PhoneError::Cause::Other, 0, "libcurl could not be started");
    Reply reply;
    // Starts as zeros, so an empty buffer after a failure means libcurl gave no detail and its
    // general text for the code is used.
    char error[CURL_ERROR_SIZE] = {};
    const std::string address = url(path);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, endpoint_.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, endpoint_.password.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint_.connectTimeoutMs));
    // This limit covers the whole transfer, connecting included, so the two are added: 5000 and
    // 15000 allow 20000 ms in all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(endpoint_.connectTimeoutMs + endpoint_.replyTimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as a plain 3xx status, which send and state both report as cause
    // Other.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!endpoint_.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint_.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the body; it must stay alive until the transfer is over, as the
        // caller's string does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
        // Needed on a kept handle: after a send it would otherwise still be set to POST.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        const std::string what = "http" + std::string(endpoint_.https ? "s" : "") + "://" + endpoint_.host + ":" +
                                 std::to_string(endpoint_.port) + ": " + (error[0] ? error : curl_easy_strerror(rc));
        using Cause = PhoneError::Cause;
        Cause cause = Cause::Other;
        // A line that broke after the request went out counts as Unreachable too, so
        // mayHaveArrived holds for it and the message's fate stays open.
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            cause = Cause::Unreachable;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            cause = Cause::Timeout;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            cause = Cause::Certificate;
            break;
        default:
            break;
        }
        throw PhoneError(cause, 0, what);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Caught before send looks at the status: as an ordinary 4xx a wrong password would count as a
    // refusal of the one message, and each further message would be tried and held in turn.
    if (reply.status == 401 || reply.status == 403)
        throw PhoneError(PhoneError::Cause::Login, static_cast<int>(reply.status),
                         "HTTP " + std::to_string(reply.status) + ": " + replyText(reply.body));
    return reply;
}

MessageState PhoneClient::send(const std::string& id, const std::string& utf8Text, const std::string& number) {
    nlohmann::json message = {
        {"id", id},
        {"textMessage", {{"text", utf8Text}}},
        {"phoneNumbers", {number}},
        {"withDeliveryReport", true},
    };
    // A text that is not valid UTF-8 goes with the bad bytes replaced rather than not at all.
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const Reply reply = request("POST", "/message", body);
    // If the phone answers 409 but then does not know the id, the message still counts as handed
    // over, with Pending as its state.
    if (reply.status == 409) // the phone has this id already: it arrived with an earlier try
        return state(id).value_or(MessageState::Pending);
    if (reply.status >= 200 && reply.status < 300)
        return stateOf(reply.body, reply.status);
    const std::string what = "HTTP " + std::to_string(reply.status) + ": " + replyText(reply.body);
    // A 4xx concerns this message alone, so the dispatch holds it and goes on; a 5xx or a redirect
    // is the server's trouble and ends the run.
    throw PhoneError(reply.status >= 400 && reply.status < 500 ? PhoneError::Cause::Refused : PhoneError::Cause::Other,
                     static_cast<int>(reply.status), what);
}

std::optional<MessageState> PhoneClient::state(const std::string& id) {
    char* escaped = curl_easy_escape(static_cast<CURL*>(curl_), id.c_str(), static_cast<int>(id.size()));
    const std::string path = "/message/" + std::string(escaped ? escaped : "");
    curl_free(escaped);
    const Reply reply = request("GET", path, {});
    // Not an error: the dispatch takes it as leave to send the message again under the same id.
    if (reply.status == 404)
        return std::nullopt;
    if (reply.status >= 200 && reply.status < 300)
        return stateOf(reply.body, reply.status);
    throw PhoneError(PhoneError::Cause::Other, static_cast<int>(reply.status),
                     "HTTP " + std::to_string(reply.status) + ": " + replyText(reply.body));
}

} // namespace sending
