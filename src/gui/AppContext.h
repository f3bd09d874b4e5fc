#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class StringCatalogue;
class Workspace;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class TForm10;
class TForm11;

namespace ui {
class Dialogs;
class Clock;
} // namespace ui

namespace sending {
class DialUp;
} // namespace sending

namespace settings {
class UserRegistry;
class PasswordProtector;
class KeyboardLayout;
} // namespace settings

// Program-wide values that live as long as the program.
struct ProgramState {
    std::int16_t maxLatHeld = 159; // per-SMS limit in Latin letters, held as the limit minus one (settings)
    std::int16_t maxRusHeld = 69;  // the same in Cyrillic
    int partCount = 0;             // how many SMS the composed text takes, as the counter last showed it
    bool settingsLoaded = false;   // the start-up read the settings: they are written back at exit
    bool allowHint = false;        // the recipient lookup may complete what is typed (not after Backspace)
    bool keyShortcut = false;      // set when queueing from a key went on to send
    std::string group;             // group last chosen in the names window (settings; the phone book starts at it)
    int widthName = 169;           // width of the names window (settings)
};

// What the windows share: the injected services, the workspace with the shared data, and the
// windows themselves, which a window uses only to open another. Set up by the program (tests:
// tests/util/LoneWindow for one window, the program fixture for all of them).
struct AppContext {
    ui::Dialogs* dialogs = nullptr;             // every message box, question, input box and file dialog
    ui::Clock* clock = nullptr;                 // today and now, for the dates and times stored with a message
    settings::UserRegistry* registry = nullptr; // the per-user settings file the settings are read from and written to
    settings::PasswordProtector* protector = nullptr; // protects the stored passwords
    settings::KeyboardLayout* keyboard = nullptr;     // the keyboard layout the composer switches to
    sending::DialUp* dialUp = nullptr; // dial-up entries and dialling; none: the system has no such service
    QString executableDir;             // where the Languages folder is looked for
    QString desktopLocale;             // the desktop's locale ("uk_UA"): a first start takes its language

    ProgramState state;             // values that outlive the windows (see above)
    Workspace* workspace = nullptr; // the five tables, the operator list and the string catalogue; held by the program

    int smtpConnectTimeoutMs = 30000; // time limit of the SMTP client's connection
    int smtpReplyTimeoutMs = 60000;   // time limit of each SMTP reply
    std::string smtpCaFile;           // a certificate trusted besides the system's (own CA; the tests' server)

    // Each new text of status panel 0 is handed here too (windows-1251), for whoever follows it.
    std::function<void(const std::string&)> statusOutput;

    // Applies a language file to the windows and the catalogue; gives the error that stopped the
    // reading, empty when the whole file was applied. Set by the program.
    std::function<QString(const QString& file)> applyLanguageFile;

    // The windows, each set by its own constructor and cleared by its destructor; none for a
    // window that does not exist (a window built alone in a test).
    TForm1* form1 = nullptr;   // main window: composer, settings, status bar (gui/main/main*)
    TForm2* form2 = nullptr;   // phone book (gui/phonebook/phone)
    TForm3* form3 = nullptr;   // contact dialog (gui/phonebook/edit)
    TForm4* form4 = nullptr;   // Cyrillic help (gui/help/help)
    TForm5* form5 = nullptr;   // SMTP server picker (gui/settings/SmtpPicker)
    TForm6* form6 = nullptr;   // message archive: outbox and sent (gui/sending/ArchiveWindow)
    TForm7* form7 = nullptr;   // names window beside the main window (gui/phonebook/addr)
    TForm8* form8 = nullptr;   // dial-up progress (gui/sending/connect)
    TForm9* form9 = nullptr;   // operators window (gui/operators/oper)
    TForm10* form10 = nullptr; // operator editor (gui/operators/editoper)
    TForm11* form11 = nullptr; // the string catalogue's window, never shown (gui/main/Strings)

    // The workspace's string catalogue once every window was created; none before (start-up) and
    // none once the windows are being destroyed.
    const StringCatalogue* catalogue() const;
};
