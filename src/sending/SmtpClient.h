#pragma once

#include "sending/EhloName.h"
#include "sending/MailMessage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    std::string ehloName; // empty: the host's fully qualified name, else the local address as a literal
};

// A failure to reach the server or a refusal by it. what() is the server's own reply when
// the server refused something, otherwise a description that names the server.
class SmtpError : public std::runtime_error {
public:
    enum class Kind {
        Other,   // unreachable, a time-out, a broken line in the middle of a mail, nonsense
        Refused, // a 4xx or 5xx reply to this mail; the connection stays usable
        Closed,  // the server closed the connection or said 421 before it had taken the mail
    };
    // What went wrong with the connection, for the advice the user gets with the error.
    enum class Cause {
        Other,
        Unreachable, // the name is not known, or nothing listens at that address and port
        TlsMismatch, // TLS spoken to a plain port, plain text to a TLS port, or no STARTTLS offered
        Certificate, // the server's certificate is not trusted
        Login,       // the server refused the user name or password
        Timeout,     // no answer in time
        NoLogin,     // a login was asked for, and the server offers none on this connection
    };
    // The command of a mail's transaction that the reply answered.
    enum class Command { None, Mail, Rcpt, Data, Text };
    explicit SmtpError(const std::string& message, int replyCode = 0, Kind kind = Kind::Other,
                       Cause cause = Cause::Other)
        : std::runtime_error(message), replyCode_(replyCode), kind_(kind), cause_(cause) {}
    SmtpError(const std::string& message, Cause cause) : SmtpError(message, 0, Kind::Other, cause) {}
    // The server's reply code, 0 when the failure was not a reply of the server.
    int replyCode() const { return replyCode_; }
    Kind kind() const { return kind_; }
    Cause cause() const { return cause_; }
    Command command() const { return command_; }
    SmtpError& answering(Command command) {
        command_ = command;
        return *this;
    }
    // The enhanced status code at the start of the server's text ("5.7.1"), or empty.
    std::string enhancedCode() const;
    // Refused for good: sending the same mail again will not help.
    bool permanent() const { return kind_ == Kind::Refused && replyCode_ / 100 == 5; }

    // The failure as the user is told it in the interface's language: the key of its catalogue
    // text and the values for its %1, %2 ...; what() stays the English text for logs and tools.
    SmtpError& worded(std::string key, std::vector<std::string> args) {
        textKey_ = std::move(key);
        textArgs_ = std::move(args);
        return *this;
    }
    const std::string& textKey() const { return textKey_; } // empty when there is none
    const std::vector<std::string>& textArgs() const { return textArgs_; }

private:
    int replyCode_;
    Kind kind_;
    Cause cause_;
    std::string textKey_;
    std::vector<std::string> textArgs_;
    Command command_ = Command::None;
};

// One SMTP connection, opened once and used for many mails, on the calling thread.
class SmtpClient {
public:
    struct Events {
        std::function<void()> connected;                // after a successful connect()
        std::function<void(const std::string&)> status; // progress texts of the client
        std::function<void()> workBegin;                // before the message text is written
        std::function<void()> workEnd;                  // after the server accepted the message
        // The catalogue text of a key with its %1, %2 ... filled in, for the progress texts; empty
        // (or none) keeps the English text.
        std::function<std::string(const std::string& key, const std::vector<std::string>& args)> words;
    };

    SmtpClient();
    ~SmtpClient(); // disconnects
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    void setEvents(Events events);
    // A flag another thread (or a signal handler) may set: from then on connecting and every
    // wait for the server end within about a second. Null: no such flag.
    void setStopFlag(const std::atomic<bool>* stop);

    // True while a connection exists and the server has neither closed it nor announced closing.
    bool isOpen();
    // Opens the connection: TCP, TLS or STARTTLS, greeting, EHLO (HELO when refused), login.
    // An open connection is closed first.
    void connect(const SmtpSettings& settings);
    // One whole transaction. A refusal by the server throws with its text and keeps the
    // connection; a time-out or a lost connection throws and closes it. With PIPELINING
    // offered, MAIL, RCPT and DATA go in one write; RSET only after a transaction that
    // did not end cleanly.
    //
    // With next, and PIPELINING offered, next's envelope goes out in the same write as this
    // mail's text, so that send(next) waits for one round trip less. When the call after it
    // sends another mail, or disconnect() comes, while the server already waits for next's
    // text, the connection is closed without QUIT (only that takes the announced mail back);
    // send() then throws a Closed error, after which connecting again is safe.
    void send(const Mail& mail, const Mail* next = nullptr);
    // send() in two halves: the text written, then the server's answer to it awaited, so that
    // the caller can do its own work while the server takes the text.
    void sendText(const Mail& mail, const Mail* next = nullptr);
    void awaitAccepted();
    // QUIT within a short time limit, then closes. Never throws.
    void disconnect();

private:
    void notifyStatus(const std::string& text, const std::string& key = {}, const std::vector<std::string>& args = {});
    void notify(const std::function<void()>& event);
    struct Envelope {
        std::string mailFrom, rcptTo; // the command lines
        bool quoted = false;          // the text goes quoted-printable
    };
    Envelope envelopeOf(const Mail& mail) const;
    static std::string envelopeLines(const Envelope& envelope, bool reset);
    void envelopeReplies(bool reset);
    void logIn(const SmtpSettings& settings);
    void transaction(const Mail& mail, const Mail* next);
    template <typename Step> void guarded(Step&& step);

    Events events_;
    std::unique_ptr<SmtpChannel> channel_;
    const std::atomic<bool>* stop_ = nullptr;
    bool unfinished_ = false;         // the last transaction did not end with a reply to its content
    std::optional<Envelope> pending_; // sent ahead with the last text, its replies not read yet
    bool contentSent_ = false;        // of the mail in hand: going again may deliver it twice
    bool awaiting_ = false;           // its text is out, the answer not read yet
};

} // namespace sending
