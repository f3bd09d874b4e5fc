#pragma once

#include <QWidget>

struct AppContext;

// Shows the progress of dialling before sending.
class TForm8 : public QWidget {
    Q_OBJECT
public:
    explicit TForm8(AppContext& context);
    ~TForm8() override;

private:
    AppContext& context_;
};
