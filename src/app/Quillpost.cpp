// The program: creates the application and its windows, runs until the main window closes,
// and closes it the same graceful way when the session ends it with SIGTERM or SIGINT.
// With --send it sends the outbox of the working folder without showing a window.
#include "app/Program.h"
#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "gui/sending/outbox.h"
#include "sending/DialUp.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "text/Codepage.h"
#include "ui/Clock.h"
#include "ui/ConsoleDialogs.h"
#include "ui/Guard.h"
#include "ui/PageControl.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void installSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool hasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// Sending from the command line: the dispatch of "send all messages", its status texts on
// standard output and its errors on standard error; no settings are written.
int sendOutbox(AppContext& context) {
    ui::ConsoleDialogs console;
    context.dialogs = &console;
    context.headless = true;
    context.statusOutput = [](const std::string& text) {
        std::printf("%s\n", codepage::cp1251ToUtf8(text).c_str());
        std::fflush(stdout);
    };
    Program program(context);
    if (!program.create())
        return 2;
    // The defaults cannot send: say why once and leave the outbox as it is.
    if (const QString notice = program.settingsDamageNotice(); !notice.isEmpty()) {
        std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
        return 2;
    }
    ui::guarded(console, nullptr, [&context] { context.form1->BtnSentClick(); });
    const bool empty = context.form6->DSOut.isEmpty();
    program.destroy();
    return empty ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool send = hasArgument(argc, argv, "--send");
    if (send && !std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    installSignalHandlers();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillpost"));
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(resources);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Sends SMS through the e-mail gateways of mobile operators."));
    options.addHelpOption();
    const QCommandLineOption sendOption(
        QStringLiteral("send"),
        QStringLiteral("Send the outbox of the working folder without a window; exit 0 when it is empty at the end, "
                       "1 when messages stayed, 2 when start-up failed or the settings file was damaged."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the main window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("With --screenshot: the page to show (0-3)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    options.addOption(sendOption);
    options.addOption(screenshot);
    options.addOption(page);
    options.process(app);

    ui::QtDialogs dialogs;
    ui::SystemClock clock;
    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    settings::LocaleKeyboardLayout keyboard;
    AppContext context;
    context.dialogs = &dialogs;
    context.clock = &clock;
    context.registry = &registry;
    context.protector = &protector;
    context.keyboard = &keyboard;
    // Dial-up entries are NetworkManager's profiles; without it nothing is listed.
    const std::unique_ptr<sending::DialUp> dialUp = sending::networkManagerDialUp(QDBusConnection::systemBus());
    context.dialUp = dialUp.get();
    context.executableDir = QCoreApplication::applicationDirPath();
    if (const char* ca = std::getenv("QUILLPOST_CA_FILE"))
        context.smtpCaFile = ca;

    if (send)
        return sendOutbox(context);

    Program program(context);
    if (!program.create())
        return 1;

    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&context] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (context.form1)
            context.form1->close();
    });

    if (options.isSet(screenshot)) {
        QTimer::singleShot(300, [&] {
            TForm1* main = context.form1;
            auto* pages = main->findChild<ui::PageControl*>(QStringLiteral("PageControl1"));
            const int shownIndex = options.value(page).toInt();
            // The last page is the exit page: showing it would close the window.
            if (shownIndex >= 0 && shownIndex < pages->pageCount() - 1)
                pages->setCurrentPage(pages->page(shownIndex));
            main->grab().save(options.value(screenshot));
            main->close();
        });
    }

    const int code = program.run();
    program.destroy();
    return code;
}
