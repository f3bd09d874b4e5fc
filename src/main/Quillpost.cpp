// The program: creates the application and its windows, runs until the main window closes,
// and closes it the same graceful way when the session ends it with SIGTERM or SIGINT.
#include "main/AppContext.h"
#include "main/Program.h"
#include "main/main.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "ui/Clock.h"
#include "ui/PageControl.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal into the event loop: onSignal writes to [1], and the notifier in main reads
// from [0].
int signalPipe[2] = {-1, -1};

// A signal can interrupt the program at any point, where Qt calls and memory allocation are not
// allowed. So the handler only writes one byte, which write() may do there, and the closing is
// left to the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void installSignalHandlers() {
    // The pair is made before the handlers are set, so the handler has a descriptor to write to.
    // If it cannot be made, the signals keep their default action. SOCK_CLOEXEC keeps both ends
    // out of programs this one executes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that can be restarted go on after the signal instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Set up before the application object, so a signal during start-up waits as a byte in the
    // socket until the event loop runs.
    installSignalHandlers();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillpost"));
    // Closing the last visible window does not end the event loop by itself; the end of the
    // program is left to Program.
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(resources);

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the main window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("With --screenshot: the page to show (0-4)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    options.addOption(screenshot);
    options.addOption(page);
    // Handles --help and unknown options by ending the process right here, before any window or
    // setting is created.
    options.process(app);

    // The context holds plain pointers to these objects. They are declared before the Program, so
    // they are destroyed after it and stay valid for its whole life.
    ui::QtDialogs dialogs;
    ui::SystemClock clock;
    AppContext context;
    context.dialogs = &dialogs;
    context.clock = &clock;
    context.executableDir = QCoreApplication::applicationDirPath();
    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    settings::LocaleKeyboardLayout keyboard;
    context.registry = &registry;
    context.protector = &protector;
    context.keyboard = &keyboard;

    Program program(context);
    // A failed start ends with exit code 1, and neither run nor destroy is called.
    if (!program.create())
        return 1;

    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&context] {
        char byte;
        // One byte is taken for each activation; if two signals came in, the notifier fires again
        // for the second byte.
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (context.form1)
            context.form1->close();
    });

    if (options.isSet(screenshot)) {
        // The timer fires only once the event loop runs, which gives the window 300 ms to be laid
        // out and painted. The references it captures are locals of main, still alive while run
        // has not returned.
        QTimer::singleShot(300, [&] {
            TForm1* main = context.form1;
            // Text that is no number counts as page 0. When there is no such page, or it is
            // TabSheet4, the current page stays and is the one pictured.
            if (auto* shown = main->pages()->page(options.value(page).toInt()); shown && shown != main->TabSheet4)
                main->pages()->setCurrentPage(shown);
            main->grab().save(options.value(screenshot));
            main->close();
        });
    }

    const int code = program.run();
    program.destroy();
    return code;
}
