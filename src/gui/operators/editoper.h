#pragma once

#include <QWidget>

struct AppContext;

// The operator editor; its caption tells adding from editing.
class TForm10 : public QWidget {
    Q_OBJECT
public:
    explicit TForm10(AppContext& context);
    ~TForm10() override;

private:
    AppContext& context_;
};
