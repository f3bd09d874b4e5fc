#pragma once

#include <QWidget>
#include <memory>

struct AppContext;

namespace Ui {
class TForm8;
}

// Shows the progress of dialling before sending: the state, the attempt and the last error.
// While it is up the main window takes no input; Cancel gives up dialling.
class TForm8 : public QWidget {
    Q_OBJECT
public:
    explicit TForm8(AppContext& context);
    ~TForm8() override;

    void setState(const QString& text);
    void setLastError(const QString& text);
    void setAttempt(int number);
    // Whether to hang up after this sending; the box keeps its state between sendings.
    bool hangUpAfter() const;
    void setHangUpAfter(bool on);

    void Button1Click();

signals:
    // The user gave up dialling.
    void cancelled();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormActivate();
    void FormClose();

    AppContext& context_;
    std::unique_ptr<Ui::TForm8> ui_;
};
