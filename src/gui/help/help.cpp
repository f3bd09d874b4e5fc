#include "gui/help/help.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm4::TForm4(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Отправка сообщений на кириллице"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(495, 278));
    ui::centerOnScreen(this);
    context_.form4 = this;
}

TForm4::~TForm4() {
    context_.form4 = nullptr;
}
