// Dialling before sending and hanging up after it, through the system's dial-up service.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/sending/connect.h"
#include "rules/StringCatalogue.h"
#include "sending/DialUp.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCoreApplication>
#include <QScopeGuard>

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
        [this] { DialUpActiveConnection(); },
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

void TForm1::DialUpActiveConnection() {
    DialFlag = false;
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
        context_.dialUp->DropConnection();
    }
    const std::string outcome = panel(0);
    if (outcome == "Connected" || outcome == "Error")
        dialOutcome_ = outcome;
}

bool TForm1::DialUpStart() {
    DialFlag = true;
    if (!ui_->connect->isChecked())
        return true;
    sending::DialUp* dialUp = context_.dialUp;
    if (!dialUpAvailable()) {
        context_.dialogs->error(this, ui::toQString(text("DialUpUnavailable")));
        return false;
    }
    dialUp->ListConnections();
    if (!DialFlag)
        return true; // a line is up already: it is used as it is

    dialUp->Entry = ui_->entries->currentIndex() < 0 ? QString() : ui_->entries->currentText();
    if (dialUp->Entry.isEmpty()) {
        context_.dialogs->error(this, ui::toQString(text("NoDialUpEntry")));
        return false;
    }

    QString credentialsError;
    QString formerUser;
    const bool ownLogin = ui_->enterlogin->isChecked();
    if (ownLogin) {
        formerUser = dialUp->GetEntryUser();
        credentialsError = dialUp->SetEntryUser(ui_->login->text());
        if (credentialsError.isEmpty())
            credentialsError = dialUp->SetEntryPassword(ui_->password->text());
    }

    TForm8* progress = context_.form8;
    dialling_ = true;
    // Cancel, or the main window closing, gives up the attempts and takes down the line being dialled.
    const QMetaObject::Connection cancel =
        progress ? QObject::connect(progress, &TForm8::cancelled, this, [this] { DialFlag = true; })
                 : QMetaObject::Connection();
    const QMetaObject::Connection closing = QObject::connect(this, &TForm1::closed, this, [this] {
        context_.dialUp->DropConnection();
        DialFlag = true;
    });
    const auto done = qScopeGuard([&] {
        QObject::disconnect(cancel);
        QObject::disconnect(closing);
        dialling_ = false;
    });
    if (progress) {
        progress->setHangUpAfter(ui_->hangup->isChecked());
        progress->show();
        progress->activateWindow();
        progress->setLastError(
            credentialsError.isEmpty() ? QString() : ui::toQString(text("DialUpLoginNotSet")).arg(credentialsError));
    }

    int attempt = 0;
    do {
        DialFlag = false;
        dialOutcome_.clear();
        ++attempt;
        if (progress)
            progress->setAttempt(attempt);
        dialUp->Dial();
        while (!DialFlag && dialOutcome_.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } while (dialOutcome_ == "Error" && !DialFlag);

    if (ownLogin) {
        dialUp->SetEntryUser(formerUser);
        dialUp->SetEntryPassword({});
    }
    if (!DialFlag && dialOutcome_ == "Connected")
        return true;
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
