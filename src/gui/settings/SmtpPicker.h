#pragma once

#include "gui/WindowGuard.h"
#include "settings/SmtpSearch.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
struct AppContext;

namespace Ui {
class TForm5;
}

// The SMTP server picker: the servers a search found, one row each; a double click hands the
// row (or Enter, the selected one) to the main window's connection page, Escape closes the
// picker without a pick.
class TForm5 : public QWidget {
    Q_OBJECT
public:
    explicit TForm5(AppContext& context);
    ~TForm5() override;

    // Fills the grid with the rows found and shows the picker, without waiting for it.
    void showServers(const std::vector<settings::SmtpServerRow>& rows);

    void smtpDblClick(int row);
    void smtpKeyPress(const QKeyEvent* event);

signals:
    // The row picked, for the connection page.
    void serverChosen(const settings::SmtpServerRow& server);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kColumns = 6;
    void showTexts();
    QString securityText(const std::optional<int>& security) const;

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm5> ui_;
    std::vector<settings::SmtpServerRow> rows_;
};
