#pragma once

#include "settings/TransportSettings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class StringCatalogue;

// The settings of the user's Android phone that the operators set to it send through: its
// address, port, user and password, HTTPS, and the country code put before the numbers. Like
// the connection page it holds what the program loaded at start until the user changes it;
// OK keeps what the boxes show, Cancel or Escape the values kept before.
class PhoneSettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit PhoneSettingsWindow(QWidget* owner);

    const settings::PhoneSettings& kept() const { return kept_; }
    void keep(const settings::PhoneSettings& phone);

    // Shows the kept values, in the words of the interface language.
    void open(const StringCatalogue& texts);

private:
    void showKept();
    void okClick();

    settings::PhoneSettings kept_;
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
