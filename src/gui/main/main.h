#pragma once

#include "tables/Dataset.h"
#include "tables/OperatorDirectory.h"

#include <QWidget>
#include <memory>
#include <string>

class QKeyEvent;
class QLabel;
struct AppContext;

namespace sending {
class SmtpClient;
}

namespace Ui {
class TForm1;
}

// The main window: the composer, the parameters and connection pages, the About page and
// the exit tab, with the status bar through which the program reports what it does.
// Creating it is the program's start-up.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(AppContext& context);
    ~TForm1() override;

    // False when start-up stopped (a missing table file, an operator table that cannot be opened):
    // the program then ends without creating its other windows.
    bool startupCompleted() const { return startupCompleted_; }

    // Status bar panels: 0 status, 1 alphabet, 2 count. Texts are windows-1251.
    void setPanel(int panel, const std::string& text);
    std::string panel(int panel) const;

    void SetSendButtons(bool enabled);
    void ShowUnsentCount();

    // Composer.
    void BodyMessageChange();
    void cbrusClick();
    void ColSymbClick();
    void BodyMessageKeyDown(const QKeyEvent* event);
    void BodyMessageKeyUp(const QKeyEvent* event);
    int maxSymbols() const { return maxSymbols_; }

    // Queueing and sending.
    void ToOutClick(QObject* sender);
    void BtnSentClick();

    // The operator directory and the composer's operator box.
    void LoadOperatorList();
    void ReloadOperatorList();
    bool SelectOperatorByKey(const std::string& key);
    const tables::OperatorList& operatorList() const { return operatorList_; }

    // Dial-up around a dispatch: false from DialUpStart means that sending must stop.
    bool DialUpStart();
    void DialUpFinish();

    // Events of the SMTP client, shown in status panel 0.
    void NMSMTP1Connect();
    void SMTPStatus(const std::string& status);
    void SMTPWorkBegin();
    void SMTPWorkEnd();

    // Window shown: applies the interface language and runs the text rules once.
    void FormShow();

    // Connection page handlers that enable their dependent controls.
    void authClick();
    void connectClick();
    void no_connectClick();
    void enterloginClick();

    tables::Dataset DBOper{"operator.DBF", tables::DatasetOptions{true, {}, {}}};
    std::unique_ptr<sending::SmtpClient> SMTP;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpControls();
    void wireEvents();

    void FormCreate();
    void FormDestroy();
    bool StartupFileCheck();
    void TabSheet4Show();
    void Label7Click();
    void BtnoperClick();

    // A catalogue text, empty while the catalogue does not exist yet (during start-up).
    std::string text(const char* key) const;
    std::string senderAddress() const;

    // Runs a handler under the catch-all for unexpected errors.
    template <typename Handler> void handle(Handler&& handler);

    void loadSettings();
    void saveSettings();
    bool openOperatorTable();
    void fillOperatorBox();
    bool queueOne(const std::string& messageText);
    void ensureSmtpClient();
    void glueNamesWindow();
    void showUnaddressed(const std::vector<std::string>& keys);

    std::unique_ptr<Ui::TForm1> ui_;
    AppContext& context_;
    tables::OperatorList operatorList_;
    QString languageFolder_; // where the language files are looked for, ending in a slash
    bool startupCompleted_ = false;
    int maxSymbols_ = 159; // current per-SMS limit, held as the limit minus one
    QLabel* panels_[3] = {};
};
