#include "gui/phonebook/addr.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm7::TForm7(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Имена"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(169, 299));
    context_.form7 = this;
}

TForm7::~TForm7() {
    context_.form7 = nullptr;
}

void TForm7::FormCreate() {}
