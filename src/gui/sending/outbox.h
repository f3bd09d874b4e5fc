#pragma once

#include "tables/Dataset.h"

#include <QWidget>

struct AppContext;

// The message archive: the outbox and the sent messages. It owns both tables, which it
// opens when it is created and which stay open until the end of the program; queueing
// and sending work on them.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    explicit TForm6(AppContext& context);
    ~TForm6() override;

    tables::Dataset DSOut{"mesoff.DBF"};
    tables::Dataset DSSent{"sent.DBF"};

private:
    AppContext& context_;
};
