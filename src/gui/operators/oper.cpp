#include "gui/operators/oper.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm9::TForm9(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("Операторы"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(486, 263));
    context_.form9 = this;
}

TForm9::~TForm9() {
    context_.form9 = nullptr;
}
