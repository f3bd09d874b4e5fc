// Dialling before sending and hanging up after it, through the system's dial-up service.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/sending/connect.h"
#include "rules/StringCatalogue.h"
#include "sending/DialSession.h"
#include "sending/DialUp.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCoreApplication>

bool TForm1::dialUpAvailable() const {
    return context_.dialUp && context_.dialUp->available();
}

// The first step of the start-up: the entries of the dial-up service.
void TForm1::ListDialUpEntries() {
    ui_->entries->clear();
    if (!context_.dialUp)
        return;
    context_.dialUp->setEvents({
        [this](const QString& name) { DialUpEntryGet(name); },
        {}, // the dial session watches for lines that are up
        [this] { DialUpDialing(); },
        [this](int state, int error, const QString& text) { DialUpAsyncEvent(state, error, text); },
    });
    context_.dialUp->ListEntries();
}

// Why the entry list is off or empty, in its hint; shown once the texts exist.
void TForm1::ShowDialUpHint() {
    if (!dialUpAvailable())
        ui_->entries->setToolTip(ui::toQString(text("NoDialUpService")));
    else if (ui_->entries->count() == 0)
        ui_->entries->setToolTip(ui::toQString(text("NoDialUpEntries")));
    else
        ui_->entries->setToolTip({});
}

void TForm1::DialUpEntryGet(const QString& name) {
    ui_->entries->addItem(name);
    ui_->entries->setCurrentIndex(0);
}

void TForm1::DialUpDialing() {
    if (context_.form8)
        context_.form8->setState(QStringLiteral("Connecting"));
    setPanel(0, "Connecting");
    QCoreApplication::processEvents();
}

// Why the line went down, in the interface's language: NetworkManager's reason numbers have
// texts in the catalogue (those it may add later count as unknown); a request the service
// refused outright keeps the service's own words.
QString TForm1::DialUpErrorText(int error, const QString& serviceText) const {
    constexpr int kLastKnownReason = 14;
    if (error < 1)
        return serviceText;
    const std::string key = "DialUpReason" + std::to_string(error <= kLastKnownReason ? error : 1);
    return ui::toQString(text(key.c_str()));
}

void TForm1::DialUpAsyncEvent(int /*state*/, int error, const QString& text) {
    TForm8* progress = context_.form8;
    if (progress)
        progress->setState(text);
    setPanel(0, ui::toCp1251(text));
    if (error != 0) {
        setPanel(0, "Error");
        if (progress) {
            progress->setState(QStringLiteral("Error"));
            progress->setLastError(DialUpErrorText(error, text));
        }
    }
}

bool TForm1::DialUpStart() {
    if (!ui_->connect->isChecked())
        return true;
    if (!context_.dialUp) {
        context_.dialogs->error(this, ui::toQString(text("DialUpUnavailable")));
        return false;
    }
    TForm8* progress = context_.form8;
    sending::DialSession::Observer observer;
    observer.dialling = [this, progress](const QString& credentialsError) {
        if (!progress)
            return;
        progress->setHangUpAfter(ui_->hangup->isChecked());
        progress->show();
        progress->activateWindow();
        progress->setLastError(
            credentialsError.isEmpty() ? QString() : ui::toQString(text("DialUpLoginNotSet")).arg(credentialsError));
    };
    observer.attempt = [progress](int number) {
        if (progress)
            progress->setAttempt(number);
    };
    const QString entry = ui_->entries->currentIndex() < 0 ? QString() : ui_->entries->currentText();
    sending::DialSession session(
        *context_.dialUp, {entry, ui_->enterlogin->isChecked(), ui_->login->text(), ui_->password->text()}, observer);

    dialling_ = true;
    // Cancel, or the main window closing, gives up the attempts and takes down the line being dialled.
    const QMetaObject::Connection cancel =
        progress ? QObject::connect(progress, &TForm8::cancelled, this, [&session] { session.cancel(); })
                 : QMetaObject::Connection();
    const QMetaObject::Connection closing = QObject::connect(this, &TForm1::closed, this, [this, &session] {
        context_.dialUp->DropConnection();
        session.cancel();
    });
    const sending::DialSession::Outcome outcome = session.run();
    QObject::disconnect(cancel);
    QObject::disconnect(closing);
    dialling_ = false;

    switch (outcome) {
    case sending::DialSession::Outcome::AlreadyUp: // used as it is
    case sending::DialSession::Outcome::Connected:
        return true;
    case sending::DialSession::Outcome::Unavailable:
        context_.dialogs->error(this, ui::toQString(text("DialUpUnavailable")));
        return false;
    case sending::DialSession::Outcome::NoEntry:
        context_.dialogs->error(this, ui::toQString(text("NoDialUpEntry")));
        return false;
    case sending::DialSession::Outcome::Cancelled:
        break;
    }
    if (progress && progress->isVisible())
        progress->close();
    return false;
}

void TForm1::DialUpFinish() {
    if (!ui_->connect->isChecked())
        return;
    TForm8* progress = context_.form8;
    if (!progress)
        return;
    if (progress->hangUpAfter()) {
        progress->setState(QStringLiteral("Disconnecting..."));
        progress->repaint();
        if (context_.dialUp)
            context_.dialUp->DropConnection();
    } else {
        setPanel(2, "On Line");
    }
    progress->close();
}

void TForm1::DialUpKeepLine() {
    if (context_.form8 && context_.form8->isVisible())
        context_.form8->close();
}
