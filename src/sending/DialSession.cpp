/*
 * Turns the event-driven dialling of DialUp into one call that returns when a line is up or the
 * caller gives up. The constructor puts its own handlers in place of two of DialUp's events and
 * the destructor restores the former set, so the DialUp must outlive the session. run() looks for
 * a line, stores the login and calls dial(), whose loop sleeps until onEvent() or cancel() has
 * changed attempt_ or cancelled_.
 */
#include "sending/DialSession.h"

#include <QCoreApplication>

namespace sending {

DialSession::DialSession(DialUp& dialUp, Request request, Observer observer)
    : dialUp_(dialUp), request_(std::move(request)), observer_(std::move(observer)), former_(dialUp.events()) {
    DialUp::Events events = former_;
    events.activeConnection = [this] {
        lineUp_ = true;
        if (former_.activeConnection)
            former_.activeConnection();
    };
    events.asyncEvent = [this](int state, int error, const QString& text) { onEvent(state, error, text); };
    dialUp_.setEvents(std::move(events));
}

DialSession::~DialSession() {
    dialUp_.setEvents(former_);
}

void DialSession::onEvent(int state, int error, const QString& text) {
    if (former_.asyncEvent)
        former_.asyncEvent(state, error, text);
    if (error != 0) {
        // A failed attempt leaves nothing half up before the next one.
        dialUp_.DropConnection();
        attempt_ = Attempt::Failed;
    } else if (state == DialUp::Connected) {
        attempt_ = Attempt::Connected;
    }
}

DialSession::Outcome DialSession::run() {
    cancelled_ = false;
    if (!dialUp_.available())
        return Outcome::Unavailable;
    // Reset first, as an earlier run may have left it true. ListConnections() calls
    // activeConnection before it returns, so the flag can be read straight after it.
    lineUp_ = false;
    dialUp_.ListConnections();
    if (lineUp_)
        return Outcome::AlreadyUp;
    dialUp_.Entry = request_.entry;
    if (request_.entry.isEmpty())
        return Outcome::NoEntry;

    QString credentialsError;
    QString formerUser;
    if (request_.ownLogin) {
        formerUser = dialUp_.GetEntryUser();
        credentialsError = dialUp_.SetEntryUser(request_.user);
        if (credentialsError.isEmpty())
            credentialsError = dialUp_.SetEntryPassword(request_.password);
    }
    if (observer_.dialling)
        observer_.dialling(credentialsError);
    const Outcome outcome = dial();
    if (request_.ownLogin) {
        dialUp_.SetEntryUser(formerUser);
        dialUp_.SetEntryPassword({});
    }
    return outcome;
}

DialSession::Outcome DialSession::dial() {
    int number = 0;
    do {
        // What an earlier attempt reported does not end the wait of this one.
        attempt_ = Attempt::Waiting;
        if (observer_.attempt)
            observer_.attempt(++number);
        dialUp_.Dial();
        while (!cancelled_ && attempt_ == Attempt::Waiting)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } while (attempt_ == Attempt::Failed && !cancelled_);
    // A cancel wins even when the line came up in the same round of events.
    return !cancelled_ && attempt_ == Attempt::Connected ? Outcome::Connected : Outcome::Cancelled;
}

} // namespace sending
