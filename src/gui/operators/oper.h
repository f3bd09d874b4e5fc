#pragma once

#include <QWidget>

struct AppContext;

// The operators window: browses and edits the operator table.
class TForm9 : public QWidget {
    Q_OBJECT
public:
    explicit TForm9(AppContext& context);
    ~TForm9() override;

private:
    AppContext& context_;
};
