/*
 * Registers the window in the shared context while it exists and clears the pointer afterwards.
 */
#include "gui/main/Strings.h"

#include "gui/AppContext.h"
#include "ui_Strings.h"

TForm11::TForm11(AppContext& context) : ui_(std::make_unique<Ui::TForm11>()), context_(context) {
    ui_->setupUi(this);
    context_.form11 = this;
}

TForm11::~TForm11() {
    context_.form11 = nullptr;
}
