#pragma once

#include "gui/main/ProgramFixture.h"
#include "gui/main/main.h"
#include "sending/SmtpPeer.h"

#include <memory>
#include <string>
#include <vector>

std::unique_ptr<testutil::SmtpPeer> startPeerOnLowPort(std::vector<std::string> peerOptions);

// The program on real tables, pointed at a real SMTP server on 127.0.0.1, with two operators.
class SendingFixture : public ProgramFixture {
protected:
    // Starts the server with the given options and the program configured for it.
    void startWith(std::vector<std::string> peerOptions = {}, int security = 0);

    // Appends an outbox record as the composer would (queue only).
    void queue(const std::string& nomb, const std::string& operatorKey, const std::string& message,
               const std::string& name = {});
    // Waits until a run the window started has ended and its results are shown.
    void waitForRun();
    // "Send all messages", then waits for the run.
    void sendAll();
    int outboxCount();
    int sentCount();
    // The mails as the server received them: recipient and subject.
    std::vector<std::pair<std::string, std::string>> mails() const;
    static std::string header(const std::string& data, const std::string& name);
    static std::string body(const std::string& data);

    std::unique_ptr<testutil::SmtpPeer> peer;
    std::vector<std::string> statuses; // panel 0 texts, in order
    TForm1* w = nullptr;
    const std::string sender = "sender1234@mail.test"; // 20 characters
};
