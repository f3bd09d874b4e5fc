#pragma once

#include <QWidget>

struct AppContext;

// The contact dialog; its caption tells adding from editing.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(AppContext& context);
    ~TForm3() override;

private:
    AppContext& context_;
};
