#include "gui/main/Strings.h"

#include "gui/AppContext.h"

TForm11::TForm11(AppContext& context) : context_(context) {
    setObjectName(QStringLiteral("Form11"));
    context_.form11 = this;
}

TForm11::~TForm11() {
    context_.form11 = nullptr;
}

const StringCatalogue* AppContext::catalogue() const {
    return form11 ? &form11->catalogue() : nullptr;
}
