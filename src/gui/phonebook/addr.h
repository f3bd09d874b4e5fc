#pragma once

#include <QWidget>

struct AppContext;

// The names side window, docked to the right edge of the main window.
class TForm7 : public QWidget {
    Q_OBJECT
public:
    explicit TForm7(AppContext& context);
    ~TForm7() override;

    // Reads the groups and the names of the current group again.
    void FormCreate();

private:
    AppContext& context_;
};
