/*
 * Opens both message tables for as long as the window lives and enters the window in the context,
 * which the destructor clears again.
 */
#include "gui/sending/outbox.h"

#include "gui/AppContext.h"
#include "ui/WindowFrame.h"

TForm6::TForm6(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Сообщения"));
    ui::setFrame(this, ui::Frame::Sizeable, QSize(640, 441));
    ui::centerOnScreen(this);
    DSOut.open();
    DSSent.open();
    context_.form6 = this;
}

TForm6::~TForm6() {
    DSSent.close();
    DSOut.close();
    context_.form6 = nullptr;
}
