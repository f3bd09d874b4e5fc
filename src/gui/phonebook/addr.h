#pragma once

#include "gui/WindowGuard.h"
#include "ui/ChildrenFirst.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

struct AppContext;

namespace Ui {
class TForm7;
}

// The names side window, docked to the right edge of the main window: the names of the current
// group's contacts, picked with one click, or selected together for sending to many.
class TForm7 : public QWidget {
    Q_OBJECT
public:
    explicit TForm7(AppContext& context);
    ~TForm7() override;

    // The refresh: the groups, the current group, the remembered width and the names again.
    // While the window is hidden the lists are refreshed only when it is next shown.
    void FormCreate();
    void RefreshBox();
    void catChange();
    void boxClick(const QString& name);

    // The window it stands beside, at its right edge, its top and its outer height, following it as
    // it moves and is resized.
    void followWindow(QWidget* anchor);
    void dock();
    // Several names can be selected while sending to many; a click then chooses no recipient.
    void setMultipleSelection(bool on);
    // The selected names, in list order, windows-1251.
    std::vector<std::string> selectedNames() const;

signals:
    // A click on a name: the first contact of the current group that bears it.
    void recipientChosen(const std::string& oper, const std::string& phone, const std::string& name);
    // The selection changed (a refresh empties it).
    void namesSelected(const std::vector<std::string>& names);
    // Closed by its close box.
    void closed();

public:
    static constexpr int kMinWidth = 50;
    static constexpr int kMaxWidth = 300;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCanResize();
    void announceSelection();

    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    std::unique_ptr<Ui::TForm7> ui_;
    bool watchingExpose_ = false;
    bool stale_ = true; // the lists wait for the window to be shown
    bool multiple_ = false;
    QPointer<QWidget> anchor_;
    // Last: the lists go while the window is whole.
    ui::ChildrenFirst viewsFirst_{this};
};
