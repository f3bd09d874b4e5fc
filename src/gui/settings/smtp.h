#pragma once

#include <QWidget>

struct AppContext;

// The SMTP server picker, filled from the mail-client accounts found.
class TForm5 : public QWidget {
    Q_OBJECT
public:
    explicit TForm5(AppContext& context);
    ~TForm5() override;

private:
    AppContext& context_;
};
