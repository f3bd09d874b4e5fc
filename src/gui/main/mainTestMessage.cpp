// The test message of the connection page: one SMS to a number the user types, sent by the same
// engine as the outbox, with the settings the window shows now, and the outcome told in words.
//
// The message goes as a one-record run of the dispatch (for an operator that goes through the
// phone, of the routed sending) against an outbox of its own in a temporary folder: the text is
// cut, transliterated and addressed exactly as a queued one, the server's replies are worded by
// the same code, and the user's outbox, archive and send journal are never opened.
#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "rules/StringCatalogue.h"
#include "rules/composer.h"
#include "sending/Dispatch.h"
#include "sending/DispatchThread.h"
#include "sending/OutboxRun.h"
#include "settings/TransportSettings.h"
#include "tables/Dataset.h"
#include "tables/FieldCodec.h"
#include "tables/MessageRecord.h"
#include "tables/OperatorDirectory.h"
#include "tables/Schemas.h"
#include "ui/Dialogs.h"
#include "ui/Text.h"
#include "ui_main.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

void TForm1::setUpTestMessage() {
    auto* label = new QLabel(QString::fromUtf8("Проверка"), ui_->TabSheet5);
    label->setObjectName(QStringLiteral("LabelTest"));
    testNumber_ = new QLineEdit(ui_->TabSheet5);
    testNumber_->setObjectName(QStringLiteral("TestNumber"));
    testNumber_->setToolTip(QString::fromUtf8("Номер абонента для пробного сообщения"));
    testOperator_ = new QComboBox(ui_->TabSheet5);
    testOperator_->setObjectName(QStringLiteral("TestOperator"));
    testButton_ = new QPushButton(QString::fromUtf8("Отправить пробное сообщение"), ui_->TabSheet5);
    testButton_->setObjectName(QStringLiteral("BtnTestMessage"));
    testButton_->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    row->addWidget(testNumber_, 1);
    row->addWidget(testOperator_, 1);
    row->addWidget(testButton_);
    // The page's free space stays below the new row.
    QGridLayout* page = ui_->connectionPage;
    page->setRowStretch(6, 0);
    page->addWidget(label, 6, 0);
    page->addLayout(row, 6, 1, 1, 4);
    page->setRowStretch(7, 1);
    label->setBuddy(testNumber_);
    QObject::connect(testButton_, &QPushButton::clicked, this, [this] { handle([this] { testMessageClick(); }); });
}

void TForm1::fillTestOperatorBox() {
    if (!testOperator_)
        return;
    const QString chosen = testOperator_->currentText();
    testOperator_->clear();
    for (const tables::OperatorEntry& entry : operators())
        testOperator_->addItem(ui::toQString(tables::OperatorKey(entry)));
    if (const int index = testOperator_->findText(chosen, Qt::MatchExactly); index >= 0)
        testOperator_->setCurrentIndex(index);
}

void TForm1::testMessageClick() {
    // A run owns the connection until it ends; a line being dialled belongs to the sending that waits for it.
    if (sending_ || dialling_ || testMessage_)
        return;
    const std::string nomb = ui::toCp1251(testNumber_->text().trimmed());
    const std::string oper = ui::toCp1251(testOperator_->currentText());
    const tables::OperatorEntry* entry = tables::FindOperator(operators(), oper);
    if (nomb.empty() || !entry) {
        context_.dialogs->error(this, ui::toQString(text("TestNeedsRecipient")));
        testNumber_->setFocus();
        return;
    }
    if (!tables::fieldcodec::integerText(nomb)) {
        context_.dialogs->error(this, ui::toQString(sending::fillIn(text("NumberRefused"), {nomb})));
        testNumber_->setFocus();
        return;
    }
    // An operator that goes through the phone or a modem tests that way, and needs no mail server.
    settings::TransportSettings transports = transportSettings();
    const settings::Transport transport = transports.transportOf(oper);
    sending::DispatchOptions options;
    if (!dispatchOptions(options, transport == settings::Transport::EmailGateway))
        return;
    options.copies = 1;
    options.keepSent = false;
    options.pacePerMinute = 0;

    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        context_.dialogs->error(this, ui::toQString(sending::fillIn(text("TestNotSent"), {nomb})) + QLatin1Char('\n') +
                                          folder->errorString());
        return;
    }
    sending::DispatchJob job;
    try {
        const std::filesystem::path path = folder->path().toStdString();
        tables::createTable(path, tables::outboxSchema());
        tables::createTable(path, tables::sentSchema());
        job.outboxTable = (path / tables::outboxSchema().fileName).string();
        job.sentTable = (path / tables::sentSchema().fileName).string();
        tables::Dataset out(job.outboxTable);
        out.open();
        out.insert();
        tables::writeMessage(out, outboxRecord(composer::queuedText(text("TestMessageText")), {}, nomb, oper));
        out.post();
    } catch (const std::exception& e) {
        context_.dialogs->error(this, ui::errorText(e.what()));
        return;
    }
    job.operators = operators();
    job.options = std::move(options);
    // A connection an earlier run kept open was made with the settings of then.
    dispatch_->client().disconnect();
    testAddress_ = tables::RecipientAddress(*entry, nomb);
    if (transport != settings::Transport::EmailGateway) {
        testAddress_ = sending::internationalNumber(transports.phone.countryCode, entry->pred, nomb);
        job.routing = routing(std::move(transports));
    }
    testMessage_ = std::move(folder);
    if (dispatch_->start(std::move(job)))
        setSending(true);
    else
        testMessage_.reset();
}

void TForm1::testMessageFinished(const sending::DispatchReport& report) {
    using Outcome = sending::DispatchReport::Outcome;
    testMessage_.reset(); // the temporary outbox goes with its folder
    dispatch_->client().disconnect();
    setSending(false);
    const StringCatalogue* catalogue = context_.catalogue();
    const StringCatalogue builtIn;
    const StringCatalogue& texts = catalogue ? *catalogue : builtIn;
    // Stopped by the user: the panel says so, and no box follows.
    if (report.outcome == Outcome::Stopped) {
        setPanel(0, sending::fillIn(text("TestNotSent"), {testAddress_}));
        return;
    }
    if (report.sent == 1 && report.held.empty() && report.error.empty()) {
        const std::string done = sending::fillIn(text("TestSent"), {testAddress_});
        setPanel(0, done);
        context_.dialogs->message(this, ui::toQString(done));
        return;
    }
    const std::string failed = sending::fillIn(text("TestNotSent"), {testAddress_});
    setPanel(0, failed);
    QString why =
        report.error.empty() ? ui::toQString(sending::heldMessagesText(report, texts)) : ui::errorText(report.error);
    context_.dialogs->error(this, ui::toQString(failed) + QLatin1Char('\n') + why);
}
