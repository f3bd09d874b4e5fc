#pragma once

#include "gui/WindowGuard.h"
#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "tables/OperatorDirectory.h"

#include <QWidget>
#include <array>
#include <memory>
#include <string>

class QKeyEvent;
class QLabel;
struct AppContext;
class Workspace;

class QComboBox;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTemporaryDir;
class StringCatalogue;
class PhoneSettingsWindow;

namespace sending {
class DispatchThread;
struct DispatchReport;
struct DispatchOptions;
struct OutboxRunOptions;
} // namespace sending

namespace settings {
struct SmtpServerRow;
struct TransportSettings;
} // namespace settings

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

    // Status bar panels: 0 status, 1 alphabet, 2 count. Texts are windows-1251. A text wider
    // than its panel is shown cut with "…", whole in the panel's hint; panel() gives it whole.
    void setPanel(int panel, const std::string& text);
    std::string panel(int panel) const;
    // Sizes the panels for the texts of the interface language: the alphabet and the counter
    // panels fit their longest texts, the status panel takes the rest, and the window grows
    // as far as the longest status text needs. True when the window's size changed.
    bool fitStatusPanels();

    void SetSendButtons(bool enabled);
    void ShowUnsentCount();

    // Composer.
    void BodyMessageChange();
    void cbrusClick();
    void ColSymbClick();
    void BodyMessageKeyDown(const QKeyEvent* event);
    void BodyMessageKeyUp(const QKeyEvent* event);
    int maxSymbols() const { return maxSymbols_; }

    // Queueing and sending. A run goes on a worker thread: BtnSentClick returns once it has
    // started, sendingFinished() says that it has ended and the windows show its results.
    void ToOutClick(QObject* sender);
    void BtnSentClick();
    void BtnCancelClick();
    bool isSending() const { return sending_; }
    // Closes the window without the question about unsent messages: the session or a signal ends
    // the program.
    void closeWithoutAsking();
    // Stops a run after the mail in flight and waits for it (closing the program).
    void stopSending();

    // A message taken back from the archive window: its recipient and sender (a sent one),
    // then its text into the body.
    void TakeRecipient(const tables::MessageRecord& record);
    void TakeMessageText(const std::string& message);

    // The operator directory and the composer's operator box, which follows the workspace's list.
    void LoadOperatorList();
    bool SelectOperatorByKey(const std::string& key);

    // Dial-up around a dispatch: false from DialUpStart means that sending must stop.
    bool DialUpStart();
    void DialUpFinish();
    // After a run that failed half-way: the line stays up for the next run, the window comes back.
    void DialUpKeepLine();
    // True while DialUpStart waits for its line.
    bool dialling() const { return dialling_; }

    // Events of the SMTP client, shown in status panel 0.
    void NMSMTP1Connect();
    void SMTPStatus(const std::string& status);

    // The phone book: shown, or brought to the front when it is shown already.
    void btnphone1Click();
    // While sending to many is chosen, the phone book hands back no recipient.
    bool sendingToMany() const;
    // The contact chosen in the phone book becomes the recipient: set from code, so the lookup
    // while typing does not run, and the counters follow.
    void takeRecipient(const std::string& oper, const std::string& phone, const std::string& name);

    // The names window's button pressed: shows or hides it, beside this window.
    void btnaddrClick();
    // Sending to many on or off: the names window takes several names, the recipient fields none.
    void btnmultiClick();
    // Enables or disables the recipient fields, their labels and AddToPhone together.
    void SetAddr(bool enabled);
    // The names window was closed by its close box.
    void namesWindowClosed();

    // The lookup while typing a recipient, and storing the typed one in the phone book.
    void NomberChange();
    void HelpNameChange();
    void AddToPhoneClick();

    // Window shown: applies the interface language and runs the text rules once.
    void FormShow();

    // Applies the selected interface language file on top of the texts the windows hold;
    // "(Default)" changes nothing until the next start.
    void languageChange();
    void fillLanguageList();
    void showLanguageNames(); // "(Default)" in the interface's words

    // For a window that prepares a message in the composer (the Cyrillic help).
    void setMessageText(const QString& text); // the composer counts again
    void setCyrillic(bool on);                // runs cbrusClick when it changes
    void showComposerAtNumber();              // message page in front, the focus in the number box
    // A message prepared elsewhere: the text in Latin letters, the operator of that key selected
    // (none: as it was), then the number box to type the recipient in.
    void takePreparedMessage(const QString& text, const std::string& operatorKey);

    // The names selected in the names window, in its order, windows-1251.
    void setChosenNames(const std::vector<std::string>& names) { chosenNames_ = names; }

    // The SMTP section of the connection page: the sender list, the server search, and the
    // server picked in the SMTP picker (host, port, sender; security and user name when its
    // mail client keeps them).
    void authClick();
    void addmailClick();
    void editmailClick();
    void delmailClick();
    void BitBtn2Click();
    void useSmtpServer(const settings::SmtpServerRow& server);

    // Dial-up handlers that enable their dependent controls.
    void connectClick();
    void no_connectClick();
    void enterloginClick();

signals:
    void closed();
    // Sending to many was switched on or off.
    void sendingToManyChanged(bool many);
    // The typed recipient is to be stored in the phone book's current group (the number as typed).
    void contactOffered(const std::string& name, const std::string& typedPhone, const std::string& oper);
    // A run started (true) or ended (false): what touches the outbox, the sent archive or the
    // connection settings waits for false.
    void sendingChanged(bool running);
    void sendingFinished();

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
    // The operator's messages go through the phone or a modem, which count in SMS alphabets.
    bool sendsSmsItself(const std::string& operatorKey) const;
    void cutMessageEnd(const std::string& body, const std::string& shortened);
    QString askForMail(const char* titleKey, const QString& shown);
    int selectedMail();
    QString sendKeys(const QObject* button) const;
    void showRecipientAddress();

    void loadSettings();
    void chooseDesktopLanguage();
    void showSecurityTexts();
    static bool blanksOnly(const std::string& body);
    std::string countWord(const char* key, int count) const;
    void applyStartupLanguage();
    void saveSettings();
    std::string exitText(const char* key) const;
    bool openOperatorTable();
    void fillOperatorBox();
    // The operator list changed: the box shows it, the key shown before selected again when it is still there.
    void operatorsChanged();
    Workspace& data() const;
    const tables::OperatorList& operators() const;
    bool queueOne(const std::string& messageText, const std::string& name, const std::string& nomb,
                  const std::string& oper);
    void queueForMany(const std::string& messageText);
    // One outbox record each for many recipients (name, number, operator), flushed once.
    void queueAll(const std::string& messageText, const std::vector<std::array<std::string, 3>>& recipients);
    tables::MessageRecord outboxRecord(const std::string& messageText, const std::string& name, const std::string& nomb,
                                       const std::string& oper) const;
    void wireRecipientFields();
    // Enter and Backspace in the recipient fields; true when the key is consumed.
    bool recipientKeyPress(QObject* watched, const QKeyEvent* key);
    void setUpDispatch();
    void setSending(bool on);
    void dispatchFinished(const sending::DispatchReport& report);
    bool dispatchOptions(sending::DispatchOptions& options, bool needServer = true);
    settings::TransportSettings transportSettings() const; // as the settings hold them now
    void setUpPhoneSettings();
    sending::OutboxRunOptions routing(settings::TransportSettings transports) const;
    // The test message of the connection page (mainTestMessage.cpp).
    void setUpTestMessage();
    void fillTestOperatorBox();
    void testMessageClick();
    void testMessageFinished(const sending::DispatchReport& report);
    void glueNamesWindow();

    // Dial-up (mainDialUp.cpp): the entries, the hint of their list, the service's events.
    bool dialUpAvailable() const;
    void ListDialUpEntries();
    void ShowDialUpHint();
    void DialUpEntryGet(const QString& name);
    void DialUpDialing();
    void DialUpAsyncEvent(int state, int error, const QString& text);
    QString DialUpErrorText(int error, const QString& serviceText) const;

    std::unique_ptr<Ui::TForm1> ui_;
    std::unique_ptr<StringCatalogue> textsAtClose_;
    AppContext& context_;
    WindowGuard handle{context_, this}; // runs the handlers under the catch-all
    QString languageFolder_;            // where the language files are looked for, ending in a slash
    bool startupCompleted_ = false;
    bool startFocusGiven_ = false;
    bool shownOnce_ = false;
    int maxSymbols_ = 159; // current per-SMS limit, held as the limit minus one
    QLabel* panels_[3] = {};
    std::string panelTexts_[3]; // as written, before any cut
    void showPanel(int index);
    std::unique_ptr<sending::DispatchThread> dispatch_; // keeps the SMTP connection between runs
    QShortcut* cancelShortcut_ = nullptr;
    QLineEdit* testNumber_ = nullptr;
    QComboBox* testOperator_ = nullptr;
    QPushButton* testButton_ = nullptr;
    std::unique_ptr<QTemporaryDir> testMessage_; // the test message's own outbox, while it goes
    std::string testAddress_;
    PhoneSettingsWindow* phoneSettings_ = nullptr;
    bool sending_ = false;
    bool closingWithoutAsking_ = false;
    bool mayQuit();
    bool sendButtonsWanted_ = false;       // what the composer asked for; off anyway while sending
    std::vector<std::string> chosenNames_; // the names window's selection

    bool dialling_ = false; // a dial session waits for its line
};
