#pragma once

#include "sending/DialUp.h"

#include <QString>
#include <functional>

namespace sending {

// One dialling before a sending. A dial-up line that is up already is used as it is; otherwise
// the chosen entry is dialled, and dialled again after every failed attempt, until its line is up
// or the session is cancelled. With a login of the user's own, the entry holds that user name and
// password while it is dialled and gets its former user name and no password back afterwards.
//
// run() waits in a nested event loop, so that the service's events, a Cancel button and the rest
// of the program go on meanwhile. While the session lasts it takes the dial-up events: each is
// still handed to the handler that was set before (a window that shows the states), and that
// handler is set back when the session goes.
class DialSession {
public:
    enum class Outcome {
        Unavailable, // the dial-up service is not there; nothing was dialled
        AlreadyUp,   // a dial-up line was up already and is used
        NoEntry,     // no entry was chosen; nothing was dialled
        Connected,   // the entry's line came up
        Cancelled,   // given up before the line came up
    };

    struct Request {
        QString entry;         // the entry to dial when no line is up
        bool ownLogin = false; // dial with the user name and password below
        QString user, password;
    };

    struct Observer {
        // Dialling begins; credentialsError says why the own login could not be stored (empty
        // when it was, or when there is none).
        std::function<void(const QString& credentialsError)> dialling;
        std::function<void(int number)> attempt; // an attempt begins: 1, 2, …
    };

    DialSession(DialUp& dialUp, Request request, Observer observer = {});
    ~DialSession();
    DialSession(const DialSession&) = delete;
    DialSession& operator=(const DialSession&) = delete;

    Outcome run();
    // From the event loop while run() waits: no further attempt is made and run() returns
    // Cancelled. The line being dialled is left to the caller to drop.
    void cancel() { cancelled_ = true; }

private:
    enum class Attempt { Waiting, Connected, Failed };
    void onEvent(int state, int error, const QString& text);
    Outcome dial();

    DialUp& dialUp_;
    Request request_;
    Observer observer_;
    DialUp::Events former_;
    bool lineUp_ = false;
    bool cancelled_ = false;
    Attempt attempt_ = Attempt::Waiting;
};

} // namespace sending
