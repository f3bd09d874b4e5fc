#pragma once

#include <QWidget>

struct AppContext;

// The phone book: groups on the left, the contacts of the current group on the right.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(AppContext& context);
    ~TForm2() override;

private:
    AppContext& context_;
};
