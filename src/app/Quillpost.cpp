// The program: creates the application and its windows, runs until the main window closes,
// and closes it the same graceful way when the session ends it with SIGTERM or SIGINT.
// With --send it sends the outbox of the working folder without creating any window; --import
// and --export exchange one phone book group with a file.
#include "app/GroupCommand.h"
#include "app/Program.h"
#include "app/SendCommand.h"
#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "gui/sending/ArchiveWindow.h"
#include "sending/DialUp.h"
#include "settings/KeyboardLayout.h"
#include "settings/PasswordProtector.h"
#include "settings/UserRegistry.h"
#include "ui/Clock.h"
#include "ui/Guard.h"
#include "ui/PageControl.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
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

std::atomic<bool> sendStop{false};

void onSendSignal(int) {
    sendStop.store(true);
}

void installSendSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSendSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The manual page's options and exit statuses are checked against this text.
const char* const kUsage =
    "Usage: quillpost [options]\n"
    "       quillpost --import GROUP FILE\n"
    "       quillpost --export GROUP FILE\n"
    "Sends SMS through the e-mail gateways of mobile operators, working in the current folder.\n"
    "\n"
    "Options:\n"
    "  -h, --help           Show this help and exit.\n"
    "  --send               Send the outbox of the working folder without a window. SIGINT or\n"
    "                       SIGTERM stop it after the mail in flight.\n"
    "  --status             Print how far each message sent through the phone or the modem got,\n"
    "                       and exit.\n"
    "  --screenshot FILE    Save a picture of the main window to FILE and quit.\n"
    "  --page N             With --screenshot: the page to show (0-3).\n"
    "  --import GROUP FILE  Append the contacts of FILE to the phone book group (created when\n"
    "                       missing).\n"
    "  --export GROUP FILE  Write the contacts of the group to FILE.\n"
    "\n"
    "Exit status:\n"
    "  0  the program ended normally; --send: the outbox is empty at the end\n"
    "  1  start-up ended the program; --send: messages stayed in the outbox; --import,\n"
    "     --export: it failed, or was given the wrong number of arguments\n"
    "  2  the command line is wrong; --send: start-up failed\n"
    "  3  --send: another copy is sending from this folder\n";

struct CommandLine {
    bool help = false;
    bool send = false;
    bool status = false;
    bool bad = false;
    QString screenshot;
    int page = 0;
};

// Read before any application object exists, so that --help and --send need no display.
// Qt's own options (-platform, -style, ...) are left to the application.
CommandLine readCommandLine(int argc, char** argv) {
    CommandLine line;
    static const std::set<std::string> qtOptions = {
        "-platform", "-platformpluginpath", "-platformtheme",   "-plugin",       "-style",       "-stylesheet",
        "-display",  "-geometry",           "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-session"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](QString& into) {
            if (i + 1 >= argc) {
                line.bad = true;
                return;
            }
            into = QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == "-h" || arg == "--help" || arg == "-help") {
            line.help = true;
        } else if (arg == "--send") {
            line.send = true;
        } else if (arg == "--status") {
            line.status = true;
        } else if (arg == "--screenshot") {
            value(line.screenshot);
        } else if (arg.rfind("--screenshot=", 0) == 0) {
            line.screenshot = QString::fromLocal8Bit(argv[i] + 13);
        } else if (arg == "--page" || arg.rfind("--page=", 0) == 0) {
            QString text;
            if (arg == "--page")
                value(text);
            else
                text = QString::fromLocal8Bit(argv[i] + 7);
            bool ok = false;
            line.page = text.toInt(&ok);
            line.bad = line.bad || !ok;
        } else if (qtOptions.count(arg)) {
            ++i; // with its value
        } else if (arg == "-reverse" || arg == "-nograb" || arg == "-dograb" || arg == "-sync") {
        } else {
            line.bad = true;
        }
    }
    return line;
}

// The program holds the SMTP and dial-up passwords in the clear while it runs: no core dump of it
// is written, and other processes of the user cannot read its memory.
void keepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

} // namespace

int main(int argc, char** argv) {
    keepMemoryPrivate();
    for (const char* mode : {"--import", "--export"}) {
        if (argc >= 2 && std::strcmp(argv[1], mode) == 0) {
            if (argc != 4) {
                std::fputs(kUsage, stderr);
                return 1;
            }
            return runGroupCommand(mode[2] == 'i', argv[2], argv[3]);
        }
    }
    const CommandLine line = readCommandLine(argc, argv);
    if (line.help) {
        std::fputs(kUsage, stdout);
        return sendcommand::kOutboxEmpty;
    }
    if (line.bad) {
        std::fputs(kUsage, stderr);
        return sendcommand::kStartupFailed;
    }
    if (line.status) {
        sendcommand::Setup setup;
        std::error_code ec;
        setup.executableDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        return sendcommand::status(setup);
    }
    if (line.send) {
        installSendSignalHandlers();
        sendcommand::Setup setup;
        std::error_code ec;
        setup.executableDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        if (const char* ca = std::getenv("QUILLPOST_CA_FILE"))
            setup.caFile = ca;
        setup.stop = &sendStop;
        return sendcommand::run(setup);
    }

    installSignalHandlers();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Program::setUpApplication();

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
    context.desktopLocale = QLocale::system().name();
    if (const char* ca = std::getenv("QUILLPOST_CA_FILE"))
        context.smtpCaFile = ca;

    // The session may end the program at any moment, also while a box waits for an answer.
    Program program(context);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        program.endSession();
    });

    if (!program.create())
        return 1;

    if (!line.screenshot.isEmpty()) {
        QTimer::singleShot(300, [&] {
            TForm1* main = context.form1;
            auto* pages = main->findChild<ui::PageControl*>(QStringLiteral("PageControl1"));
            // The last page is the exit page: showing it would close the window.
            if (line.page >= 0 && line.page < pages->pageCount() - 1)
                pages->setCurrentPage(pages->page(line.page));
            main->grab().save(line.screenshot);
            main->closeWithoutAsking();
        });
    }

    const int code = program.run();
    program.destroy();
    return code;
}
