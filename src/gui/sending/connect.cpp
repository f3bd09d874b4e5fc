#include "gui/sending/connect.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm8::TForm8(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("Подключение"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(256, 147));
    ui::centerOnScreen(this);
    context_.form8 = this;
}

TForm8::~TForm8() {
    context_.form8 = nullptr;
}
