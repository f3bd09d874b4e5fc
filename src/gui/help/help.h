#pragma once

#include <QWidget>
#include <memory>
#include <string>

struct AppContext;

namespace Ui {
class TForm4;
}

// Explains sending in Cyrillic and can prepare in the composer the message that switches
// on the reception of Cyrillic messages.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(AppContext& context);
    ~TForm4() override;

    // Prepares the activation message in the composer and closes this window.
    void SpeedButton1Click();

signals:
    // The activation message, in Latin letters, for the operator of that key (empty: none found).
    void messagePrepared(const QString& text, const std::string& operatorKey);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeGenerateButton();

    std::unique_ptr<Ui::TForm4> ui_;
    AppContext& context_;
};
