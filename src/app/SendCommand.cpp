/*
 * Sends the outbox from the command line, or prints how far earlier messages got, without creating
 * a window. The sending run goes through gates in a fixed order: table files, operator list, then
 * settings, and a failure at one of them ends it before the outbox is touched. Settings and
 * language are then turned into options for the sending code, which reports progress through a
 * console sink and returns reports from which the exit code is worked out. Texts are held in
 * windows-1251 and converted to UTF-8 only as they are printed.
 */
#include "app/SendCommand.h"

#include "rules/StringCatalogue.h"
#include "sending/DeliveryLog.h"
#include "sending/Dispatch.h"
#include "sending/OutboxRun.h"
#include "sending/PhoneDispatch.h"
#include "settings/Languages.h"
#include "settings/PasswordProtector.h"
#include "settings/Settings.h"
#include "settings/TransportSettings.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/DbfFile.h"
#include "tables/FileName.h"
#include "tables/OperatorDirectory.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"
#include "text/PeerText.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <memory>

namespace sendcommand {

namespace {

// Takes windows-1251, so UTF-8 text has to be converted before it is passed in. The flush lets a
// script reading through a pipe see each line at once, since stdout is block-buffered there.
void printLine(std::FILE* to, const std::string& cp1251) {
    std::fprintf(to, "%s\n", codepage::cp1251ToUtf8(cp1251).c_str());
    std::fflush(to);
}

// Status lines as panel 0 would show them: a text that repeats the one before is not printed again.
class ConsoleSink : public sending::DispatchSink {
public:
    // Only the text directly before is compared: A, A, B, A prints as A, B, A. An empty text is
    // dropped without replacing the remembered one.
    void status(const std::string& text) override {
        if (text.empty() || text == last_)
            return;
        last_ = text;
        printLine(stdout, text);
    }
    void connected() override { status("Connected"); }

private:
    std::string last_;
};

// "(Default)" and the languages whose files are there, as the window lists them.
std::vector<std::string> languageItems(const std::filesystem::path& folder) {
    std::vector<std::string> items = {"(Default)"};
    for (std::string& name : languages::languageNames(folder))
        items.push_back(std::move(name));
    return items;
}

} // namespace

int run(const Setup& setup) {
    StringCatalogue texts;
    const std::vector<std::string> missing = tables::StartupFileCheck();
    for (const std::string& name : missing)
        printLine(stderr, sending::fillIn(texts.text("FileMissing"), {name}));
    // Tested after the loop, so that one run names all the missing files.
    if (!missing.empty())
        return kStartupFailed;

    tables::OperatorList operators;
    try {
        tables::Dataset table("operator.DBF", tables::DatasetOptions{true, {}, {}});
        table.open();
        operators = tables::LoadOperatorList(table);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kStartupFailed;
    }

    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    registry.load();
    // The defaults cannot send: say why once and leave the outbox as it is.
    if (const auto copy = registry.damagedCopy()) {
        const std::string file = registry.path().string();
        // An empty path means that the damaged file could not be kept as a copy, so the message
        // then names only the settings file.
        printLine(stderr, copy->empty() ? sending::fillIn(texts.text("SettingsDamagedNotKept"), {file})
                                        : sending::fillIn(texts.text("SettingsDamaged"), {file, copy->string()}));
        return kStartupFailed;
    }
    if (const auto& kept = registry.undecodableValues(); !kept.empty()) {
        std::string names;
        // The names come as UTF-8 and are converted here because printLine expects windows-1251.
        // Unlike a damaged file, unreadable values do not stop the run.
        for (const std::string& name : kept)
            names += (names.empty() ? "" : ", ") + codepage::utf8ToCp1251(name);
        printLine(stderr, sending::fillIn(texts.text("SettingsValuesKept"), {registry.path().string(), names}));
    }
    // The texts of the chosen interface language, as the window has them.
    const std::filesystem::path folder = languages::languageFolder(setup.executableDir);
    const settings::Settings s = settings::loadSettings(registry, {}, languageItems(folder), protector).settings;
    languages::applyLanguage(texts, folder, s.languageInterface);

    sending::DispatchOptions options;
    options.server.host = s.host;
    options.server.port = s.port;
    // The stored number is forced into 0 to 3 before the cast: 7 becomes 3 and -1 becomes 0.
    options.server.security = static_cast<sending::Security>(std::clamp(s.security, 0, 3));
    options.server.auth = s.auth;
    options.server.user = s.aLogin;
    options.server.password = s.aPassword;
    options.server.caFile = setup.caFile;
    options.server.connectTimeoutMs = setup.connectTimeoutMs;
    options.server.replyTimeoutMs = setup.replyTimeoutMs;
    options.pacePerMinute = s.pace;
    options.cyrillic = s.rus;
    // The held limits are one below the real ones: 160 Latin letters are held as 159, 70 Cyrillic
    // ones as 69.
    options.maxSymbols = s.rus ? s.maxRusHeld : s.maxLatHeld;
    options.copies = 1; // the copies box starts at 1 and is never stored
    options.keepSent = s.saveSent;
    options.texts = texts;

    const settings::TransportSettings transports = settings::loadTransportSettings(registry, protector);
    // A phone password typed into the settings file does not stay there in the clear.
    if (transports.passwordInClear) {
        try {
            settings::writeTransportSettings(registry, transports, protector);
            registry.save();
        } catch (const std::exception& e) {
            // A failed save is only reported; sending goes on with the transports already loaded.
            printLine(stderr, e.what());
        }
    }
    tables::Dataset outbox("mesoff.DBF"), sent("sent.DBF");
    ConsoleSink sink;
    using Outcome = sending::DispatchReport::Outcome;
    std::vector<sending::DispatchReport> reports;
    try {
        // QtDBus, which the modem's run speaks, wants an application object; numbers stay in the C
        // locale it would change.
        static int argc = 1;
        // Static and writable because QCoreApplication keeps referring to argc and argv for as
        // long as it lives.
        static char name[] = "quillpost";
        static char* argv[] = {name, nullptr};
        std::unique_ptr<QCoreApplication> app;
        if (!QCoreApplication::instance()) {
            // The constructor adopts the user's locale, so LC_NUMERIC can be reset only after it;
            // with a decimal comma in force, 1.5 could be printed as 1,5.
            app = std::make_unique<QCoreApplication>(argc, argv);
            std::setlocale(LC_NUMERIC, "C");
        }
        sending::OutboxRunOptions run;
        // The options are moved from here and must not be read afterwards.
        run.mail = std::move(options);
        run.transports = transports;
        run.caFile = setup.caFile;
        // Stands in when the caller gave no stop flag; nothing in this function sets it.
        std::atomic<bool> ownStop{false};
        sending::SmtpClient client;
        reports = sending::sendOutbox(outbox, sent, operators, client, run, sink, setup.stop ? *setup.stop : ownStop);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kStartupFailed;
    }
    for (const tables::TableNotice& notice : tables::takeTableNotices())
        printLine(stderr, notice.textIn(texts.text(notice.textKey)));
    bool busy = false, noServer = false;
    for (const sending::DispatchReport& report : reports) {
        if (!report.error.empty())
            printLine(stderr, peertext::cleaned(report.error)); // it may quote the server
        if (const std::string held = sending::heldMessagesText(report, texts); !held.empty())
            printLine(stderr, held);
        busy = busy || report.outcome == Outcome::Busy;
        noServer = noServer || report.outcome == Outcome::NoServer;
    }
    // Busy is tested before the missing server: if one report says Busy and another NoServer, the
    // exit code is 3, not 2.
    if (busy)
        return kAnotherCopySending;
    if (noServer)
        return kStartupFailed;
    // The last report alone decides between 0 and 1: with two messages waiting there, the result
    // is 1. back() requires at least one report.
    return reports.back().waiting == 0 ? kOutboxEmpty : kMessagesStayed;
}

int status(const Setup& setup) {
    StringCatalogue texts;
    settings::UserRegistry registry;
    settings::PasswordProtector protector;
    registry.load();
    // The texts of the chosen interface language, as the window has them.
    const std::filesystem::path folder = languages::languageFolder(setup.executableDir);
    const settings::Settings s = settings::loadSettings(registry, {}, languageItems(folder), protector).settings;
    languages::applyLanguage(texts, folder, s.languageInterface);
    // Finds the table whatever the case of its name on disk, as Linux file names are
    // case-sensitive; the log's path is derived from the result.
    const auto table = tables::findFileNoCase("mesoff.DBF").value_or("mesoff.DBF");
    const sending::DeliveryLog log(sending::deliveryLogBeside(table));
    std::fputs(codepage::cp1251ToUtf8(sending::deliveryStatesText(log, texts)).c_str(), stdout);
    return kOutboxEmpty;
}

} // namespace sendcommand
