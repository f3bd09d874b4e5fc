#include "gui/phonebook/phone.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm2::TForm2(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Телефонная книга"));
    ui::setFrame(this, ui::Frame::SizeableNoMinimise, QSize(640, 283));
    ui::centerOnScreen(this);
    DBCat.open();
    DBPhone.open();
    DBPhone.setMaster(&DBCat, "CAT");
    context_.form2 = this;
}

TForm2::~TForm2() {
    DBPhone.setMaster(nullptr, {});
    DBPhone.close();
    DBCat.close();
    context_.form2 = nullptr;
}
