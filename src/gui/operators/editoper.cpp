#include "gui/operators/editoper.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm10::TForm10(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form10"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(335, 153));
    ui::centerOnScreen(this);
    context_.form10 = this;
}

TForm10::~TForm10() {
    context_.form10 = nullptr;
}
