#pragma once

#include <QWidget>

struct AppContext;

// The message archive: the outbox and the sent messages.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(AppContext& context);
    ~TForm6() override;

private:
    AppContext& context_;
};
