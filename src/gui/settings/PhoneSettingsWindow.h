#pragma once

#include "settings/TransportSettings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
struct AppContext;

// The settings of the user's Android phone that the operators set to it send through: its
// address, port, user and password, HTTPS, and the country code put before the numbers. They
// live in the settings the program read at start (and writes at exit): the window shows them
// when it opens, OK puts what the boxes show there (the password protected), Cancel or Escape
// leaves them as they were.
class PhoneSettingsWindow : public QWidget {
    Q_OBJECT
public:
    PhoneSettingsWindow(AppContext& context, QWidget* owner);

    // Shows the stored values, in the words of the interface language.
    void open();

private:
    void okClick();

    AppContext& context_;
    QLabel* labels_[5] = {};
    QLabel* hint_ = nullptr;
    QLineEdit* address_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* https_ = nullptr;
    QLineEdit* country_ = nullptr;
    class QPushButton* ok_ = nullptr;
    class QPushButton* cancel_ = nullptr;
};
