#pragma once

#include "tables/Dataset.h"

#include <QWidget>

struct AppContext;

// The phone book: groups on the left, the contacts of the current group on the right.
// It owns the group and contact tables, open from its creation to the end of the program;
// the contacts follow the current group.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(AppContext& context);
    ~TForm2() override;

    tables::Dataset DBCat{"categ.dbf"};
    tables::Dataset DBPhone{"phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"}};

private:
    AppContext& context_;
};
