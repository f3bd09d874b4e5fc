#include "sending/SmtpClient.h"

#include "sending/EhloName.h"
#include "sending/SmtpChannel.h"
#include "text/Clock.h"
#include "text/PeerText.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace sending {

namespace {

constexpr int quitTimeoutMs = 5000;

std::string withoutLineBreaks(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool validHost(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

// What libcurl's debug stream tells about the conversation while it connects: the server's
// replies and the capabilities of its last EHLO reply. What the client sends is never kept:
// the login lines carry the credentials.
struct Transcript {
    std::string partial;
    std::vector<std::string> replyLines;
    std::string lastReply;
    int lastCode = 0;
    bool inEhlo = false;
    bool ehloFirstLine = false;
    bool startTlsAsked = false;
    bool tlsStarted = false;               // from here on nothing can be said in the clear
    std::vector<std::string> capabilities; // keyword and parameters, upper case

    void serverLine(std::string_view line) {
        if (line.size() < 3 ||
            !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            return;
        replyLines.push_back(printableReply(line));
        bool more = line.size() > 3 && line[3] == '-';
        if (inEhlo && line[0] == '2') {
            if (ehloFirstLine)
                ehloFirstLine = false;
            else if (line.size() > 4)
                capabilities.push_back(upper(peertext::cleaned(line.substr(4))));
        }
        if (!more) {
            lastCode = std::stoi(std::string(line.substr(0, 3)));
            lastReply.clear();
            for (const auto& l : replyLines) {
                if (!lastReply.empty())
                    lastReply += '\n';
                lastReply += l;
            }
            replyLines.clear();
            inEhlo = false;
            if (startTlsAsked && lastCode == 220)
                tlsStarted = true;
            startTlsAsked = false;
        }
    }

    void clientCommand(std::string_view data) {
        std::string verb = upper(data.substr(0, std::min<std::size_t>(data.size(), 5)));
        bool ehlo = verb.rfind("EHLO", 0) == 0;
        if (ehlo || verb.rfind("HELO", 0) == 0)
            capabilities.clear();
        inEhlo = ehlo;
        ehloFirstLine = ehlo;
        startTlsAsked = verb.rfind("START", 0) == 0;
    }

    bool has(std::string_view keyword) const {
        return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) {
            return c == keyword || c.rfind(std::string(keyword) + " ", 0) == 0;
        });
    }

    std::vector<std::string> authMechanisms() const {
        std::vector<std::string> out;
        for (const auto& c : capabilities) {
            if (c.rfind("AUTH ", 0) != 0 && c.rfind("AUTH=", 0) != 0)
                continue;
            std::size_t pos = 5;
            while (pos < c.size()) {
                std::size_t end = c.find(' ', pos);
                if (end == std::string::npos)
                    end = c.size();
                if (end > pos)
                    out.push_back(c.substr(pos, end - pos));
                pos = end + 1;
            }
        }
        return out;
    }
};

int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* transcript = static_cast<Transcript*>(user);
    std::string_view chunk(data, size);
    if (type == CURLINFO_HEADER_IN) {
        transcript->partial.append(chunk);
        std::size_t nl;
        while ((nl = transcript->partial.find('\n')) != std::string::npos) {
            std::string line = transcript->partial.substr(0, nl);
            transcript->partial.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            transcript->serverLine(line);
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        transcript->clientCommand(chunk);
    }
    return 0;
}

struct ConnectAttempt {
    using Status = std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)>;
    ConnectAttempt(const SmtpSettings& s, std::string w, Status st, const std::atomic<bool>* stopFlag)
        : settings(s), where(std::move(w)), status(std::move(st)), stop(stopFlag) {}

    const SmtpSettings& settings;
    std::string where;
    Status status; // the English text, its catalogue key and the key's values
    const std::atomic<bool>* stop;
    Transcript transcript;
    char errorText[CURL_ERROR_SIZE] = {};
};

// libcurl keeps the close callback and its data with the connection, which outlives the
// attempt: the data is this small state, kept as long as the handle, pointing at the attempt
// only while it lasts.
struct CloseState {
    const ConnectAttempt* attempt = nullptr;
};

// A server that refused the greeting or EHLO gets its QUIT before the line closes, when the
// line is still in the clear (inside TLS the session is already gone at this point).
int onCloseSocket(void* user, curl_socket_t socket) {
    const auto* state = static_cast<const CloseState*>(user);
    if (const ConnectAttempt* attempt = state->attempt) {
        const Transcript& t = attempt->transcript;
        if (t.lastCode >= 400 && !t.tlsStarted && attempt->settings.security != Security::ImplicitTls) [[maybe_unused]]
            auto n = ::send(socket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return ::close(socket);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* attempt = static_cast<const ConnectAttempt*>(user);
    return attempt->stop && attempt->stop->load() ? 1 : 0;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* attempt = static_cast<ConnectAttempt*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    if (text[0] != '\0')
        attempt->status(std::string("Connecting to ") + text + ".", "SmtpConnecting", {text});
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The catalogue key of a refused connection, by the reason the system gave.
std::string osErrorKey(long error) {
    switch (error) {
    case ECONNREFUSED:
        return "SmtpConnectionRefused";
    case ENETUNREACH:
        return "SmtpNetworkUnreachable";
    case EHOSTUNREACH:
        return "SmtpHostUnreachable";
    case ETIMEDOUT:
        return "SmtpNoAnswer";
    default:
        return "SmtpCannotConnect";
    }
}

std::string secondsCount(int ms) {
    return std::to_string((ms + 999) / 1000);
}

std::string osErrorText(long error) {
    switch (error) {
    case ECONNREFUSED:
        return "connection refused";
    case ENETUNREACH:
        return "the network is unreachable";
    case EHOSTUNREACH:
        return "the host is unreachable";
    case ETIMEDOUT:
        return "no answer";
    default:
        return {};
    }
}

std::string curlText(CURLcode rc, const char* errorText) {
    // libcurl's own text may quote what the server sent.
    return peertext::cleaned(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
}

} // namespace

std::string SmtpError::enhancedCode() const {
    // "550 5.7.1 text" or "550-5.7.1 text": the code after the reply code and its separator.
    const std::string_view text(what());
    if (text.size() < 9 || (text[3] != ' ' && text[3] != '-'))
        return {};
    const std::string_view rest = text.substr(4);
    std::size_t i = 0;
    int parts = 0;
    while (parts < 3) {
        const std::size_t from = i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            ++i;
        if (i == from || i - from > 3)
            return {};
        if (++parts < 3) {
            if (i >= rest.size() || rest[i] != '.')
                return {};
            ++i;
        }
    }
    if (i < rest.size() && rest[i] != ' ')
        return {};
    return std::string(rest.substr(0, i));
}

SmtpClient::SmtpClient() = default;

void SmtpClient::setStopFlag(const std::atomic<bool>* stop) {
    stop_ = stop;
    if (channel_)
        channel_->setStopFlag(stop);
}

SmtpClient::~SmtpClient() {
    // The owner of the event handlers may already be half gone.
    events_ = {};
    disconnect();
}

void SmtpClient::setEvents(Events events) {
    events_ = std::move(events);
}

void SmtpClient::notifyStatus(const std::string& text, const std::string& key, const std::vector<std::string>& args) {
    if (!events_.status)
        return;
    try {
        std::string worded = events_.words && !key.empty() ? events_.words(key, args) : std::string();
        events_.status(worded.empty() ? text : worded);
    } catch (...) {
        // A status display that fails must not break the conversation with the server.
    }
}

void SmtpClient::notify(const std::function<void()>& event) {
    if (!event)
        return;
    try {
        event();
    } catch (...) {
    }
}

bool SmtpClient::isOpen() {
    if (!channel_)
        return false;
    if (pending_ && !channel_->broken())
        return true; // the replies to the envelope sent ahead are due, not unasked
    if (channel_->broken() || !channel_->idleAndUp()) {
        channel_.reset();
        return false;
    }
    return true;
}

namespace {

struct ConnectResult {
    std::shared_ptr<CloseState> closeState; // outlives the handle
    CurlHandle curl;
    CURLcode code = CURLE_OK;
    bool tcpConnected = false;
};

ConnectResult attemptConnect(ConnectAttempt& attempt, const std::string& ehloName) {
    const SmtpSettings& s = attempt.settings;
    ConnectResult result;
    result.closeState = std::make_shared<CloseState>();
    result.closeState->attempt = &attempt;
    result.curl.reset(curl_easy_init());
    CURL* curl = result.curl.get();
    if (!curl)
        throw SmtpError("Cannot connect to " + attempt.where + ": the network library could not start.")
            .worded("SmtpNoLibrary", {attempt.where});

    std::string host = s.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string url =
        (s.security == Security::ImplicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port) + "/";
    if (char* escaped = curl_easy_escape(curl, ehloName.c_str(), static_cast<int>(ehloName.size()))) {
        url += escaped;
        curl_free(escaped);
    }

    long useSsl = CURLUSESSL_NONE;
    switch (s.security) {
    case Security::None:
    case Security::ImplicitTls:
        useSsl = CURLUSESSL_NONE;
        break;
    case Security::StartTlsIfAvailable:
        // With a password to send, "if available" must not become "in the clear": require it.
        useSsl = s.auth ? CURLUSESSL_ALL : CURLUSESSL_TRY;
        break;
    case Security::StartTls:
        useSsl = CURLUSESSL_ALL;
        break;
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, attempt.errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, s.connectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(std::max(1, (s.replyTimeoutMs + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_USE_SSL, useSsl);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str()); // the system's folder of CAs stays in use
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &attempt.transcript);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &attempt);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, result.closeState.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &attempt);
    // The login is ours, on the open channel: a refusal then still gets its QUIT, and a
    // server that offers no login at all is told apart from one that refused it.

    attempt.status("Resolving hostname " + s.host + ".", "SmtpResolving", {s.host});
    result.code = curl_easy_perform(curl);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    result.tcpConnected = connectTime > 0;
    // The transcript and the socket callback point into the attempt, which ends before the handle.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    return result;
}

[[noreturn]] void throwConnectError(const ConnectAttempt& attempt, const ConnectResult& result) {
    const SmtpSettings& s = attempt.settings;
    const std::string& where = attempt.where;
    const Transcript& t = attempt.transcript;
    std::string detail = curlText(result.code, attempt.errorText);
    std::string reply = t.lastReply.empty() ? detail : t.lastReply;
    switch (result.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw SmtpError("Cannot connect to " + where + ": the server name is not known.", SmtpError::Cause::Unreachable)
            .worded("SmtpUnknownName", {where});
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(result.curl.get(), CURLINFO_OS_ERRNO, &osError);
        std::string why = osErrorText(osError);
        throw SmtpError("Cannot connect to " + where + ": " + (why.empty() ? detail : why) + ".",
                        SmtpError::Cause::Unreachable)
            .worded(osErrorKey(osError), {where, detail});
    }
    case CURLE_OPERATION_TIMEDOUT:
        if (!result.tcpConnected)
            throw SmtpError("Cannot connect to " + where + ": no answer within " + secondsText(s.connectTimeoutMs) +
                                ".",
                            SmtpError::Cause::Timeout)
                .worded("SmtpConnectTimeout", {where, secondsCount(s.connectTimeoutMs)});
        // Connected, but no greeting: a port that waits for TLS first, spoken to in plain text.
        throw SmtpError("The server " + where + " did not answer in time while connecting (" +
                            secondsText(s.connectTimeoutMs) + ").",
                        s.security == Security::ImplicitTls ? SmtpError::Cause::Timeout : SmtpError::Cause::TlsMismatch)
            .worded("SmtpGreetingTimeout", {where, secondsCount(s.connectTimeoutMs)});
    case CURLE_WEIRD_SERVER_REPLY:
        throw SmtpError("The server " + where + " refused the connection: " + reply, t.lastCode)
            .worded("SmtpRefusedConnection", {where, reply});
    case CURLE_REMOTE_ACCESS_DENIED:
        throw SmtpError("The server " + where + " refused the greeting (EHLO and HELO): " + reply, t.lastCode)
            .worded("SmtpRefusedGreeting", {where, reply});
    case CURLE_ABORTED_BY_CALLBACK:
        throw SmtpError("Sending was stopped while connecting to " + where + ".").worded("SmtpStopped", {where});
    case CURLE_USE_SSL_FAILED:
        if (s.security == Security::StartTlsIfAvailable)
            throw SmtpError("The server " + where +
                                " offers no encryption (STARTTLS); the password was not sent over an unencrypted "
                                "connection.",
                            SmtpError::Cause::TlsMismatch)
                .worded("SmtpNoTlsPasswordKept", {where});
        throw SmtpError("The server " + where + " offers no encryption (STARTTLS).", SmtpError::Cause::TlsMismatch)
            .worded("SmtpNoTls", {where});
    case CURLE_PEER_FAILED_VERIFICATION:
        throw SmtpError("The server's certificate is not trusted: " + where + ": " + detail,
                        SmtpError::Cause::Certificate)
            .worded("SmtpUntrusted", {where, detail});
    case CURLE_SSL_CACERT_BADFILE:
        throw SmtpError("Cannot read the certificate file \"" + s.caFile + "\": " + detail)
            .worded("SmtpCaFile", {s.caFile, detail});
    case CURLE_SSL_CONNECT_ERROR:
        throw SmtpError("Cannot set up an encrypted connection to " + where + ": " + detail,
                        SmtpError::Cause::TlsMismatch)
            .worded("SmtpTlsFailed", {where, detail});
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        throw SmtpError("The server " + where + " closed the connection: " + detail)
            .worded("SmtpClosedWhy", {where, detail});
    default:
        throw SmtpError("Cannot connect to " + where + ": " + detail).worded("SmtpCannotConnect", {where, detail});
    }
}

} // namespace

void SmtpClient::connect(const SmtpSettings& settings) {
    disconnect();
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)globalInit;

    std::string where = settings.host + ":" + std::to_string(settings.port);
    if (settings.host.empty())
        throw SmtpError("No SMTP server is set.").worded("SmtpNoServer", {});
    if (!validHost(settings.host))
        throw SmtpError("The SMTP server name \"" + printableReply(settings.host) + "\" is not valid.")
            .worded("SmtpBadName", {printableReply(settings.host)});
    if (settings.port < 1 || settings.port > 65535)
        throw SmtpError("The SMTP port " + std::to_string(settings.port) + " is not valid.")
            .worded("SmtpBadPort", {std::to_string(settings.port)});

    auto status = [this](const std::string& text, const std::string& key, const std::vector<std::string>& args) {
        notifyStatus(text, key, args);
    };
    // A name that is not a domain by the grammar is refused by strict servers: the address
    // literal of our end is always acceptable.
    std::string ehloName =
        settings.ehloName.empty() ? defaultEhloName(settings.host, settings.port) : settings.ehloName;
    if (!isEhloName(ehloName)) {
        ehloName = localAddressLiteral(settings.host, settings.port);
        if (ehloName.empty())
            ehloName = "[127.0.0.1]";
    }
    std::optional<ConnectAttempt> attempt;
    ConnectResult result;
    for (bool retried = false;; retried = true) {
        attempt.emplace(settings, where, status, stop_);
        result = attemptConnect(*attempt, ehloName);
        // A server that checks the name against our address refuses a name it cannot verify;
        // the literal of the address itself it takes. One more connection tries it.
        if (result.code != CURLE_REMOTE_ACCESS_DENIED || retried || isAddressLiteral(ehloName))
            break;
        const std::string literal = localAddressLiteral(settings.host, settings.port);
        if (literal.empty())
            break;
        result.curl.reset(); // its goodbye goes while the attempt it reports to still exists
        ehloName = literal;
    }
    if (result.code != CURLE_OK)
        throwConnectError(*attempt, result);

    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(result.curl.get(), CURLINFO_ACTIVESOCKET, &socket);
    if (socket == CURL_SOCKET_BAD)
        throw SmtpError("The server " + where + " closed the connection.").worded("SmtpClosed", {where});
    result.closeState->attempt = nullptr;
    SmtpCapabilities offered;
    offered.eightBitMime = attempt->transcript.has("8BITMIME");
    offered.pipelining = attempt->transcript.has("PIPELINING");
    offered.authMechanisms = attempt->transcript.authMechanisms();
    channel_ = std::make_unique<SmtpChannel>(std::move(result.curl), socket, where, settings.replyTimeoutMs,
                                             std::move(offered), stop_, std::move(result.closeState));
    unfinished_ = false;
    if (settings.auth)
        logIn(settings);
    notify(events_.connected);
}

namespace {

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

} // namespace

// AUTH LOGIN, or PLAIN when the server has no LOGIN. Any failure ends with QUIT and no connection.
void SmtpClient::logIn(const SmtpSettings& settings) {
    SmtpChannel& c = *channel_;
    const SmtpCapabilities& offered = c.capabilities();
    try {
        if (!offered.offersAuth()) {
            std::string advice = settings.security == Security::None ? "; choose STARTTLS" : "";
            throw SmtpError("The server " + c.where() + " offers no login on this connection" + advice + ".",
                            SmtpError::Cause::NoLogin)
                .worded("SmtpNoLogin", {c.where()});
        }
        const bool login = offered.offers("LOGIN");
        if (!login && !offered.offers("PLAIN")) {
            std::string list;
            for (const auto& m : offered.authMechanisms)
                list += (list.empty() ? "" : " ") + m;
            throw SmtpError("The server " + c.where() + " offers no login method this program knows (" + list + ").")
                .worded("SmtpNoLoginMethod", {c.where(), list});
        }
        try {
            if (login) {
                c.command("AUTH LOGIN", 3);
                c.command(base64(settings.user), 3);
                c.command(base64(settings.password), 2);
            } else {
                c.command("AUTH PLAIN " + base64(std::string(1, '\0') + settings.user + '\0' + settings.password), 2);
            }
        } catch (const SmtpError& e) {
            if (e.replyCode() == 0)
                throw;
            throw SmtpError("The server " + c.where() + " refused the login: " + e.what(), e.replyCode(),
                            SmtpError::Kind::Other, SmtpError::Cause::Login)
                .worded("SmtpLoginRefused", {c.where(), e.what()});
        }
    } catch (...) {
        disconnect();
        throw;
    }
}

namespace {

void expectAnswering(SmtpChannel& c, SmtpReply reply, int expectedClass, SmtpError::Command command) {
    try {
        c.expect(std::move(reply), expectedClass);
    } catch (SmtpError& e) {
        throw e.answering(command);
    }
}

SmtpReply commandAnswering(SmtpChannel& c, const std::string& line, int expectedClass, SmtpError::Command command) {
    try {
        return c.command(line, expectedClass);
    } catch (SmtpError& e) {
        if (e.replyCode() != 0)
            e.answering(command);
        throw;
    }
}

} // namespace

void SmtpClient::send(const Mail& mail, const Mail* next) {
    sendText(mail, next);
    awaitAccepted();
}

void SmtpClient::sendText(const Mail& mail, const Mail* next) {
    if (!channel_)
        throw SmtpError("There is no connection to the SMTP server.").worded("SmtpNotConnected", {});
    contentSent_ = false;
    awaiting_ = false;
    guarded([&] { transaction(mail, next); });
    awaiting_ = true;
}

void SmtpClient::awaitAccepted() {
    if (!channel_ || !awaiting_)
        throw SmtpError("There is no connection to the SMTP server.").worded("SmtpNotConnected", {});
    awaiting_ = false;
    guarded([&] {
        SmtpChannel& c = *channel_;
        SmtpReply reply = c.readReply(c.deadline());
        unfinished_ = false; // whatever the answer, the transaction is over
        expectAnswering(c, std::move(reply), 2, SmtpError::Command::Text);
    });
    notify(events_.workEnd);
}

template <typename Step> void SmtpClient::guarded(Step&& step) {
    try {
        step();
    } catch (const SmtpError& e) {
        const bool broken = channel_ && channel_->broken();
        // After a time-out or a lost line a late reply could pass for the answer to the next
        // command: this connection is done with.
        if (broken) {
            channel_.reset();
            pending_.reset();
        }
        // A line that broke after the text went out may have delivered the mail: going again
        // is then no longer safe, unless the server said plainly (421) that it did not take it.
        if (e.kind() == SmtpError::Kind::Closed && contentSent_ && e.replyCode() != 421)
            throw SmtpError(e.what(), e.replyCode(), SmtpError::Kind::Other, e.cause())
                .worded(e.textKey(), e.textArgs());
        throw;
    }
}

SmtpClient::Envelope SmtpClient::envelopeOf(const Mail& mail) const {
    Envelope e;
    e.quoted = needsQuotedPrintable(mail.body, channel_->capabilities().eightBitMime);
    e.mailFrom = "MAIL FROM:<" + withoutLineBreaks(mail.from) + ">";
    if (channel_->capabilities().eightBitMime && !e.quoted)
        e.mailFrom += " BODY=8BITMIME";
    e.rcptTo = "RCPT TO:<" + withoutLineBreaks(mail.to) + ">";
    return e;
}

std::string SmtpClient::envelopeLines(const Envelope& e, bool reset) {
    return (reset ? "RSET\r\n" : "") + e.mailFrom + "\r\n" + e.rcptTo + "\r\nDATA\r\n";
}

// The replies to a pipelined envelope, in order; the first refusal is the one reported, but
// every reply is read so that none is left for the next command.
void SmtpClient::envelopeReplies(bool reset) {
    SmtpChannel& c = *channel_;
    using Command = SmtpError::Command;
    struct Answer {
        SmtpReply reply;
        int expected;
        Command command;
    };
    std::vector<Answer> replies;
    if (reset)
        replies.push_back({c.readReply(c.deadline()), 2, Command::None});
    replies.push_back({c.readReply(c.deadline()), 2, Command::Mail});
    replies.push_back({c.readReply(c.deadline()), 2, Command::Rcpt});
    replies.push_back({c.readReply(c.deadline()), 3, Command::Data});
    const bool dataAccepted = replies.back().reply.code / 100 == 3;
    for (Answer& answer : replies) {
        if (answer.reply.code / 100 == answer.expected)
            continue;
        if (dataAccepted) {
            // The server waits for a text although the envelope failed: an empty one ends it.
            c.write(".\r\n", c.deadline());
            c.readReply(c.deadline());
        }
        expectAnswering(c, std::move(answer.reply), answer.expected, answer.command);
    }
}

void SmtpClient::transaction(const Mail& mail, const Mail* next) {
    SmtpChannel& c = *channel_;
    const Envelope envelope = envelopeOf(mail);
    if (pending_) {
        const Envelope ahead = *pending_;
        pending_.reset();
        if (ahead.mailFrom != envelope.mailFrom || ahead.rcptTo != envelope.rcptTo || ahead.quoted != envelope.quoted) {
            // The envelope sent ahead was for another mail. When the server already waits for
            // its text, only the end of the connection takes it back.
            const SmtpReply mailReply = c.readReply(c.deadline());
            const SmtpReply rcptReply = c.readReply(c.deadline());
            const SmtpReply dataReply = c.readReply(c.deadline());
            if (dataReply.code / 100 == 3 || mailReply.code == 421 || rcptReply.code == 421 || dataReply.code == 421) {
                channel_.reset();
                throw SmtpError("The connection to the server was given up for a mail announced ahead.", 0,
                                SmtpError::Kind::Closed);
            }
            unfinished_ = true;
            return transaction(mail, next);
        }
        unfinished_ = true;
        envelopeReplies(false);
    } else {
        if (!c.idleAndUp()) {
            // Nothing of this mail has gone out: connecting again and sending it is safe.
            std::string text =
                "The server " + c.where() + " closed the connection" + (c.unasked().empty() ? "." : ": " + c.unasked());
            c.failClosed(text, c.unasked().rfind("421", 0) == 0 ? 421 : 0);
        }
        const bool reset = unfinished_;
        unfinished_ = true;
        if (c.capabilities().pipelining) {
            c.write(envelopeLines(envelope, reset), c.deadline());
            envelopeReplies(reset);
        } else {
            if (reset)
                c.command("RSET", 2);
            commandAnswering(c, envelope.mailFrom, 2, SmtpError::Command::Mail);
            commandAnswering(c, envelope.rcptTo, 2, SmtpError::Command::Rcpt);
            commandAnswering(c, "DATA", 3, SmtpError::Command::Data);
        }
    }
    unfinished_ = true;

    notify(events_.workBegin);
    notifyStatus("Sending the message text.", "SmtpSendingText");
    std::string wire =
        dataForWire(BuildMessage(mail, messageDate(wallclock::now()), makeMessageId(mail.from), envelope.quoted));
    // The next mail's envelope rides along with this text: one round trip per mail.
    std::optional<Envelope> ahead;
    // Once a stop is asked for, no further mail is announced.
    if (next && c.capabilities().pipelining && !(stop_ && stop_->load())) {
        ahead = envelopeOf(*next);
        wire += envelopeLines(*ahead, false);
    }
    contentSent_ = true;
    c.write(wire, c.deadline());
    pending_ = ahead;
}

void SmtpClient::disconnect() {
    if (!channel_)
        return;
    notifyStatus("Disconnecting.", "SmtpDisconnecting");
    try {
        SmtpChannel& c = *channel_;
        bool waitsForText = false;
        if (pending_ && !c.broken()) {
            // An envelope sent ahead that no text follows: when the server waits for the text,
            // QUIT would be taken for it, so the line is just closed.
            pending_.reset();
            c.readReply(c.deadline());
            c.readReply(c.deadline());
            waitsForText = c.readReply(c.deadline()).code / 100 == 3;
        }
        if (!waitsForText && !c.broken() && c.idleAndUp()) {
            auto until =
                SmtpChannel::Clock::now() + std::chrono::milliseconds(std::min(c.replyTimeoutMs(), quitTimeoutMs));
            c.write("QUIT\r\n", until);
            c.readReply(until);
        }
    } catch (...) {
        // The connection is closed below whatever the server said.
    }
    channel_.reset();
    pending_.reset();
    unfinished_ = false;
    awaiting_ = false;
}

} // namespace sending
