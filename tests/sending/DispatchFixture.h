/*
 * Gives sending tests a complete environment: empty tables, a current folder to find them in, an
 * SMTP server run for the test, and a sink that keeps what the engine reports. A test starts the
 * server, queues rows in the outbox, calls run() and then compares the server's record with the
 * row counts of the tables. startPeer() has to come before options() or the run() without
 * arguments, because the server settings are read through peer. The SMTP client, the sink and the
 * operator list belong to the fixture, so they carry over from one run to the next within a test.
 */
#pragma once

// The dispatch engine on real tables in a temporary folder against the real test server.
#include "SmtpTestSupport.h"

#include "rules/composer.h"
#include "sending/Dispatch.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dispatchtest {

using sending::Dispatch;
using sending::DispatchReport;

inline const std::string sender = "sender1234@mail.test";

class RecordingSink : public sending::DispatchSink {
public:
    void status(const std::string& text) override {
        // The engine hands over windows-1251 text; it is kept as UTF-8 so that tests can compare
        // it with their own literals.
        statuses.push_back(codepage::cp1251ToUtf8(text));
        // Called after the text is stored, so a callback that looks at statuses already finds the
        // new entry there.
        if (onStatus)
            onStatus(statuses.back());
    }
    void connected() override { statuses.push_back("Connected"); }
    std::vector<std::string> statuses;
    std::function<void(const std::string&)> onStatus;
};

class DispatchEngine : public ::testing::Test {
protected:
    DispatchEngine() : cwd(folder.path()) {
        tables::createAllTables(folder.path());
        operators = {tables::OperatorEntry::make("UMC", "050", "@sms.umc.test")};
    }

    // A server that does not pipeline refuses a command sent before the reply to the last.
    void startPeer(std::vector<std::string> options = {}) {
        // Read once, when the server starts: a test that wants pipelining has to set pipelined
        // before calling startPeer().
        options.push_back(pipelined ? "--pipelining" : "--strict-turns");
        peer = std::make_unique<testutil::SmtpPeer>(options);
    }

    void queue(const std::string& nomb, const std::string& message, const std::string& from = sender,
               const std::string& oper = "UMC   050") {
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.insert();
        out.setFieldText("NOMB", nomb);
        out.setFieldText("OPER", oper);
        out.setFieldText("MESSAGE", message);
        out.setFieldText("FROM", from);
        out.post();
    }

    static int count(const char* table) {
        tables::Dataset t(table);
        t.open();
        return t.visibleCount();
    }

    sending::DispatchOptions options() const {
        sending::DispatchOptions o;
        o.server = smtptest::settingsFor(*peer);
        // A short pause keeps tests that go through a reconnect quick.
        o.reconnectPauseMs = 50;
        return o;
    }

    // Despite its name, during is called once before the run starts, and the run waits until it
    // returns. The Dispatch it receives is a local, so a reference kept from it ends with this
    // call.
    DispatchReport run(const sending::DispatchOptions& o, std::function<void(Dispatch&)> during = {}) {
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        Dispatch dispatch(out, sent, operators, client, o, sink);
        if (during)
            during(dispatch);
        return dispatch.run();
    }
    DispatchReport run() { return run(options()); }

    // Takes the first recipient of each message in the order the server lists them; front() needs
    // a message to have at least one.
    std::vector<std::string> recipients() const {
        std::vector<std::string> out;
        for (const auto& m : peer->messages())
            out.push_back(m.recipients.front());
        return out;
    }
    long commandsStartingWith(const std::string& prefix) const {
        const auto all = peer->commands();
        // rfind with position 0 can match only at the start, so a prefix further inside a command
        // does not count.
        return std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const auto& m : peer->messages()) {
            const auto at = m.data.find("Subject: ");
            // The 9 is the length of "Subject: ". With the header at 30 and its CRLF at 42, the
            // value starts at 39 and is 42 - 30 - 9 = 3 characters long, as "1/2" is. A message
            // without the header gives an empty entry, so positions still match those of the
            // messages.
            out.push_back(at == std::string::npos ? "" : m.data.substr(at + 9, m.data.find("\r\n", at) - at - 9));
        }
        return out;
    }

    bool pipelined = false; // the server offers PIPELINING: envelopes go ahead of their turn
    // Declared before cwd so that the folder exists when cwd is built from it and is still there
    // when cwd is destroyed.
    testutil::TempDir folder;
    testutil::WorkingFolder cwd;
    tables::OperatorList operators;
    std::unique_ptr<testutil::SmtpPeer> peer;
    sending::SmtpClient client;
    RecordingSink sink;
};

// A text that splits into the given number of parts for the default limit and sender.
inline std::string textOfParts(int parts) {
    // Grows by one five-character word until the splitter reports enough parts, so the text is the
    // shortest run of whole words that reaches the number, and it ends in a blank.
    std::string text;
    while (composer::SplitMessage(text, static_cast<int>(sender.size()), 159).partCount < parts)
        text += "word ";
    return text;
}

} // namespace dispatchtest
