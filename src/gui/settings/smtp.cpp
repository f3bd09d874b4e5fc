#include "gui/settings/smtp.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm5::TForm5(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Quillpost    SMTP servers"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(568, 175));
    ui::centerOnScreen(this);
    context_.form5 = this;
}

TForm5::~TForm5() {
    context_.form5 = nullptr;
}
