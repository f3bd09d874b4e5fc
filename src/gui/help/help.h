#pragma once

#include <QWidget>

struct AppContext;

// Explains sending in Cyrillic and can prepare the message that switches it on.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(AppContext& context);
    ~TForm4() override;

private:
    AppContext& context_;
};
