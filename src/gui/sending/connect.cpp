#include "gui/sending/connect.h"
#include "ui_connect.h"

#include "gui/AppContext.h"
#include "sending/DialUp.h"
#include "ui/WindowFrame.h"
#include "ui/WindowOwner.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QStyle>

TForm8::TForm8(AppContext& context) : context_(context), ui_(std::make_unique<Ui::TForm8>()) {
    ui_->setupUi(this);
    ui_->Image1->setPixmap(QIcon(QStringLiteral(":/icons/tab-connection.svg")).pixmap(32, 32));
    ui_->BtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(256, 147));
    ui::centerOnScreen(this);
    QObject::connect(ui_->BtnCancel, &QPushButton::clicked, this, [this] { Button1Click(); });
    context_.form8 = this;
}

TForm8::~TForm8() {
    context_.form8 = nullptr;
}

void TForm8::setState(const QString& text) {
    ui_->stat->setText(text);
}

void TForm8::setLastError(const QString& text) {
    ui_->err->setText(text);
}

void TForm8::setAttempt(int number) {
    ui_->pop->setText(QString::number(number));
}

bool TForm8::hangUpAfter() const {
    return ui_->hangup->isChecked();
}

void TForm8::setHangUpAfter(bool on) {
    ui_->hangup->setChecked(on);
}

void TForm8::Button1Click() {
    if (context_.dialUp)
        context_.dialUp->DropConnection();
    emit cancelled();
    close();
}

// No input reaches the window that opened it (the main window) while this one is up.
void TForm8::FormActivate() {
    if (QWidget* owner = ui::ownerOf(this))
        owner->setEnabled(false);
}

void TForm8::FormClose() {
    if (QWidget* owner = ui::ownerOf(this))
        owner->setEnabled(true);
}

void TForm8::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (ui::becameActive(this, event))
        FormActivate();
}

// A window manager may not activate the window at once; it keeps the main window off all the same.
void TForm8::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TForm8::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// Cancel is the window's default and cancel button: Enter and Escape press it.
void TForm8::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        ui_->BtnCancel->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
