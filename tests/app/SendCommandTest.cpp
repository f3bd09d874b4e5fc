// "quillpost --send": sending the outbox of the working folder from a script.
#include "gui/main/SendingFixture.h"

#include "sending/ModemPeer.h"
#include "sending/PhonePeer.h"
#include "settings/PasswordProtector.h"
#include "settings/Settings.h"
#include "settings/UserRegistry.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "util/TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

// The folder with the tables is the program's working folder; settings and key lie in a second
// one. A test starts its peer first, because the peer's port goes into the settings, then makes
// the folder, adds a route if it needs one, queues messages and runs the program.
class SendCommand : public ::testing::Test {
protected:
    void makeFolder(int port) {
        for (const tables::TableSchema* schema : tables::allSchemas())
            tables::createTable(folder.path(), *schema);
        makeOperators();
        makeSettings(port);
    }

    void makeOperators() { addOperator("UMC", "050", "@sms.umc.test"); }

    // Name and code together form the key by which messages and routes name the operator: "UMC"
    // and "050" give "UMC   050", with three blanks. The table is closed again before the program
    // opens it.
    void addOperator(const std::string& name, const std::string& code, const std::string& domain) {
        testutil::WorkingFolder cwd(folder.path());
        tables::Dataset operators("operator.DBF", tables::DatasetOptions{true, {}, {}});
        operators.open();
        operators.insert();
        operators.setFieldText("OPER", name);
        operators.setFieldText("PRED", code);
        operators.setFieldText("POST", domain);
        operators.post();
        operators.close();
    }

    // The operator "UMC   050" goes through the phone app listening on the port.
    void routeUmcThroughPhone(int port, const std::string& countryCode = {}) {
        settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
        // Loads what makeSettings() wrote, so that saving adds the route to the mail settings. It
        // therefore has to be called after makeFolder().
        registry.load();
        // The value picks the transport: 1 is the phone and 2 the modem. An operator without a
        // value here goes by e-mail.
        registry.writeDword("Software\\Quillpost\\Transports", "UMC   050", 1);
        registry.writeString("Software\\Quillpost\\Phone", "Address", "127.0.0.1");
        registry.writeDword("Software\\Quillpost\\Phone", "Port", static_cast<std::uint32_t>(port));
        // Written as plain text, as a user would type it into the file; a run replaces it with a
        // protected value.
        registry.writeString("Software\\Quillpost\\Phone", "Password", "secret");
        if (!countryCode.empty())
            registry.writeString("Software\\Quillpost\\Phone", "CountryCode", countryCode);
        registry.save();
    }

    // The operator "UMC   050" goes through the modem; the phone's country code serves it too.
    void routeUmcThroughModem(const testutil::ModemPeer& modem, const std::string& countryCode = {}) {
        settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
        registry.load();
        registry.writeDword("Software\\Quillpost\\Transports", "UMC   050", 2);
        if (!countryCode.empty())
            registry.writeString("Software\\Quillpost\\Phone", "CountryCode", countryCode);
        registry.save();
        // Only start() hands this address to the program, so the route must be set before the
        // process is started.
        systemBus = QString::fromStdString(modem.address());
    }

    void makeSettings(int port, const std::string& host = "127.0.0.1") {
        settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
        // The key lies where the program will look for it, since start() points XDG_DATA_HOME at
        // the same data folder.
        settings::PasswordProtector protector(home.path() / "data" / "Quillpost" / "key");
        settings::Settings s;
        s.host = host;
        s.port = port;
        s.security = 0;
        s.mails = {"me@mail.test"};
        s.mailSelect = 0;
        settings::saveSettings(registry, s, protector);
        // Read back after saving, so that a test can tell whether a run rewrote the file. The
        // route functions change the file later without updating this copy.
        settingsBefore = testutil::readFile(registry.path());
    }

    // The number is stored without the operator's code, which is put in front at sending: 1111111
    // goes out as 0501111111. The operator is fixed, so tests with a second operator write their
    // record themselves.
    void queue(const std::string& nomb, const std::string& message) {
        testutil::WorkingFolder cwd(folder.path());
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.insert();
        out.setFieldText("NOMB", nomb);
        out.setFieldText("OPER", "UMC   050");
        out.setFieldText("MESSAGE", message);
        out.setFieldText("FROM", "me@mail.test");
        out.post();
        out.close();
    }

    // Opens the table anew at each call, so it counts what the program has left on disk by then.
    int outboxCount() {
        testutil::WorkingFolder cwd(folder.path());
        tables::Dataset out("mesoff.DBF");
        out.open();
        int n = 0;
        for (out.first(); !out.eof(); out.next())
            ++n;
        return n;
    }

    // No display, and a window system that does not exist: a window on the path would abort.
    std::unique_ptr<QProcess> start(const QStringList& args = {QStringLiteral("--send")},
                                    const QString& program = QStringLiteral(QP_PROGRAM)) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "no-such-window-system");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home.path() / "data").string()));
        // Without a modem route the variable stays as the environment has it.
        if (!systemBus.isEmpty())
            env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QString::fromStdString(folder.path().string()));
        process->start(program, args);
        // An ASSERT would not compile here, as it needs a function that returns nothing. A failed
        // start is recorded and the caller goes on.
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Replaces out and err each time, so a test that needs the text of an earlier run must copy it
    // first. A crash or a kill gives -1, which cannot be mistaken for one of the program's own
    // codes 0 to 3.
    int finish(QProcess& process) {
        EXPECT_TRUE(process.waitForFinished(60000));
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The process object is a temporary that lives until finish() has returned, so it is not
    // destroyed while the program runs.
    int run(const QStringList& args = {QStringLiteral("--send")}) { return finish(*start(args)); }

    testutil::TempDir folder;
    testutil::TempDir home;
    std::string settingsBefore;
    QString out, err;
    QString systemBus; // where the program finds ModemManager
};

TEST_F(SendCommand, EmptiesTheOutboxAndPrintsTheStatusTexts) {
    auto peer = startPeerOnLowPort({});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    queue("1111111", "first");
    queue("2222222", "second");
    EXPECT_EQ(run(), 0) << err.toStdString();
    EXPECT_EQ(peer->messages().size(), 2u);
    EXPECT_EQ(outboxCount(), 0);
    EXPECT_TRUE(out.contains("Connected")) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("Отправка сообщения 2"))) << out.toStdString();
    // The file is byte for byte as before: an ordinary run does not write settings back.
    EXPECT_EQ(testutil::readFile(home.path() / "config" / "Quillpost" / "user.reg"), settingsBefore);
}

TEST_F(SendCommand, ExitsWithOneWhenMessagesStayAndPrintsTheReason) {
    // Refuses only the second message, whose address is made of the code 050, the number 2222222
    // and the operator's domain. The first still goes, so one record stays and the exit code is 1.
    auto peer = startPeerOnLowPort({"--refuse-rcpt", "0502222222@sms.umc.test"});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    queue("1111111", "first");
    queue("2222222", "refused");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_TRUE(err.contains("5")) << err.toStdString();
}

TEST_F(SendCommand, ADamagedSettingsFileIsToldOnStandardErrorAndNothingIsSent) {
    auto peer = startPeerOnLowPort({});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    queue("1111111", "first");
    const auto file = home.path() / "config" / "Quillpost" / "user.reg";
    testutil::writeFile(file, "damaged");
    EXPECT_EQ(run(), 2);
    // arg() fills both places marked %1 with the same path.
    EXPECT_TRUE(err.contains(QString::fromUtf8("Файл настроек \"%1\" повреждён. Он сохранён как \"%1.damaged\"")
                                 .arg(QString::fromStdString(file.string()))))
        << err.toStdString();
    EXPECT_EQ(err.count(QString::fromUtf8("Файл настроек")), 1) << "said once: " << err.toStdString();
    EXPECT_EQ(outboxCount(), 1);
    // The mail server was ready and a message waited, so it is the damaged file alone that kept
    // the run from sending.
    EXPECT_TRUE(peer->messages().empty());
}

TEST_F(SendCommand, ExitsWithTwoWhenStartUpFails) {
    // makeFolder() is not called, so the working folder has no tables at all.
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(err.contains(QString::fromUtf8("Необходимый файл \"Operator.DBF\" не найден"))) << err.toStdString();
}

TEST_F(SendCommand, ExitsWithTwoWhenNoServerIsSet) {
    makeFolder(25);
    // Writes the settings a second time, now with an empty host. No server listens for this test,
    // and the run has to stop before it would need one.
    makeSettings(25, "");
    queue("1111111", "stays");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_TRUE(err.contains(QString::fromUtf8("Не правильно выполнены настройки сервера - адрес")))
        << err.toStdString();
}

TEST_F(SendCommand, SpeaksTheChosenInterfaceLanguage) {
    auto peer = startPeerOnLowPort({});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    {
        settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
        registry.load();
        // Added to the saved settings after makeFolder(), which would otherwise write the file
        // anew without it.
        registry.writeString(settings::kSettingsKey, "LanguageInterface", "English");
        registry.save();
    }
    queue("1111111", "first");
    EXPECT_EQ(run(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("Sending message 1")) << out.toStdString();
    EXPECT_FALSE(out.contains(QString::fromUtf8("Отправка сообщения"))) << out.toStdString();
}

// The language file is found whatever the letters of its name, as the window finds it.
TEST_F(SendCommand, FindsTheLanguageFileAsTheWindowDoesWhateverTheLettersOfItsName) {
    auto peer = startPeerOnLowPort({});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    {
        settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
        registry.load();
        registry.writeString(settings::kSettingsKey, "LanguageInterface", "English");
        registry.save();
    }
    // The program looks for its languages beside itself: a copy of it with the file as "English.LNG".
    const std::filesystem::path bin = home.path() / "bin";
    std::filesystem::create_directories(bin / "Languages");
    std::filesystem::copy_file(QP_PROGRAM, bin / "quillpost");
    // The stored language is "English" and the file ends in capitals, so on a file system that
    // tells letter case apart a lookup of the exact name "English.lng" would miss it.
    std::filesystem::copy_file(QP_SOURCE_DIR "/Languages/English.lng", bin / "Languages" / "English.LNG");
    queue("1111111", "first");
    EXPECT_EQ(finish(*start({QStringLiteral("--send")}, QString::fromStdString((bin / "quillpost").string()))), 0)
        << err.toStdString();
    EXPECT_TRUE(out.contains("Sending message 1")) << out.toStdString();
}

TEST_F(SendCommand, HelpAndAWrongOptionNeedNoDisplay) {
    // Neither call needs tables or settings, as none were made. Asked for, the usage text goes to
    // standard output with 0; after a misspelt option it goes to standard error with 2 and
    // standard output stays empty.
    EXPECT_EQ(run({QStringLiteral("--help")}), 0);
    EXPECT_TRUE(out.startsWith("Usage: quillpost")) << out.toStdString();
    EXPECT_TRUE(out.contains("3  --send: another copy is sending")) << out.toStdString();
    EXPECT_EQ(run({QStringLiteral("--sned")}), 2);
    EXPECT_TRUE(err.startsWith("Usage: quillpost")) << err.toStdString();
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(SendCommand, TwoCopiesStartedTogetherSendEachMessageOnce) {
    // The slowed replies and forty messages keep the first copy busy while the second starts, so
    // the two really meet.
    auto peer = startPeerOnLowPort({"--slow-data-end", "0.02"});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    for (int i = 0; i < 40; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));
    auto first = start();
    auto second = start();
    // A multiset, because either copy may be the one that gets to send; only the pair of codes is
    // fixed.
    std::multiset<int> codes{finish(*first)};
    // The next finish() overwrites err, and the notice may come from either copy.
    const QString firstErr = err;
    codes.insert(finish(*second));
    EXPECT_EQ(codes, (std::multiset<int>{0, 3}));
    EXPECT_TRUE((firstErr + err).contains("Another copy of Quillpost is sending from this folder"))
        << (firstErr + err).toStdString();
    std::set<std::string> recipients;
    for (const auto& m : peer->messages())
        recipients.insert(m.recipients.front());
    EXPECT_EQ(peer->messages().size(), 40u);
    // Forty messages to forty different recipients: together the two counts show that none was
    // sent twice and none left out.
    EXPECT_EQ(recipients.size(), 40u);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(SendCommand, ASignalStopsItWhileTheServerIsSilent) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // The server takes the whole message and then never answers, so the program is caught
        // waiting for a reply that will not come.
        auto peer = startPeerOnLowPort({"--stall-after", "DATA-END"});
        ASSERT_TRUE(peer);
        // The second round finds the message the first one left, with a server of its own.
        if (signal == SIGTERM) {
            makeFolder(peer->port());
            queue("1111111", "waits");
        } else {
            // The new server has a port of its own, so the settings are written again, while the
            // tables and the waiting message stay as they are.
            makeSettings(peer->port());
        }
        auto process = start();
        ASSERT_TRUE(peer->waitForCommand("DATA", 10000));
        QThread::msleep(100); // the text on its way, the reply awaited
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(process->processId()), signal);
        // The signal counts as an ordinary end with messages left: the code is 1, not the -1 that
        // finish() gives for a process killed by the signal.
        EXPECT_EQ(finish(*process), 1) << err.toStdString();
        // Two seconds is far below the 60 that finish() would wait, so the stop cannot be a
        // timeout of the test.
        EXPECT_LT(timer.elapsed(), 2000);
        // The server never confirmed the message, so it must stay in the outbox.
        EXPECT_EQ(outboxCount(), 1);
    }
}

// It holds the passwords in the clear while it sends: no core dump of it may be written, and no other
// process of the user may read its memory.
TEST_F(SendCommand, ARunThatHoldsThePasswordsCannotDumpCore) {
    auto peer = startPeerOnLowPort({"--stall-after", "DATA-END"});
    ASSERT_TRUE(peer);
    makeFolder(peer->port());
    queue("1111111", "waits");
    auto process = start();
    // The files under /proc exist only while the process lives, and the stalled server keeps it
    // alive and in the middle of sending while they are read.
    ASSERT_TRUE(peer->waitForCommand("DATA", 10000));
    const std::string proc = "/proc/" + std::to_string(process->processId());
    const std::string limits = testutil::readFile(proc + "/limits");
    const auto core = limits.find("Max core file size");
    ASSERT_NE(core, std::string::npos) << limits;
    // Cuts out the one line, from its title up to the line break.
    const std::string line = limits.substr(core, limits.find('\n', core) - core);
    // The soft and the hard limit must both be 0. The kernel pads each value to 20 columns and
    // adds a blank, which makes the 20 blanks between the two zeros.
    EXPECT_NE(line.find(" 0                    0"), std::string::npos) << line;
    // Not dumpable: its /proc files belong to root, whoever runs it (seen only when the test is not root).
    struct stat st {};
    ASSERT_EQ(::stat((proc + "/mem").c_str(), &st), 0);
    if (::getuid() != 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    // Waits for the process to end before the folders are removed; its code does not matter here.
    finish(*process);
}

} // namespace

// The operators routed to the phone go to it, the others by e-mail; --status prints the states.
TEST_F(SendCommand, RoutesEachMessageByItsOperatorsTransportAndStatusPrintsTheStates) {
    auto mail = startPeerOnLowPort({});
    ASSERT_TRUE(mail);
    testutil::PhonePeer phone;
    makeFolder(mail->port());
    // Life gets no transport value, so its message shows the default way, by e-mail, in the same
    // run.
    addOperator("Life", "063", "@sms.life.test");
    routeUmcThroughPhone(phone.port(), "38");
    queue("1111111", "by phone");
    {
        testutil::WorkingFolder cwd(folder.path());
        // Written by hand because queue() knows only the operator UMC.
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.insert();
        out.setFieldText("NOMB", "2222222");
        out.setFieldText("OPER", "Life   063");
        out.setFieldText("MESSAGE", "by mail");
        out.setFieldText("FROM", "me@mail.test");
        out.post();
    }

    EXPECT_EQ(run(), 0) << err.toStdString();
    // Stops the test when the list is empty, since the next line reads its first element.
    ASSERT_EQ(phone.taken().size(), 1u);
    // The country code 38, the operator's code 050 and the number 1111111, with a plus in front.
    // The mail address below uses the code and number without the country code.
    EXPECT_EQ(phone.taken()[0]["number"], "+380501111111");
    ASSERT_EQ(mail->messages().size(), 1u);
    EXPECT_EQ(mail->messages()[0].recipients.front(), "0632222222@sms.life.test");
    EXPECT_EQ(outboxCount(), 0);
    // The password typed into the file is kept protected now.
    settings::UserRegistry registry(home.path() / "config" / "Quillpost" / "user.reg");
    registry.load();
    // It was written as a string; a binary value shows that the run stored it again in another
    // form.
    EXPECT_EQ(registry.valueType("Software\\Quillpost\\Phone", "Password"), settings::ValueType::Binary);

    EXPECT_EQ(run({QStringLiteral("--status")}), 0);
    EXPECT_TRUE(out.contains(QString::fromUtf8("1. +380501111111: доставлено"))) << out.toStdString();
}

// kill -9 at random moments of phone runs: every message reaches the phone exactly once and is
// archived exactly once.
TEST_F(SendCommand, KillsAtRandomMomentsNeverHandAMessageToThePhoneTwice) {
    testutil::PhonePeer phone;
    // No mail server listens at this port. All messages belong to UMC, which the next line routes
    // to the phone.
    makeFolder(25);
    routeUmcThroughPhone(phone.port());
    constexpr int kMessages = 600; // enough that the outbox outlasts twenty kills on a fast machine
    // The numbers run from 1000000 to 1000599 and each text is different, so a message can be told
    // by its text alone at the end.
    for (int i = 0; i < kMessages; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));

    // A fixed seed gives the same row of pauses each time, though where they fall in the program's
    // work still varies.
    std::srand(31);
    int kills = 0;
    // Ends after twenty kills, after forty rounds, or when there is nothing left to send. The
    // limit on rounds matters because a round whose run ends by itself adds no kill.
    for (int round = 0; round < 40 && kills < 20 && outboxCount() > 0; ++round) {
        // Taken before the start, so that any request of the new run counts as progress.
        const long posted = phone.requests("POST");
        auto process = start();
        // Every other kill waits for the run to hand a message over first, so kills fall while
        // messages go however long the program takes to start (a loaded machine, the sanitizers).
        if (round % 2 == 1)
            for (int waited = 0;
                 waited < 10000 && process->state() == QProcess::Running && phone.requests("POST") == posted;
                 waited += 10)
                QThread::msleep(10);
        // After a first hand-over the pause is 0 to 29 ms. In the other rounds it is 0 to 119 ms
        // from the start, so a kill can also fall during start-up.
        QThread::msleep(static_cast<unsigned long>(std::rand() % (round % 2 == 1 ? 30 : 120)));
        if (process->state() == QProcess::Running) {
            // On Unix this is SIGKILL, which the program cannot catch, so only what it has already
            // written to disk helps the next run.
            process->kill();
            ++kills;
        }
        process->waitForFinished(10000);
    }
    // Too few kills would mean the test had proved nothing, even if every message arrived once.
    EXPECT_GE(kills, 20);
    // The kills fell while messages went, and runs after them asked for messages cut short.
    EXPECT_LT(outboxCount(), kMessages);
    // After a kill the next run cannot know whether the phone took the last message, so it asks
    // the phone before handing it over again.
    EXPECT_GT(phone.requests("GET"), 0);
    std::fprintf(stderr, "left before the last run: %d, asked for by id: %ld\n", outboxCount(), phone.requests("GET"));
    // One run without a kill has to clear up whatever the last one left and send the rest.
    EXPECT_EQ(run(), 0) << err.toStdString();

    // Keeps repeats, so a message handed over twice shows as a count of 2 and a lost one as 0.
    std::multiset<std::string> texts;
    for (const auto& m : phone.taken())
        texts.insert(m["text"].get<std::string>());
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(texts.count("message " + std::to_string(i)), 1u) << i;
    // Each expected text was found once, so an equal total leaves no room for an unexpected one.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(outboxCount(), 0);
    testutil::WorkingFolder cwd(folder.path());
    tables::Dataset sent("sent.DBF");
    sent.open();
    // The archive has one record for each message: none is missing and none was written twice.
    EXPECT_EQ(sent.visibleCount(), kMessages);
}

TEST_F(SendCommand, RoutesAnOperatorThroughTheModemAndStatusPrintsWhatItsReportsSaid) {
    auto mail = startPeerOnLowPort({});
    ASSERT_TRUE(mail);
    // Reports come without delay, so the second run below already finds one to read.
    testutil::ModemPeer modem({"--report-ms", "0"});
    makeFolder(mail->port());
    addOperator("Life", "063", "@sms.life.test");
    routeUmcThroughModem(modem, "38");
    queue("1111111", "by modem");
    {
        testutil::WorkingFolder cwd(folder.path());
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.insert();
        out.setFieldText("NOMB", "2222222");
        out.setFieldText("OPER", "Life   063");
        out.setFieldText("MESSAGE", "by mail");
        out.setFieldText("FROM", "me@mail.test");
        out.post();
    }
    EXPECT_EQ(run(), 0) << err.toStdString();
    ASSERT_EQ(modem.sent().size(), 1u);
    EXPECT_EQ(modem.sent()[0]["number"], "+380501111111");
    ASSERT_EQ(mail->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);

    // The outbox is empty by now, and the run still has work: it fetches the delivery report that
    // --status then prints from what was stored.
    EXPECT_EQ(run(), 0) << err.toStdString(); // reads the report
    EXPECT_EQ(run({QStringLiteral("--status")}), 0);
    EXPECT_TRUE(out.contains(QString::fromUtf8("1. +380501111111: доставлено"))) << out.toStdString();

    // Without ModemManager the message stays, and the reason is told.
    queue("3333333", "waits for the modem");
    // The route still leads to the modem. The message must not go by e-mail instead, although that
    // server is still running.
    modem.stopService();
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("ModemManager"))) << err.toStdString();
    EXPECT_EQ(outboxCount(), 1);
}

// kill -9 at random moments of modem runs: every message is sent exactly once and archived once.
TEST_F(SendCommand, KillsAtRandomMomentsNeverSendAMessageThroughTheModemTwice) {
    testutil::ModemPeer modem;
    makeFolder(25);
    routeUmcThroughModem(modem);
    constexpr int kMessages = 600; // enough that the outbox outlasts twenty kills on a fast machine
    for (int i = 0; i < kMessages; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));

    // Each kill falls a random moment after the run made its first SMS object, so that it cuts
    // into making, journalling, sending and archiving alike.
    std::srand(37);
    int kills = 0;
    for (int round = 0; round < 40 && kills < 20 && outboxCount() > 0; ++round) {
        // Counted before the start, so that only an object made by this run ends the wait below.
        const long made = modem.events("create");
        auto process = start();
        QElapsedTimer waited;
        waited.start();
        // Also ends when the program stops by itself or after ten seconds, so a run that makes no
        // object cannot hang the test.
        while (modem.events("create") == made && process->state() == QProcess::Running && waited.elapsed() < 10000)
            QThread::msleep(2);
        QThread::msleep(static_cast<unsigned long>(std::rand() % 60));
        // A run that has already finished is not counted as a kill, which keeps the total below
        // honest.
        if (process->state() == QProcess::Running) {
            process->kill();
            ++kills;
        }
        process->waitForFinished(10000);
    }
    EXPECT_GE(kills, 20);
    // Some messages must have gone during the killed runs; otherwise the last run would have sent
    // them all undisturbed.
    EXPECT_LT(outboxCount(), kMessages);
    std::fprintf(stderr, "left before the last run: %d, SMS objects made: %ld\n", outboxCount(),
                 modem.events("create"));
    EXPECT_EQ(run(), 0) << err.toStdString();

    std::multiset<std::string> texts;
    for (const auto& m : modem.sent())
        texts.insert(m["text"].get<std::string>());
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(texts.count("message " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
    // The texts above count messages, while this counts attempts: no run may ask the modem to send
    // an SMS object a second time.
    EXPECT_EQ(modem.events("resend"), 0);
    EXPECT_EQ(outboxCount(), 0);
    testutil::WorkingFolder cwd(folder.path());
    tables::Dataset sent("sent.DBF");
    sent.open();
    // Sending once is not enough; a kill between sending and archiving must not lose the record or
    // write it twice either.
    EXPECT_EQ(sent.visibleCount(), kMessages);
}
