#pragma once

#include <QWidget>
#include <memory>

struct AppContext;

namespace Ui {
class TForm11;
}

// The window that stands for the string catalogue, which the workspace holds. It is never
// shown; language files address the catalogue under its name, and its title is the
// section's "Caption".
class TForm11 : public QWidget {
    Q_OBJECT
public:
    explicit TForm11(AppContext& context);
    ~TForm11() override;

private:
    std::unique_ptr<Ui::TForm11> ui_;
    AppContext& context_;
};
