#include "gui/phonebook/edit.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm3::TForm3(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form3"));
    ui::setFrame(this, ui::Frame::FixedSystemMenu, QSize(324, 218));
    ui::centerOnScreen(this);
    context_.form3 = this;
}

TForm3::~TForm3() {
    context_.form3 = nullptr;
}
