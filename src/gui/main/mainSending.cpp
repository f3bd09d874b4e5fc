// Queueing the composed message into the outbox, and sending the outbox over SMTP.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/sending/connect.h"
#include "rules/StringCatalogue.h"
#include "rules/composer.h"
#include "sending/Dispatch.h"
#include "sending/DispatchThread.h"
#include "sending/OutboxRun.h"
#include "settings/TransportSettings.h"
#include "tables/FieldCodec.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"
#include "text/PeerText.h"
#include "ui/Clock.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QToolButton>

namespace {

tables::Dataset& outbox(AppContext& context) {
    return context.workspace->DSOut;
}
tables::Dataset& sentArchive(AppContext& context) {
    return context.workspace->DSSent;
}

} // namespace

void TForm1::ShowUnsentCount() {
    // Until the archive has opened the outbox there is nothing to count.
    if (!outbox(context_).isOpen())
        return;
    // The table keeps its count of live records: nothing is walked. The cursor still ends on
    // the last record, where counting by walking used to leave it and the archive expects it.
    tables::Dataset& out = outbox(context_);
    const int count = out.visibleCount();
    if (count == 0) {
        ui_->CaptMes->hide();
        return;
    }
    out.last();
    ui_->CaptMes->setText(
        ui::toQString(text("NotSentMessage") + " (" + std::to_string(count) + " " + countWord("MUnit", count) + ")"));
    ui_->CaptMes->show();
}

// Unsent messages stay in the outbox for the next run; the user is asked once whether to go.
bool TForm1::mayQuit() {
    if (closingWithoutAsking_ || sending_ || dialling_ || !outbox(context_).isOpen() || !context_.catalogue())
        return true;
    const int unsent = outbox(context_).visibleCount();
    if (unsent == 0)
        return true;
    return context_.dialogs->askYesNo(this,
                                      ui::toQString(sending::fillIn(text("QuitWithUnsent"), {std::to_string(unsent)})));
}

tables::MessageRecord TForm1::outboxRecord(const std::string& messageText, const std::string& name,
                                           const std::string& nomb, const std::string& oper) const {
    const QDate today = context_.clock->today();
    // The stored time is 24-hour whatever the desktop's locale: the archive sorts by it.
    const std::string time = context_.clock->now().toString(QStringLiteral("HH:mm:ss")).toStdString();
    tables::MessageRecord record;
    record.date = tables::Date{today.year(), today.month(), today.day()};
    record.time = time;
    record.name = name;
    record.nomb = nomb;
    record.oper = oper;
    record.message = messageText;
    record.from = senderAddress();
    return record;
}

// One outbox record for one recipient. A number that is not a 32-bit integer is reported and
// nothing is stored.
bool TForm1::queueOne(const std::string& messageText, const std::string& name, const std::string& nomb,
                      const std::string& oper) {
    // Said in the words of a subscriber number, not those of the table's field.
    if (!tables::fieldcodec::integerText(nomb)) {
        context_.dialogs->error(this, ui::toQString(sending::fillIn(text("NumberRefused"), {nomb})));
        return false;
    }
    tables::Dataset& out = outbox(context_);
    const tables::MessageRecord record = outboxRecord(messageText, name, nomb, oper);
    out.insert();
    try {
        tables::writeMessage(out, record);
        out.post();
    } catch (const tables::TableError& e) {
        out.cancel();
        context_.dialogs->error(this, ui::errorText(e.what()));
        return false;
    }
    return true;
}

// All in one write and one flush; when one of them cannot be stored (a number that is no 32-bit
// integer) nothing was written, and they go one by one, up to the one that is reported.
void TForm1::queueAll(const std::string& messageText, const std::vector<std::array<std::string, 3>>& recipients) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, nomb, oper] : recipients)
        rows.push_back(tables::messageRow(outboxRecord(messageText, name, nomb, oper)));
    try {
        if (!rows.empty())
            outbox(context_).appendRecords(rows);
    } catch (const tables::TableError&) {
        for (const auto& [name, nomb, oper] : recipients)
            if (!queueOne(messageText, name, nomb, oper))
                break;
    }
}

void TForm1::ToOutClick(QObject* sender) {
    if (sending_)
        return; // the run owns the outbox until it ends
    const std::string typed = ui::toCp1251(ui_->BodyMessage->toPlainText());
    if (blanksOnly(typed))
        return;
    const std::string messageText = composer::queuedText(typed);

    if (ui_->btnmulti->isChecked())
        queueForMany(messageText);
    else if (!queueOne(messageText, ui::toCp1251(ui_->HelpName->text()), ui::toCp1251(ui_->Nomber->text()),
                       ui::toCp1251(ui_->Operator->currentText())))
        return;

    ui_->BodyMessage->clear();
    ui_->BodyMessage->setEnabled(true);
    ui_->BodyMessage->setFocus();
    setPanel(0, {});
    setPanel(2, {});
    SetSendButtons(false);
    if (ui_->connect->isChecked())
        ShowUnsentCount();
    if (sender != ui_->BtnSent && sender != ui_->BtnSentDbl) {
        setPanel(0, text("puttooutbox"));
        ShowUnsentCount();
        return;
    }
    context_.state.keyShortcut = true;
    BtnSentClick();
}

void TForm1::NMSMTP1Connect() {
    setPanel(0, "Connected");
}

void TForm1::SMTPStatus(const std::string& status) {
    setPanel(0, status);
    repaint();
}

void TForm1::setUpDispatch() {
    dispatch_ = std::make_unique<sending::DispatchThread>();
    QObject::connect(dispatch_.get(), &sending::DispatchThread::status, this,
                     [this](const QByteArray& text) { SMTPStatus(text.toStdString()); });
    QObject::connect(dispatch_.get(), &sending::DispatchThread::connected, this, [this] { NMSMTP1Connect(); });
    QObject::connect(dispatch_.get(), &sending::DispatchThread::finished, this,
                     [this](const sending::DispatchReport& report) {
                         handle([&] {
                             if (testMessage_)
                                 testMessageFinished(report);
                             else
                                 dispatchFinished(report);
                         });
                     });
    // Esc stops a run, as the Cancel button beside "Отправить" does.
    cancelShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelShortcut_->setEnabled(false);
    QObject::connect(cancelShortcut_, &QShortcut::activated, this, [this] { BtnCancelClick(); });
    QObject::connect(ui_->BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    ui_->BtnCancel->hide();
}

// While a run goes the window stays live, but nothing that changes the outbox or the
// connection settings can be used: the run owns the tables and read the settings at its start.
void TForm1::setSending(bool on) {
    sending_ = on;
    SetSendButtons(sendButtonsWanted_);
    ui_->BtnSentAll->setEnabled(!on);
    ui_->TabSheet5->setEnabled(!on);
    ui_->btnmulti->setEnabled(!on);
    ui_->BtnCancel->setVisible(on);
    ui_->BtnCancel->setEnabled(on);
    cancelShortcut_->setEnabled(on);
    emit sendingChanged(on);
}

void TForm1::BtnCancelClick() {
    if (dispatch_ && dispatch_->running())
        dispatch_->stop();
}

void TForm1::stopSending() {
    if (!dispatch_ || !dispatch_->running())
        return;
    dispatch_->stop();
    dispatch_->wait();
}

// The run's settings as the window shows them now; false, with the user told why, when the
// server's address or port is missing and messages are to go by e-mail.
bool TForm1::dispatchOptions(sending::DispatchOptions& o, bool needServer) {
    if (needServer && ui_->EHost->text().isEmpty()) {
        context_.dialogs->error(this, ui::toQString(text("ErrorServerAddr")));
        ui_->PageControl1->setCurrentPage(ui_->TabSheet5);
        ui_->EHost->setFocus();
        return false;
    }
    bool portIsNumber = false;
    const int port = ui_->EPort->cleanText().toInt(&portIsNumber);
    if (needServer && !portIsNumber) {
        context_.dialogs->error(this, ui::toQString(text("ErrorServerPort")));
        ui_->PageControl1->setCurrentPage(ui_->TabSheet5);
        ui_->EPort->setFocus();
        return false;
    }
    o.server.host = ui::toCp1251(ui_->EHost->text());
    o.server.port = port;
    o.server.security = static_cast<sending::Security>(std::clamp(ui_->security->currentIndex(), 0, 3));
    o.server.auth = ui_->auth->isChecked();
    o.server.user = ui::toCp1251(ui_->ALogin->text());
    o.server.password = ui::toCp1251(ui_->APassword->text());
    o.server.caFile = context_.smtpCaFile;
    o.server.connectTimeoutMs = context_.smtpConnectTimeoutMs;
    o.server.replyTimeoutMs = context_.smtpReplyTimeoutMs;
    o.pacePerMinute = ui_->pace->value();
    o.cyrillic = ui_->cbrus->isChecked();
    o.maxSymbols = maxSymbols_;
    o.copies = ui_->num_cop->value();
    o.keepSent = ui_->SaveSent->isChecked();
    if (const StringCatalogue* catalogue = context_.catalogue())
        o.texts = *catalogue;
    return true;
}

// How a run hands each operator's messages on; the delivery states take the window's clock.
sending::OutboxRunOptions TForm1::routing(settings::TransportSettings transports) const {
    sending::OutboxRunOptions o;
    o.transports = std::move(transports);
    o.caFile = context_.smtpCaFile;
    o.now = [clock = context_.clock] { return QDateTime(clock->today(), clock->now()).toSecsSinceEpoch(); };
    return o;
}

void TForm1::BtnSentClick() {
    if (sending_)
        return;
    // A sending still waiting for its line goes first; its progress window comes back for Cancel.
    if (dialling_) {
        if (context_.form8)
            context_.form8->show();
        return;
    }
    tables::Dataset& out = outbox(context_);
    // A text still being edited in the archive is written first, so that the run sends it as
    // the user sees it; then what another program sent or queued meanwhile is read.
    out.refresh();
    if (out.isEmpty()) {
        setPanel(0, text("nomessage"));
        return;
    }
    // The mail server is needed only when some message goes through its e-mail gateway.
    settings::TransportSettings transports = transportSettings();
    bool byMail = false;
    const int operField = out.fieldIndex("OPER");
    for (int row = 0; row < out.visibleCount() && !byMail; ++row)
        byMail = transports.transportOf(out.fieldTextAt(row, operField)) == settings::Transport::EmailGateway;
    sending::DispatchOptions options;
    if (!dispatchOptions(options, byMail))
        return;
    if (!DialUpStart()) {
        setPanel(0, text("notsent"));
        ShowUnsentCount();
        return;
    }

    sending::DispatchJob job;
    job.outboxTable = out.tableName();
    job.sentTable = sentArchive(context_).tableName();
    job.operators = operators();
    job.options = std::move(options);
    job.routing = routing(std::move(transports));
    if (dispatch_->start(std::move(job)))
        setSending(true);
    else
        DialUpFinish();
}

// The run has ended and its tables are closed: the windows read the files again, the user
// learns how it ended and what stayed.
void TForm1::dispatchFinished(const sending::DispatchReport& report) {
    using Outcome = sending::DispatchReport::Outcome;
    setSending(false);
    for (tables::Dataset* table : {&outbox(context_), &sentArchive(context_)})
        if (!table->isEditing())
            table->refresh();
    // After a failure in the middle of the run the connection and the line stay up for the next run.
    if (report.outcome != Outcome::Failed)
        DialUpFinish();
    else
        DialUpKeepLine();
    ShowUnsentCount();
    const StringCatalogue* catalogue = context_.catalogue();
    const StringCatalogue builtIn;
    const StringCatalogue& texts = catalogue ? *catalogue : builtIn;
    setPanel(0, sending::endOfRunText(report, texts));
    if (report.outcome == Outcome::Busy)
        context_.dialogs->message(this, ui::toQString(report.error));
    else if (!report.error.empty())
        // The reason goes to the user: an unreachable server, a refused login or a
        // certificate that is not trusted each need a different fix.
        context_.dialogs->error(this, ui::errorText(peertext::cleaned(report.error)));
    if (const std::string held = sending::heldMessagesText(report, texts); !held.empty())
        context_.dialogs->error(this, ui::toQString(held));
    emit sendingFinished();
}
