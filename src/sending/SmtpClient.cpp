#include "sending/SmtpClient.h"

#include "sending/SmtpChannel.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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

bool validEhloName(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    return validHost(name);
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
                capabilities.push_back(upper(line.substr(4)));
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
        }
    }

    void clientCommand(std::string_view data) {
        std::string verb = upper(data.substr(0, std::min<std::size_t>(data.size(), 5)));
        bool ehlo = verb.rfind("EHLO", 0) == 0;
        if (ehlo || verb.rfind("HELO", 0) == 0)
            capabilities.clear();
        inEhlo = ehlo;
        ehloFirstLine = ehlo;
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
    ConnectAttempt(const SmtpSettings& s, std::string w, std::function<void(const std::string&)> st)
        : settings(s), where(std::move(w)), status(std::move(st)) {}

    const SmtpSettings& settings;
    std::string where;
    std::function<void(const std::string&)> status;
    Transcript transcript;
    char errorText[CURL_ERROR_SIZE] = {};
};

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* attempt = static_cast<ConnectAttempt*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    else if (address->family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    if (text[0] != '\0')
        attempt->status(std::string("Connecting to ") + text + ".");
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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
    return errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc));
}

} // namespace

SmtpClient::SmtpClient() = default;

SmtpClient::~SmtpClient() {
    // The owner of the event handlers may already be half gone.
    events_ = {};
    disconnect();
}

void SmtpClient::setEvents(Events events) {
    events_ = std::move(events);
}

void SmtpClient::notifyStatus(const std::string& text) {
    if (!events_.status)
        return;
    try {
        events_.status(text);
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
    if (channel_->broken() || !channel_->idleAndUp()) {
        channel_.reset();
        return false;
    }
    return true;
}

namespace {

struct ConnectResult {
    CurlHandle curl;
    CURLcode code = CURLE_OK;
    bool tcpConnected = false;
};

ConnectResult attemptConnect(ConnectAttempt& attempt, const char* loginOptions) {
    const SmtpSettings& s = attempt.settings;
    ConnectResult result;
    result.curl.reset(curl_easy_init());
    CURL* curl = result.curl.get();
    if (!curl)
        throw SmtpError("Cannot connect to " + attempt.where + ": the network library could not start.");

    std::string host = s.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string url =
        (s.security == Security::ImplicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port) + "/";
    if (validEhloName(s.ehloName)) {
        char* escaped = curl_easy_escape(curl, s.ehloName.c_str(), static_cast<int>(s.ehloName.size()));
        if (escaped) {
            url += escaped;
            curl_free(escaped);
        }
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
    if (s.auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, loginOptions);
    }

    attempt.status("Resolving hostname " + s.host + ".");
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
        throw SmtpError("Cannot connect to " + where + ": the server name is not known.");
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(result.curl.get(), CURLINFO_OS_ERRNO, &osError);
        std::string why = osErrorText(osError);
        throw SmtpError("Cannot connect to " + where + ": " + (why.empty() ? detail : why) + ".");
    }
    case CURLE_OPERATION_TIMEDOUT:
        if (!result.tcpConnected)
            throw SmtpError("Cannot connect to " + where + ": no answer within " + secondsText(s.connectTimeoutMs) +
                            ".");
        throw SmtpError("The server " + where + " did not answer in time while connecting (" +
                        secondsText(s.connectTimeoutMs) + ").");
    case CURLE_WEIRD_SERVER_REPLY:
        throw SmtpError("The server " + where + " refused the connection: " + reply, t.lastCode);
    case CURLE_REMOTE_ACCESS_DENIED:
        throw SmtpError("The server " + where + " refused the greeting (EHLO and HELO): " + reply, t.lastCode);
    case CURLE_LOGIN_DENIED:
        throw SmtpError("The server " + where + " refused the login: " + reply, t.lastCode);
    case CURLE_USE_SSL_FAILED:
        if (s.security == Security::StartTlsIfAvailable)
            throw SmtpError("The server " + where +
                            " offers no encryption (STARTTLS); the password was not sent over an unencrypted "
                            "connection.");
        throw SmtpError("The server " + where + " offers no encryption (STARTTLS).");
    case CURLE_PEER_FAILED_VERIFICATION:
        throw SmtpError("The server's certificate is not trusted: " + where + ": " + detail);
    case CURLE_SSL_CACERT_BADFILE:
        throw SmtpError("Cannot read the certificate file \"" + s.caFile + "\": " + detail);
    case CURLE_SSL_CONNECT_ERROR:
        throw SmtpError("Cannot set up an encrypted connection to " + where + ": " + detail);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        throw SmtpError("The server " + where + " closed the connection: " + detail);
    default:
        throw SmtpError("Cannot connect to " + where + ": " + detail);
    }
}

} // namespace

void SmtpClient::connect(const SmtpSettings& settings) {
    disconnect();
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)globalInit;

    std::string where = settings.host + ":" + std::to_string(settings.port);
    if (settings.host.empty())
        throw SmtpError("No SMTP server is set.");
    if (!validHost(settings.host))
        throw SmtpError("The SMTP server name \"" + printableReply(settings.host) + "\" is not valid.");
    if (settings.port < 1 || settings.port > 65535)
        throw SmtpError("The SMTP port " + std::to_string(settings.port) + " is not valid.");

    auto status = [this](const std::string& text) { notifyStatus(text); };
    ConnectAttempt attempt(settings, where, status);
    ConnectResult result = attemptConnect(attempt, "AUTH=LOGIN");
    if (result.code == CURLE_LOGIN_DENIED) {
        // No LOGIN on offer: libcurl gave up without trying. Take PLAIN when the server has it.
        auto offered = attempt.transcript.authMechanisms();
        bool login = std::find(offered.begin(), offered.end(), "LOGIN") != offered.end();
        bool plain = std::find(offered.begin(), offered.end(), "PLAIN") != offered.end();
        if (!login && !plain && !offered.empty()) {
            std::string list;
            for (const auto& m : offered) {
                if (!list.empty())
                    list += ' ';
                list += m;
            }
            throw SmtpError("The server " + where + " offers no login method this program knows (" + list + ").");
        }
        if (!login && plain) {
            ConnectAttempt second(settings, where, status);
            result = attemptConnect(second, "AUTH=PLAIN");
            if (result.code != CURLE_OK)
                throwConnectError(second, result);
            attempt.transcript = second.transcript;
        }
    }
    if (result.code != CURLE_OK)
        throwConnectError(attempt, result);

    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(result.curl.get(), CURLINFO_ACTIVESOCKET, &socket);
    if (socket == CURL_SOCKET_BAD)
        throw SmtpError("The server " + where + " closed the connection.");
    channel_ = std::make_unique<SmtpChannel>(std::move(result.curl), socket, where, settings.replyTimeoutMs,
                                             attempt.transcript.has("8BITMIME"));
    notify(events_.connected);
}

void SmtpClient::send(const Mail& mail) {
    if (!channel_)
        throw SmtpError("There is no connection to the SMTP server.");
    SmtpChannel& c = *channel_;
    try {
        if (!c.idleAndUp())
            c.fail("The server " + c.where() + " closed the connection" +
                   (c.unasked().empty() ? "." : ": " + c.unasked()));
        c.command("RSET", 2);
        std::string mailFrom = "MAIL FROM:<" + withoutLineBreaks(mail.from) + ">";
        if (c.eightBitMime())
            mailFrom += " BODY=8BITMIME";
        c.command(mailFrom, 2);
        c.command("RCPT TO:<" + withoutLineBreaks(mail.to) + ">", 2);
        c.command("DATA", 3);

        notify(events_.workBegin);
        notifyStatus("Sending the message text.");
        std::string content = BuildMessage(mail, messageDate(std::time(nullptr)), makeMessageId(mail.from));
        auto until = c.deadline();
        c.write(dataForWire(content), until);
        c.expect(c.readReply(c.deadline()), 2);
        notify(events_.workEnd);
    } catch (...) {
        // After a time-out or a lost line a late reply could pass for the answer to the next
        // command: this connection is done with.
        if (channel_ && channel_->broken())
            channel_.reset();
        throw;
    }
}

void SmtpClient::disconnect() {
    if (!channel_)
        return;
    notifyStatus("Disconnecting.");
    try {
        SmtpChannel& c = *channel_;
        if (!c.broken() && c.idleAndUp()) {
            auto until =
                SmtpChannel::Clock::now() + std::chrono::milliseconds(std::min(c.replyTimeoutMs(), quitTimeoutMs));
            c.write("QUIT\r\n", until);
            c.readReply(until);
        }
    } catch (...) {
        // The connection is closed below whatever the server said.
    }
    channel_.reset();
}

} // namespace sending
