#pragma once

#include "gui/WindowGuard.h"
#include <QWidget>
#include <memory>
#include <string>

struct AppContext;

namespace Ui {
class TForm10;
}

namespace settings {
enum class Transport;
}

// The operator editor. Its caption tells adding from editing: the catalogue's strnew text
// means a new record, anything else a change of the operators window's current one. Beside
// the record it sets how the operator's messages leave, in the settings under its key.
class TForm10 : public QWidget {
    Q_OBJECT
public:
    explicit TForm10(AppContext& context);
    ~TForm10() override;

    // Shows the editor with that caption and those texts, the focus in the name box.
    void open(const QString& caption, const QString& name, const QString& code, const QString& domain);

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BitBtn1Click();
    void FormActivate();
    void FormHide();
    void refuse(const char* key, QWidget* box);
    // The key of the operator the boxes name now.
    std::string operatorKey() const;
    void fillTransports(settings::Transport chosen);

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm10> ui_;
    std::string openedKey_; // of the operator being edited; empty when adding
};
