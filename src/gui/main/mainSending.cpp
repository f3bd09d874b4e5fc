// Queueing the composed message into the outbox, and sending the outbox over SMTP.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/sending/outbox.h"
#include "rules/StringCatalogue.h"
#include "rules/composer.h"
#include "sending/SmtpClient.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"
#include "ui/Clock.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <set>

namespace mf = tables::messagefield;

namespace {

tables::Dataset& outbox(AppContext& context) {
    return context.form6->DSOut;
}
tables::Dataset& sentArchive(AppContext& context) {
    return context.form6->DSSent;
}

} // namespace

void TForm1::ShowUnsentCount() {
    if (!context_.form6)
        return;
    tables::Dataset& out = outbox(context_);
    if (out.isEmpty()) {
        ui_->CaptMes->hide();
        return;
    }
    int count = 0;
    for (out.first(); !out.eof(); out.next())
        ++count;
    ui_->CaptMes->setText(
        ui::toQString(text("NotSentMessage") + " (" + std::to_string(count) + " " + text("MUnit") + ")"));
    ui_->CaptMes->show();
}

// One outbox record from the recipient fields. A number that is not a 32-bit integer is
// reported and nothing is stored.
bool TForm1::queueOne(const std::string& messageText) {
    tables::Dataset& out = outbox(context_);
    const QDate today = context_.clock->today();
    const std::string time = ui::toCp1251(QLocale().toString(context_.clock->now(), QLocale::LongFormat).left(8));
    tables::MessageRecord record;
    record.date = tables::Date{today.year(), today.month(), today.day()};
    record.time = time;
    record.name = ui::toCp1251(ui_->HelpName->text());
    record.nomb = ui::toCp1251(ui_->Nomber->text());
    record.oper = ui::toCp1251(ui_->Operator->currentText());
    record.message = messageText;
    record.from = senderAddress();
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

void TForm1::ToOutClick(QObject* sender) {
    std::string messageText;
    for (const std::string& line : composer::messageLines(ui::toCp1251(ui_->BodyMessage->toPlainText())))
        messageText += line;

    // Sending to many takes its recipients from the names window; until they are chosen
    // there, the message stays in the composer and the user is told why nothing was queued.
    if (ui_->btnmulti->isChecked()) {
        context_.dialogs->message(this, QStringLiteral("Отметьте получателей в окне \"Имена\""));
        return;
    }
    if (!queueOne(messageText))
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

bool TForm1::DialUpStart() {
    // Without a dial-up service on this system, a run that must dial cannot go on.
    return !ui_->connect->isChecked();
}

void TForm1::DialUpFinish() {}

void TForm1::NMSMTP1Connect() {
    setPanel(0, "Connected");
}

void TForm1::SMTPStatus(const std::string& status) {
    setPanel(0, status);
    repaint();
}

void TForm1::SMTPWorkBegin() {
    setPanel(0, text("StartSent"));
}

void TForm1::SMTPWorkEnd() {
    setPanel(0, text("SendMessage"));
}

void TForm1::ensureSmtpClient() {
    if (!SMTP) {
        SMTP = std::make_unique<sending::SmtpClient>();
        SMTP->setEvents({[this] { NMSMTP1Connect(); }, [this](const std::string& s) { SMTPStatus(s); },
                         [this] { SMTPWorkBegin(); }, [this] { SMTPWorkEnd(); }});
    }
}

void TForm1::showUnaddressed(const std::vector<std::string>& keys) {
    std::string list;
    std::set<std::string> seen;
    for (const std::string& key : keys) {
        if (!seen.insert(key).second)
            continue;
        if (!list.empty())
            list += ", ";
        list += "\"" + key + "\"";
    }
    context_.dialogs->error(this,
                            QStringLiteral("Не отправлено сообщений: %1. Оператор не найден в списке операторов: %2. "
                                           "Сообщения остались в \"Исходящих\".")
                                .arg(keys.size())
                                .arg(ui::toQString(list)));
}

void TForm1::BtnSentClick() {
    tables::Dataset& out = outbox(context_);
    if (out.isEmpty()) {
        setPanel(0, text("nomessage"));
        return;
    }
    if (ui_->EHost->text().isEmpty()) {
        context_.dialogs->error(this, ui::toQString(text("ErrorServerAddr")));
        ui_->PageControl1->setCurrentPage(ui_->TabSheet5);
        ui_->EHost->setFocus();
        return;
    }
    bool portIsNumber = false;
    const int port = ui_->EPort->cleanText().toInt(&portIsNumber);
    if (!portIsNumber) {
        context_.dialogs->error(this, ui::toQString(text("ErrorServerPort")));
        ui_->PageControl1->setCurrentPage(ui_->TabSheet5);
        ui_->EPort->setFocus();
        return;
    }
    if (!DialUpStart()) {
        setPanel(0, text("notsent"));
        ShowUnsentCount();
        return;
    }

    ensureSmtpClient();
    sending::SmtpSettings server;
    server.host = ui::toCp1251(ui_->EHost->text());
    server.port = port;
    server.security = static_cast<sending::Security>(std::clamp(ui_->security->currentIndex(), 0, 3));
    server.auth = ui_->auth->isChecked();
    server.user = ui::toCp1251(ui_->ALogin->text());
    server.password = ui::toCp1251(ui_->APassword->text());
    server.caFile = context_.smtpCaFile;
    server.connectTimeoutMs = context_.smtpConnectTimeoutMs;
    server.replyTimeoutMs = context_.smtpReplyTimeoutMs;

    setPanel(0, text("connecting"));
    std::string connectError;
    if (SMTP->isOpen()) {
        setPanel(0, "Connected");
    } else {
        try {
            SMTP->connect(server);
        } catch (const sending::SmtpError& e) {
            connectError = e.what();
        }
    }
    if (panel(0) != "Connected") {
        setPanel(0, text("notsent"));
        ShowUnsentCount();
        DialUpFinish();
        // The reason goes to the user: an unreachable server, a refused login or a
        // certificate that is not trusted each need a different fix.
        if (!connectError.empty())
            context_.dialogs->error(this, ui::errorText(connectError));
        return;
    }

    std::vector<std::string> unaddressed;
    std::set<int> skipped;
    int n = 0;
    out.first();
    while (!out.eof()) {
        ++n;
        const std::string prefix = text("sentmessage") + " " + std::to_string(n);
        setPanel(0, prefix);
        const std::string message = out.fieldText(mf::MESSAGE);
        const std::string from = out.fieldText(mf::FROM);
        const int senderLength = static_cast<int>(from.size());
        if (senderLength >= maxSymbols_) {
            context_.dialogs->error(this, ui::toQString(text("ErrorMaxSymb")));
            break;
        }
        const std::string toSend = ui_->cbrus->isChecked() ? message : composer::Transliterate(message);
        const composer::SplitResult split = composer::SplitMessage(toSend, senderLength, maxSymbols_);
        context_.state.partCount = split.partCount;
        if (split.noRoom) {
            context_.dialogs->error(this, ui::toQString(text("ErrorMaxSymb")));
            break;
        }
        if (!split.parts.empty()) {
            const std::string key = out.fieldText(mf::OPER);
            const tables::OperatorEntry* entry = tables::FindOperator(operatorList_, key);
            if (!entry) {
                // The operator was changed or deleted after queueing: the message waits.
                unaddressed.push_back(key);
                skipped.insert(out.recordNumber());
                out.next();
                continue;
            }
            sending::Mail mail;
            mail.from = from;
            mail.to = tables::RecipientAddress(*entry, out.fieldText(mf::NOMB));
            const int copies = ui_->num_cop->value();
            for (std::size_t j = 0; j < split.parts.size(); ++j) {
                setPanel(0, prefix);
                if (split.parts.size() > 1)
                    setPanel(0, prefix + "." + std::to_string(j + 1));
                mail.subject = split.parts[j].subject;
                mail.body = split.parts[j].body;
                for (int copy = 0; copy < copies; ++copy) {
                    try {
                        SMTP->send(mail);
                    } catch (const sending::SmtpError& e) {
                        // The run ends here; the connection, if it survived, is used by the next run.
                        context_.dialogs->error(this, ui::errorText(e.what()));
                        return;
                    }
                }
            }
        }
        if (ui_->SaveSent->isChecked()) {
            // The sent copy is stored before the outbox record goes.
            tables::Dataset& sent = sentArchive(context_);
            const tables::MessageRecord record = tables::readMessage(out);
            sent.insert();
            try {
                tables::writeMessage(sent, record);
                sent.post();
            } catch (...) {
                sent.cancel();
                throw;
            }
        }
        out.deleteRecord();
        // After the last record the cursor falls back on a record this run left waiting.
        if (!out.eof() && skipped.count(out.recordNumber()))
            break;
    }

    SMTP->disconnect();
    DialUpFinish();
    ShowUnsentCount();
    if (!unaddressed.empty())
        showUnaddressed(unaddressed);
}
