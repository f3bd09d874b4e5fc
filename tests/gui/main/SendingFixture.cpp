/*
 * Runs the program's main window against a live SMTP test server and reads back what came of it.
 * startWith must come first: it starts the server, then the program, and fills the peer and w that
 * the other methods use. Messages then go in through the window's own controls, and the outcome is
 * read from the outbox and sent tables, from the status texts, or from the mails the server kept.
 */
#include "gui/main/SendingFixture.h"

#include "gui/sending/ArchiveWindow.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"
#include "ui/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <random>

// The port box takes 0..32765, below the system's ephemeral ports: the server listens there.
std::unique_ptr<testutil::SmtpPeer> startPeerOnLowPort(std::vector<std::string> peerOptions) {
    // Seeded anew per call, so test processes running side by side are unlikely to try the same
    // ports in the same order.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A fresh copy for this attempt; otherwise the "--port" of a refused try would still be in
        // the list.
        std::vector<std::string> options = peerOptions;
        options.push_back("--port");
        options.push_back(std::to_string(std::uniform_int_distribution<int>(20000, 32000)(random)));
        try {
            return std::make_unique<testutil::SmtpPeer>(options);
        } catch (const std::exception&) {
            // taken: try another
        }
    }
    // Twenty tries have failed; startWith turns the null pointer into a fatal failure.
    return nullptr;
}

// The operators must be in their table before start(), which fills the composer's list from it.
// The server also comes first, because its certificate file and port go into the configuration.
void SendingFixture::startWith(std::vector<std::string> peerOptions, int security) {
    addOperator("UMC", "050", "@sms.umc.test");
    addOperator("Kyivstar", "067", "@sms.ks.test");
    peer = startPeerOnLowPort(std::move(peerOptions));
    ASSERT_TRUE(peer) << "no free port for the test server";
    context.smtpConnectTimeoutMs = 5000;
    context.smtpReplyTimeoutMs = 5000;
    context.smtpCaFile = peer->certFile();
    // The program hands over CP1251; kept as UTF-8, the texts compare directly with literals in
    // the tests.
    context.statusOutput = [this](const std::string& text) { statuses.push_back(codepage::cp1251ToUtf8(text)); };
    ASSERT_TRUE(start());
    w = context.form1;
    control<QLineEdit>("EHost")->setText(QStringLiteral("127.0.0.1"));
    control<QSpinBox>("EPort")->setValue(peer->port());
    control<QComboBox>("security")->setCurrentIndex(security);
    control<QComboBox>("email")->addItem(QString::fromStdString(sender));
    control<QComboBox>("email")->setCurrentIndex(0);
}

// The operator key is the name, three spaces and the code, as in "UMC   050". An unknown key
// leaves the earlier selection standing.
void SendingFixture::queue(const std::string& nomb, const std::string& operatorKey, const std::string& message,
                           const std::string& name) {
    control<QLineEdit>("Nomber")->setText(QString::fromStdString(nomb));
    w->SelectOperatorByKey(operatorKey);
    control<QLineEdit>("HelpName")->setText(QString::fromUtf8(name.c_str()));
    control<QPlainTextEdit>("BodyMessage")->setPlainText(QString::fromUtf8(message.c_str()));
    // Calls the handler directly, so it runs even while the button is disabled, as it is at start.
    w->ToOutClick(control<QToolButton>("BtnOut"));
}

// Keeps the event loop turning while it waits, for 30 seconds at most; a timeout is recorded but
// the test goes on.
void SendingFixture::waitForRun() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !w->isSending(); }, 30000)) << "the run did not end";
}

void SendingFixture::sendAll() {
    control<QToolButton>("BtnSentAll")->click();
    waitForRun();
}

namespace {
// Moves the table's cursor and leaves it past the last record.
int countOf(tables::Dataset& table) {
    int n = 0;
    for (table.first(); !table.eof(); table.next())
        ++n;
    return n;
}
} // namespace

int SendingFixture::outboxCount() {
    return countOf(context.workspace->DSOut);
}
int SendingFixture::sentCount() {
    return countOf(context.workspace->DSSent);
}

// Takes the first recipient of a mail, or an empty string if it has none.
std::vector<std::pair<std::string, std::string>> SendingFixture::mails() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const testutil::PeerMessage& m : peer->messages())
        out.emplace_back(m.recipients.empty() ? std::string() : m.recipients.front(), header(m.data, "Subject"));
    return out;
}

// Looks no further than the blank line that ends the headers, so a like line in the body is not
// found. The name must match in case; for "Subject: Hi" the value starts at 7 + 2 = 9, giving
// "Hi". Folded lines are not joined, and a missing header gives an empty string.
std::string SendingFixture::header(const std::string& data, const std::string& name) {
    const std::string head = data.substr(0, data.find("\r\n\r\n"));
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
        // After a last line without a line end this passes head.size(), which ends the loop.
        pos = end + 2;
    }
    return {};
}

// The text after the blank line, without its trailing line ends, so tests can compare it with the
// message as typed.
std::string SendingFixture::body(const std::string& data) {
    const std::size_t start = data.find("\r\n\r\n");
    std::string b = start == std::string::npos ? std::string() : data.substr(start + 4);
    while (!b.empty() && (b.back() == '\n' || b.back() == '\r'))
        b.pop_back();
    return b;
}
