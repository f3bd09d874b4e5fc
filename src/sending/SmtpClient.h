#pragma once

#include "sending/MailMessage.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace sending {

class SmtpChannel;

enum class Security { None = 0, StartTlsIfAvailable = 1, StartTls = 2, ImplicitTls = 3 };

struct SmtpSettings {
    std::string host;
    int port = 25;
    Security security = Security::StartTlsIfAvailable;
    bool auth = false;
    std::string user, password; // windows-1251 bytes
    std::string caFile;         // a certificate trusted besides the system's; empty: the system's only
    int connectTimeoutMs = 30000, replyTimeoutMs = 60000;
    std::string ehloName; // empty: the local host name
};

// A failure to reach the server or a refusal by it. what() is the server's own reply when
// the server refused something, otherwise a description that names the server.
class SmtpError : public std::runtime_error {
public:
    explicit SmtpError(const std::string& message, int replyCode = 0)
        : std::runtime_error(message), replyCode_(replyCode) {}
    // The server's reply code, 0 when the failure was not a reply of the server.
    int replyCode() const { return replyCode_; }

private:
    int replyCode_;
};

// One SMTP connection, opened once and used for many mails, on the calling thread.
class SmtpClient {
public:
    struct Events {
        std::function<void()> connected;                // after a successful connect()
        std::function<void(const std::string&)> status; // progress texts of the client
        std::function<void()> workBegin;                // before the message text is written
        std::function<void()> workEnd;                  // after the server accepted the message
    };

    SmtpClient();
    ~SmtpClient(); // disconnects
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    void setEvents(Events events);

    // True while a connection exists and the server has neither closed it nor announced closing.
    bool isOpen();
    // Opens the connection: TCP, TLS or STARTTLS, greeting, EHLO (HELO when refused), login.
    // An open connection is closed first.
    void connect(const SmtpSettings& settings);
    // One whole transaction. A refusal by the server throws with its text and keeps the
    // connection; a time-out or a lost connection throws and closes it.
    void send(const Mail& mail);
    // QUIT within a short time limit, then closes. Never throws.
    void disconnect();

private:
    void notifyStatus(const std::string& text);
    void notify(const std::function<void()>& event);

    Events events_;
    std::unique_ptr<SmtpChannel> channel_;
};

} // namespace sending
