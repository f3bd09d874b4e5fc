#pragma once

#include "rules/StringCatalogue.h"

#include <QWidget>
#include <memory>

struct AppContext;

namespace Ui {
class TForm11;
}

// The window that carries the string catalogue. It is never shown; it exists so that the
// catalogue is created last at start-up and destroyed first, like every window.
class TForm11 : public QWidget {
    Q_OBJECT
public:
    explicit TForm11(AppContext& context);
    ~TForm11() override;

    StringCatalogue& catalogue() { return catalogue_; }
    const StringCatalogue& catalogue() const { return catalogue_; }

private:
    std::unique_ptr<Ui::TForm11> ui_;
    AppContext& context_;
    StringCatalogue catalogue_;
};
