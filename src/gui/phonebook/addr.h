#pragma once

#include <QWidget>

struct AppContext;

// The names side window, docked to the right edge of the main window.
class TForm7 : public QWidget {
    Q_OBJECT
public:
    explicit TForm7(AppContext& context);
    ~TForm7() override;

private:
    AppContext& context_;
};
