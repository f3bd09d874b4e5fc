#include "gui/main/main.h"

#include "gui/AppContext.h"
#include "gui/Workspace.h"
#include "gui/help/help.h"
#include "gui/operators/oper.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"
#include "rules/StringCatalogue.h"
#include "sending/DispatchThread.h"
#include "tables/Schemas.h"
#include "tables/TableError.h"
#include "ui/Dialogs.h"
#include "ui/PageControl.h"
#include "ui/Text.h"
#include "ui/WindowFrame.h"
#include "ui_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <cstdio>

namespace {

const QString kContactAddress = QStringLiteral("quillpost@example.org");

} // namespace

TForm1::TForm1(AppContext& context) : ui_(std::make_unique<Ui::TForm1>()), context_(context) {
    context_.form1 = this;
    setUpControls();
    // The line under the recipient has room for an address and a warning before anything is
    // typed: the fixed window does not grow while the user types.
    ui_->RecipientPreview->setMinimumHeight(3 * ui_->RecipientPreview->fontMetrics().lineSpacing());
    ui::setFrame(this, ui::Frame::FixedWithMinimise, QSize(330, 299));
    ui::centerOnScreen(this);
    wireEvents();
    FormCreate();
}

TForm1::~TForm1() {
    stopSending();
    FormDestroy();
    context_.form1 = nullptr;
}

void TForm1::setUpControls() {
    ui_->setupUi(this);
    for (QWidget* page : {ui_->TabSheet1, ui_->TabSheet2, ui_->TabSheet5, ui_->TabSheet3, ui_->TabSheet4})
        ui_->PageControl1->addPage(page);
    // The large captions grow with the user's font rather than standing at a fixed size.
    ui::scaleFont(ui_->Label14, 1.6);
    ui::scaleFont(ui_->Label5, 2.0);
    panels_[0] = ui_->StatPanel0;
    panels_[1] = ui_->StatPanel1;
    panels_[2] = ui_->StatPanel2;
    for (QLabel* shown : panels_)
        shown->installEventFilter(this);
}

void TForm1::wireEvents() {
    QObject::connect(context_.workspace, &Workspace::operatorsChanged, this,
                     [this] { handle([this] { operatorsChanged(); }); });
    setUpDispatch();
    setUpTestMessage();
    setUpPhoneSettings();
    QObject::connect(ui_->BodyMessage, &QPlainTextEdit::textChanged, this,
                     [this] { handle([this] { BodyMessageChange(); }); });
    QObject::connect(ui_->Operator, &QComboBox::activated, this, [this] { handle([this] { BodyMessageChange(); }); });
    QObject::connect(ui_->email, &QComboBox::activated, this, [this] { handle([this] { BodyMessageChange(); }); });
    QObject::connect(ui_->block, &QRadioButton::clicked, this, [this] { handle([this] { BodyMessageChange(); }); });
    QObject::connect(ui_->razb, &QRadioButton::clicked, this, [this] { handle([this] { BodyMessageChange(); }); });
    wireRecipientFields();
    QObject::connect(ui_->cbrus, &QCheckBox::toggled, this, [this] { handle([this] { cbrusClick(); }); });
    QObject::connect(ui_->ColSymb, &QToolButton::clicked, this, [this] { handle([this] { ColSymbClick(); }); });
    // However it is switched, the windows that hand back recipients hear of it.
    QObject::connect(ui_->btnmulti, &QToolButton::toggled, this, &TForm1::sendingToManyChanged);
    QObject::connect(ui_->btnmulti, &QToolButton::clicked, this, [this] {
        handle([this] {
            btnmultiClick();
            BodyMessageChange();
        });
    });

    QObject::connect(ui_->BtnOut, &QToolButton::clicked, this, [this] { handle([this] { ToOutClick(ui_->BtnOut); }); });
    QObject::connect(ui_->BtnSent, &QToolButton::clicked, this,
                     [this] { handle([this] { ToOutClick(ui_->BtnSent); }); });
    QObject::connect(ui_->BtnSentDbl, &QPushButton::clicked, this,
                     [this] { handle([this] { ToOutClick(ui_->BtnSentDbl); }); });
    QObject::connect(ui_->BtnSentAll, &QToolButton::clicked, this, [this] { handle([this] { BtnSentClick(); }); });

    auto showWindow = [](QWidget* window) {
        if (!window)
            return;
        window->show();
        window->raise();
        window->activateWindow();
    };
    QObject::connect(ui_->Btnoper, &QToolButton::clicked, this, [this] { handle([this] { BtnoperClick(); }); });
    QObject::connect(ui_->BtnPhone, &QToolButton::clicked, this, [this] { handle([this] { btnphone1Click(); }); });
    QObject::connect(ui_->btnphone1, &QToolButton::clicked, this, [this] { handle([this] { btnphone1Click(); }); });
    QObject::connect(ui_->btnmessage, &QToolButton::clicked, this, [this] {
        handle([this] {
            if (context_.form6)
                context_.form6->ShowArchive();
        });
    });
    QObject::connect(ui_->BtnHelp, &QToolButton::clicked, this, [this, showWindow] { showWindow(context_.form4); });
    QObject::connect(ui_->btnaddr, &QToolButton::clicked, this, [this] { handle([this] { btnaddrClick(); }); });

    QObject::connect(ui_->language, &QComboBox::activated, this, [this] { handle([this] { languageChange(); }); });

    QObject::connect(ui_->auth, &QCheckBox::clicked, this, [this] { handle([this] { authClick(); }); });
    QObject::connect(ui_->addmail, &QToolButton::clicked, this, [this] { handle([this] { addmailClick(); }); });
    QObject::connect(ui_->editmail, &QToolButton::clicked, this, [this] { handle([this] { editmailClick(); }); });
    QObject::connect(ui_->delmail, &QToolButton::clicked, this, [this] { handle([this] { delmailClick(); }); });
    QObject::connect(ui_->findsmtp, &QToolButton::clicked, this, [this] { handle([this] { BitBtn2Click(); }); });
    QObject::connect(ui_->connect, &QRadioButton::clicked, this, [this] { handle([this] { connectClick(); }); });
    QObject::connect(ui_->no_connect, &QRadioButton::clicked, this, [this] { handle([this] { no_connectClick(); }); });
    QObject::connect(ui_->enterlogin, &QCheckBox::clicked, this, [this] { handle([this] { enterloginClick(); }); });

    QObject::connect(ui_->PageControl1, &ui::PageControl::pageShown, this, [this](QWidget* page) {
        if (page == ui_->TabSheet4)
            TabSheet4Show();
    });

    QObject::connect(ui_->Nomber, &QLineEdit::textChanged, this, [this] { showRecipientAddress(); });
    QObject::connect(ui_->Operator, &QComboBox::currentIndexChanged, this, [this] { showRecipientAddress(); });

    for (QWidget* button : std::initializer_list<QWidget*>{ui_->BtnOut, ui_->BtnSent, ui_->BtnSentDbl, ui_->BtnSentAll})
        button->installEventFilter(this);
    ui_->BodyMessage->installEventFilter(this);
    ui_->CaptMes->installEventFilter(this);
    ui_->Label7->installEventFilter(this);
}

// Start-up: each step runs only when the one before it let the program go on.
void TForm1::FormCreate() {
    context_.state.settingsLoaded = false;
    ListDialUpEntries();

    if (!StartupFileCheck())
        return;

    fillLanguageList();

    if (!openOperatorTable())
        return;
    LoadOperatorList();
    loadSettings();

    context_.state.allowHint = true;

    context_.state.settingsLoaded = true;
    startupCompleted_ = true;
}

// One error box that lists the missing table files in the order they are tested and says how to
// create them, and the same on standard error for a start from a terminal. The texts are the
// window's own, in the language the user will have: the string catalogue does not exist yet.
bool TForm1::StartupFileCheck() {
    const std::vector<std::string> missing = tables::StartupFileCheck();
    if (missing.empty())
        return true;
    applyStartupLanguage();
    const QString folder = QDir::currentPath();
    QStringList names;
    for (const std::string& name : missing)
        names << QString::fromStdString(name);
    const QString text = ui_->nfileList->text().arg(folder) + QLatin1Char('\n') + names.join(QStringLiteral(", ")) +
                         QLatin1Char('\n') + ui_->nfileCreate->text().arg(folder);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    context_.dialogs->error(this, text);
    return false;
}

bool TForm1::openOperatorTable() {
    try {
        data().DBOper.open();
    } catch (const tables::TableError& e) {
        context_.dialogs->error(this, e.accessDenied() ? ui_->ErrorWrite->text() : ui_->ErrorBase->text());
        return false;
    }
    return true;
}

Workspace& TForm1::data() const {
    return *context_.workspace;
}

const tables::OperatorList& TForm1::operators() const {
    return context_.workspace->operators();
}

// At start-up the table stays closed once the list is read; the box then shows no operator.
void TForm1::LoadOperatorList() {
    data().DBOper.open();
    data().readOperators();
    data().DBOper.close();
}

// The list is read again (after the operators window): the key shown before is selected again,
// when it still exists.
void TForm1::operatorsChanged() {
    const QString shown = ui_->Operator->currentText();
    fillOperatorBox();
    ui_->Operator->setCurrentIndex(shown.isEmpty() ? -1 : ui_->Operator->findText(shown, Qt::MatchExactly));
}

// The operators window is not modal; its closing reads the list again, which the box follows.
void TForm1::BtnoperClick() {
    if (!context_.form9)
        return;
    context_.form9->show();
    context_.form9->raise();
    context_.form9->activateWindow();
}

void TForm1::fillOperatorBox() {
    ui_->Operator->clear();
    for (const tables::OperatorEntry& entry : operators())
        ui_->Operator->addItem(ui::toQString(tables::OperatorKey(entry)));
    fillTestOperatorBox();
}

// Selecting from code is not a change by the user: the composer does not count again.
bool TForm1::SelectOperatorByKey(const std::string& key) {
    const int index = ui_->Operator->findText(ui::toQString(key), Qt::MatchExactly);
    if (index < 0)
        return false;
    ui_->Operator->setCurrentIndex(index);
    return true;
}

void TForm1::FormDestroy() {
    if (!context_.state.settingsLoaded)
        return;
    handle([this] { saveSettings(); });
}

void TForm1::FormShow() {
    languageChange();
    cbrusClick();
    ShowDialUpHint();
    // The window was centred for its size before the status texts were known.
    if (fitStatusPanels() && !shownOnce_)
        ui::centerOnScreen(this);
    shownOnce_ = true;
    // At the first show the user starts with the recipient, or with the text when the
    // recipient is there already.
    if (!startFocusGiven_ && ui_->PageControl1->currentPage() == ui_->TabSheet1) {
        startFocusGiven_ = true;
        (ui_->Nomber->text().isEmpty() ? static_cast<QWidget*>(ui_->Nomber) : ui_->BodyMessage)->setFocus();
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        handle([this] { FormShow(); });
}

void TForm1::closeWithoutAsking() {
    closingWithoutAsking_ = true;
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!mayQuit()) {
        event->ignore();
        return;
    }
    stopSending(); // a run ends after the mail in flight, then the window closes
    if (const StringCatalogue* catalogue = context_.catalogue())
        textsAtClose_ = std::make_unique<StringCatalogue>(*catalogue);
    event->accept();
    QWidget::closeEvent(event);
    emit closed();
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (ui_->btnaddr->isChecked())
        glueNamesWindow();
}

// The names window stands at the main window's right edge, level with its top; it follows this
// window itself, which only brings it up again.
void TForm1::glueNamesWindow() {
    if (!context_.form7)
        return;
    try {
        context_.form7->show();
        activateWindow();
    } catch (...) {
        // At start-up the main window is placed before the names window exists.
    }
}

void TForm1::TabSheet4Show() {
    close();
}

void TForm1::Label7Click() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:%1?subject=Quillpost").arg(kContactAddress)));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && recipientKeyPress(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == ui_->BodyMessage && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress)
            handle([this, key] { BodyMessageKeyDown(key); });
        else if (!key->isAutoRepeat())
            handle([this, key] { BodyMessageKeyUp(key); });
        return false; // the key itself is not consumed
    }
    if (event->type() == QEvent::Resize)
        for (int i = 0; i < 3; ++i)
            if (watched == panels_[i])
                showPanel(i);
    if (event->type() == QEvent::ToolTip) {
        if (const QString keys = sendKeys(watched); !keys.isEmpty()) {
            auto* button = static_cast<QWidget*>(watched);
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               button->toolTip() + QStringLiteral("  (") + keys + QLatin1Char(')'), button);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == ui_->CaptMes) {
            handle([this] { ui_->btnmessage->click(); });
            return true;
        }
        if (watched == ui_->Label7) {
            handle([this] { Label7Click(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The keys of the message field that do what a send button does, for the button's hint.
QString TForm1::sendKeys(const QObject* button) const {
    const auto key = [](QKeyCombination combination) {
        return QKeySequence(combination).toString(QKeySequence::NativeText);
    };
    if (button == ui_->BtnOut)
        return key(Qt::SHIFT | Qt::Key_F2);
    if (button == ui_->BtnSent || button == ui_->BtnSentDbl)
        return key(QKeyCombination(Qt::Key_F2)) + QStringLiteral(", ") + key(Qt::CTRL | Qt::Key_Enter);
    if (button == ui_->BtnSentAll)
        return key(Qt::ALT | Qt::Key_F2);
    return {};
}

void TForm1::SetSendButtons(bool enabled) {
    sendButtonsWanted_ = enabled;
    enabled = enabled && !sending_;
    ui_->BtnOut->setEnabled(enabled);
    ui_->BtnSent->setEnabled(enabled);
    ui_->BtnSentDbl->setEnabled(enabled);
}

void TForm1::connectClick() {
    // Without the dial-up service there is nothing to choose; the list's hint says why.
    ui_->entries->setEnabled(dialUpAvailable());
    ui_->hangup->setEnabled(true);
    ui_->enterlogin->setEnabled(true);
    enterloginClick();
}

void TForm1::no_connectClick() {
    for (QWidget* w : {static_cast<QWidget*>(ui_->entries), static_cast<QWidget*>(ui_->hangup),
                       static_cast<QWidget*>(ui_->enterlogin), static_cast<QWidget*>(ui_->login),
                       static_cast<QWidget*>(ui_->password), static_cast<QWidget*>(ui_->Label15),
                       static_cast<QWidget*>(ui_->Label16)})
        w->setEnabled(false);
}

void TForm1::enterloginClick() {
    const bool on = ui_->enterlogin->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(ui_->login), static_cast<QWidget*>(ui_->password),
                       static_cast<QWidget*>(ui_->Label15), static_cast<QWidget*>(ui_->Label16)})
        w->setEnabled(on);
}
