// quillpost-drill: does one of the program's writing operations over and over, through the same
// code the windows use, so that a crash drill can kill it at any moment. The working folder is
// the current one and the settings are those of $XDG_CONFIG_HOME, as for the program.
//
//   quillpost-drill prepare PORT        operators, a phone book and settings for 127.0.0.1:PORT
//   quillpost-drill route-phone PORT    the operator UMC sent through the phone app at 127.0.0.1:PORT
//   quillpost-drill queue COUNT PREFIX  queues COUNT messages (0: without end) through the composer
//   quillpost-drill queue-long PREFIX   queues one message of several parts, PREFIXx0 in the first, PREFIXx100 in the
//   last quillpost-drill sort                re-sorts the largest group's contacts by name, then by number
//   quillpost-drill rename              renames the first group, again and again
//   quillpost-drill load                loads the settings: "loaded GROUP", or what was wrong
//   quillpost-drill save COUNT          saves the settings COUNT times, the group "Saved N" each time
//   quillpost-drill open                starts the program's windows and ends: the next start
//
// Each finished step is printed on its own line ("queued TEXT", "sorted N", ...) and flushed, so
// the drill knows what was done before the kill; "queue" also fills the outbox for a sending drill. A box the operation
// did not expect ends the driver with exit code 3 and its text on stderr.
#include "app/Program.h"
#include "gui/AppContext.h"
#include "gui/main/main.h"
#include "gui/phonebook/phone.h"
#include "settings/PasswordProtector.h"
#include "settings/Settings.h"
#include "settings/TransportSettings.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/MessageRecord.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"
#include "ui/Clock.h"
#include "ui/Dialogs.h"
#include "util/ProgramServices.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kSender = "drill@mail.test";

void step(const std::string& what) {
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);
}

[[noreturn]] void unexpected(const QString& kind, const QString& text) {
    std::fprintf(stderr, "unexpected %s: %s\n", qPrintable(kind), qPrintable(text));
    std::_Exit(3);
}

// Answers input boxes from a list that goes round; every other box is unexpected.
class DrillDialogs : public ui::Dialogs {
public:
    std::vector<QString> inputs;
    std::size_t next = 0;

    void error(QWidget*, const QString& text) override { unexpected("error", text); }
    void message(QWidget*, const QString& text) override { unexpected("message", text); }
    void warning(QWidget*, const QString& text) override { unexpected("warning", text); }
    bool askYesNo(QWidget*, const QString& text) override { unexpected("question", text); }
    bool askOkCancel(QWidget*, const QString& text) override { unexpected("question", text); }
    QString input(QWidget*, const QString&, const QString& prompt, const QString&) override {
        if (inputs.empty())
            unexpected("input", prompt);
        return inputs[next++ % inputs.size()];
    }
    QString openFile(QWidget*, const QString&, const QString& filter) override { unexpected("open", filter); }
    QString saveFile(QWidget*, const QString&, const QString& filter, const QString&) override {
        unexpected("save", filter);
    }
};

const std::vector<std::string> kGroups = {"Family", "Friends", "Work"};

int prepare(int port) {
    tables::createAllTables(".");
    tables::Dataset operators("operator.DBF", tables::DatasetOptions{true, {}, {}});
    operators.open();
    operators.insert();
    operators.setFieldText("OPER", "UMC");
    operators.setFieldText("PRED", "050");
    operators.setFieldText("POST", "@sms.umc.test");
    operators.post();
    operators.close();

    tables::Dataset groups("categ.dbf");
    groups.open();
    for (const std::string& name : kGroups) {
        groups.insert();
        groups.setFieldText("CAT", name);
        groups.post();
    }
    groups.close();
    // Names and numbers in scrambled orders, so that both sorts move most records.
    tables::Dataset phone("phone.dbf", tables::DatasetOptions{false, "phone.MDX", "CAT"});
    phone.open();
    for (int i = 0; i < 60; ++i) {
        phone.insert();
        phone.setFieldText("CAT", kGroups[static_cast<std::size_t>(i % 4 == 0 ? 0 : i % 4 == 1 ? 2 : 1)]);
        phone.setFieldText("NAME", "Contact " + std::to_string((i * 37) % 61));
        phone.setFieldText("PHONE", std::to_string(1000000 + (i * 7919) % 9000));
        phone.setFieldText("OPER", "UMC   050");
        phone.post();
    }
    phone.close();

    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    settings::Settings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.security = 0;
    s.mails = {kSender};
    s.mailSelect = 0;
    settings::saveSettings(registry, s, protector);
    return 0;
}

int routePhone(int port) {
    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    registry.load();
    settings::TransportSettings t = settings::loadTransportSettings(registry, protector);
    t.byOperator["UMC   050"] = settings::Transport::AndroidPhone;
    t.phone.address = "127.0.0.1";
    t.phone.port = port;
    t.phone.password = "secret";
    t.phone.countryCode = "38";
    settings::writeTransportSettings(registry, t, protector);
    registry.save();
    return 0;
}

int load() {
    settings::UserRegistry registry;
    registry.load();
    if (const auto note = registry.damageNote()) {
        step("damaged: " + *note);
        return 1;
    }
    settings::PasswordProtector protector;
    const settings::Settings s = settings::loadSettings(registry, {}, {"(Default)"}, protector).settings;
    step("loaded " + s.group);
    return 0;
}

int save(int count) {
    settings::UserRegistry registry;
    registry.load();
    settings::PasswordProtector protector;
    settings::Settings s = settings::loadSettings(registry, {}, {"(Default)"}, protector).settings;
    for (int n = 1; n <= count; ++n) {
        s.group = "Saved " + std::to_string(n);
        settings::saveSettings(registry, s, protector);
        step("saved " + std::to_string(n));
    }
    return 0;
}

// Straight into the outbox, past the composer, which keeps a message to what one SMS holds.
int queueLong(const std::string& prefix) {
    tables::Dataset outbox("mesoff.DBF");
    outbox.open();
    tables::MessageRecord r;
    r.nomb = "1000000";
    r.oper = "UMC   050";
    r.from = kSender;
    r.message = prefix + "x0";
    for (int i = 0; i < 60; ++i)
        r.message += " word";
    r.message += " " + prefix + "x100";
    outbox.insert();
    tables::writeMessage(outbox, r);
    outbox.post();
    step("queued " + r.message);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    try {
        if (mode == "prepare" && argc == 3)
            return prepare(std::atoi(argv[2]));
        if (mode == "load")
            return load();
        if (mode == "route-phone" && argc == 3)
            return routePhone(std::atoi(argv[2]));
        if (mode == "queue-long" && argc == 3)
            return queueLong(argv[2]);
        if (mode == "save" && argc == 3)
            return save(std::atoi(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (mode != "queue" && mode != "sort" && mode != "rename" && mode != "open")
        return 2;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    // The settings of $XDG_CONFIG_HOME, the real time, and boxes answered as the drill expects.
    DrillDialogs dialogs;
    ui::SystemClock clock;
    testutil::ProgramServices services;
    AppContext& context = services.context;
    context.dialogs = &dialogs;
    context.clock = &clock;
    Program program(context);
    if (!program.create())
        return 1;

    try {
        if (mode == "queue" && argc == 4) {
            const long count = std::atol(argv[2]);
            const std::string prefix = argv[3];
            TForm1* form = context.form1;
            auto* number = form->findChild<QLineEdit*>(QStringLiteral("Nomber"));
            auto* body = form->findChild<QPlainTextEdit*>(QStringLiteral("BodyMessage"));
            auto* button = form->findChild<QToolButton*>(QStringLiteral("BtnOut"));
            if (!number || !body || !button || !form->SelectOperatorByKey("UMC   050"))
                return 1;
            for (long i = 1; count == 0 || i <= count; ++i) {
                const std::string text = prefix + "x" + std::to_string(i);
                number->setText(QString::number(1000000 + i % 9000000));
                body->setPlainText(QString::fromStdString(text));
                form->ToOutClick(button);
                step("queued " + text);
            }
        } else if (mode == "sort") {
            TForm2* book = context.form2;
            if (!context.workspace->selectGroup("Friends"))
                return 1;
            for (unsigned n = 1;; ++n) {
                book->SortByField(context.workspace->contacts(), n % 2 ? "NAME" : "PHONE");
                step("sorted " + std::to_string(n));
            }
        } else if (mode == "rename") {
            TForm2* book = context.form2;
            // Both ways of renaming: to a name holding the old one (through the temporary
            // group) and to one that does not.
            dialogs.inputs = {"Friends2", "Pals", "Friends"};
            for (std::size_t n = 0;; ++n) {
                const std::string& from = n == 0 ? std::string("Friends") : dialogs.inputs[(n - 1) % 3].toStdString();
                if (!context.workspace->selectGroup(from))
                    return 1;
                book->Rename_catClick();
                step("renamed " + dialogs.inputs[n % 3].toStdString());
            }
        } else if (mode == "open") {
            // The phone book's tables are read in the first pause after the main window appears.
            if (!program.loadPhoneBook())
                return 1;
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    program.destroy();
    return 0;
}
