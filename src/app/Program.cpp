#include "app/Program.h"

#include "gui/WindowGuard.h"
#include "gui/help/help.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/operators/editoper.h"
#include "gui/operators/oper.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"
#include "gui/sending/connect.h"
#include "gui/settings/LanguageApply.h"
#include "gui/settings/SmtpPicker.h"

#include "rules/StringCatalogue.h"
#include "settings/UserRegistry.h"
#include "tables/DbfFile.h"
#include "tables/TableError.h"
#include "ui/Dialogs.h"
#include "ui/QtTranslation.h"
#include "ui/Text.h"
#include "ui/WindowOwner.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

namespace {

// Runs a task once, in the event loop's first pause after the window's first paint.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* window, std::function<void()> task) : QObject(window), task_(std::move(task)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && task_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const auto task = std::move(task_);
                task_ = nullptr;
                task();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> task_;
};

// Ends every box that waits for an answer, as if the user cancelled it.
void closeOpenDialogs() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
}

} // namespace

Program::Program(AppContext& context) : context_(context), workspace_(context.state.group) {
    context_.workspace = &workspace_;
    // A sort of the phone book cut short in the last run is undone as its tables are read.
    workspace_.sortNotice = [this](const QString& text) { context_.dialogs->error(context_.form2, text); };
    context_.applyLanguageFile = [this](const QString& file) { return languages::applyLanguageFile(context_, file); };
    // A box may come up after the signal (the next start-up box, one at exit): each is closed as it comes.
    boxCloser_.setInterval(50);
    QObject::connect(&boxCloser_, &QTimer::timeout, closeOpenDialogs);
}

void Program::setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    // No display name: Qt would add " — Quillpost" to every title, which the windows' own titles
    // name already or do not need, and which clipped the titles of the narrow windows.
    Q_INIT_RESOURCE(resources);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillpost.svg")));
    // The desktop entry the windows belong to, for task bars and docks.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quillpost.Quillpost"));
}

Program::~Program() {
    destroy();
    context_.applyLanguageFile = nullptr;
    context_.workspace = nullptr;
}

bool Program::create() {
    // The interface is Russian until a language file says otherwise, Qt's own buttons with it.
    ui::useQtTranslation(QLocale::Russian);
    auto add = [this](std::unique_ptr<QWidget> window) {
        created_.push_back(window->objectName());
        windows_.push_back(std::move(window));
    };
    auto owned = std::make_unique<TForm1>(context_);
    TForm1* main = owned.get();
    add(std::move(owned));
    if (!main->startupCompleted())
        return false;
    // The archive opens its tables as it is created, the phone book when it is first needed;
    // a table that cannot be opened is reported with its own text and ends the program.
    try {
        add(std::make_unique<TForm2>(context_));
        add(std::make_unique<TForm3>(context_));
        add(std::make_unique<TForm5>(context_));
        add(std::make_unique<TForm6>(context_));
        add(std::make_unique<TForm4>(context_));
        add(std::make_unique<TForm7>(context_));
        add(std::make_unique<TForm8>(context_));
        add(std::make_unique<TForm9>(context_));
        add(std::make_unique<TForm10>(context_));
        add(std::make_unique<TForm11>(context_));
        workspace_.setCatalogueInUse(true);
        setOwners();
        wireWindows();
    } catch (const std::exception& e) {
        reportOpenFailure(e);
        return false;
    }
    complete_ = true;
    return true;
}

void Program::reportOpenFailure(const std::exception& e) {
    TForm1* main = context_.form1;
    // The catalogue window comes last: until then the built-in texts speak.
    const StringCatalogue builtIn;
    const StringCatalogue& catalogue = context_.catalogue() ? *context_.catalogue() : builtIn;
    const auto* table = dynamic_cast<const tables::TableError*>(&e);
    context_.dialogs->error(main, table && !table->textKey().empty()
                                      ? ui::toQString(table->textIn(catalogue.text(table->textKey())))
                                      : ui::errorText(e.what()));
}

bool Program::loadPhoneBook() {
    try {
        workspace_.loadPhoneBook();
    } catch (const std::exception& e) {
        reportOpenFailure(e);
        return false;
    }
    return true;
}

void Program::endSession() {
    ending_ = true;
    closeOpenDialogs();
    boxCloser_.start();
    if (complete_ && context_.form1)
        context_.form1->closeWithoutAsking();
}

// Every other window belongs to the main window, except the two editors, which belong to the
// list they edit.
void Program::setOwners() {
    const std::pair<QWidget*, QWidget*> owned[] = {
        {context_.form2, context_.form1},  {context_.form3, context_.form2}, {context_.form4, context_.form1},
        {context_.form5, context_.form1},  {context_.form6, context_.form1}, {context_.form7, context_.form1},
        {context_.form8, context_.form1},  {context_.form9, context_.form1}, {context_.form10, context_.form9},
        {context_.form11, context_.form1},
    };
    for (const auto& [window, owner] : owned)
        ui::setOwner(window, owner);
}

// What a window hands back goes where it is used; the windows know nothing of each other.
void Program::wireWindows() {
    TForm1* main = context_.form1;
    TForm2* book = context_.form2;
    TForm6* archive = context_.form6;
    TForm7* names = context_.form7;

    QObject::connect(book, &TForm2::recipientChosen, main, &TForm1::takeRecipient);
    QObject::connect(names, &TForm7::recipientChosen, main, &TForm1::takeRecipient);
    QObject::connect(names, &TForm7::namesSelected, main, &TForm1::setChosenNames);
    QObject::connect(names, &TForm7::closed, main, &TForm1::namesWindowClosed);
    QObject::connect(main, &TForm1::sendingToManyChanged, names, &TForm7::setMultipleSelection);
    QObject::connect(main, &TForm1::sendingToManyChanged, book, [book](bool many) { book->setRecipientWanted(!many); });
    names->followWindow(main);
    // A contact typed in the composer is stored by the phone book, and then listed by the names window;
    // the names window reads the phone book again when the phone book closes.
    QObject::connect(
        main, &TForm1::contactOffered, book,
        [this, main, book, names](const std::string& name, const std::string& phone, const std::string& oper) {
            WindowGuard(context_, main)([&] {
                book->addTypedContact(main, name, phone, oper);
                names->FormCreate();
            });
        });
    QObject::connect(book, &TForm2::closed, names,
                     [this, book, names] { WindowGuard(context_, book)([names] { names->FormCreate(); }); });

    QObject::connect(main, &TForm1::sendingChanged, archive, &TForm6::SendingChanged);
    QObject::connect(archive, &TForm6::recipientTaken, main, &TForm1::TakeRecipient);
    QObject::connect(archive, &TForm6::messageTaken, main, &TForm1::TakeMessageText);
    QObject::connect(archive, &TForm6::sendRequested, main, &TForm1::BtnSentClick);
    QObject::connect(archive, &TForm6::outboxEdited, main, &TForm1::ShowUnsentCount);

    QObject::connect(context_.form5, &TForm5::serverChosen, main, &TForm1::useSmtpServer);
    QObject::connect(context_.form4, &TForm4::messagePrepared, main, &TForm1::takePreparedMessage);
}

int Program::run() {
    QEventLoop loop;
    TForm1* main = context_.form1;
    // Set when the program ends before the loop runs (a loop told to exit before it runs would not see it).
    std::optional<int> endedWith;
    const auto ended = [&endedWith, &loop] {
        endedWith = endedWith.value_or(0);
        loop.exit(*endedWith);
    };
    QObject::connect(main, &QObject::destroyed, &loop, ended);
    // Closing the main window ends the program, whatever other windows are open.
    QObject::connect(main, &TForm1::closed, &loop, ended);
    if (ending_) {
        main->closeWithoutAsking();
        return 0;
    }
    // The phone book's tables are read once the main window is on screen; one that cannot be
    // opened ends the program as it would have at start-up.
    const QPointer<AfterFirstPaint> reading = new AfterFirstPaint(main, [this, &loop, &endedWith] {
        if (!loadPhoneBook()) {
            endedWith = 1;
            loop.exit(1);
            return;
        }
        showTableNotices(); // the phone book's tables may have been mended as they were read
    });
    // Showing the window applies the stored language, which may report a broken language file in a box:
    // the session may end the program there.
    main->show();
    main->activateWindow();
    if (const QString notice = settingsDamageNotice(); !notice.isEmpty())
        QTimer::singleShot(0, main, [this, main, notice] {
            if (!ending_)
                context_.dialogs->message(main, notice);
        });
    showTableNotices();
    const int code = endedWith ? *endedWith : loop.exec();
    delete reading.data();
    return code;
}

// Tables a cut left short were mended as they were opened; the user hears of each once.
void Program::showTableNotices() {
    const StringCatalogue* catalogue = context_.catalogue();
    TForm1* main = context_.form1;
    if (!catalogue || !main)
        return;
    for (const tables::TableNotice& mended : tables::takeTableNotices()) {
        const QString notice = ui::toQString(mended.textIn(catalogue->text(mended.textKey)));
        QTimer::singleShot(0, main, [this, main, notice] {
            if (!ending_)
                context_.dialogs->message(main, notice);
        });
    }
}

QString Program::settingsDamageNotice() const {
    const StringCatalogue* catalogue = context_.catalogue();
    if (!context_.registry || !catalogue)
        return {};
    const auto copy = context_.registry->damagedCopy();
    const QString file = QString::fromStdString(context_.registry->path().string());
    if (!copy) {
        const std::vector<std::string>& kept = context_.registry->undecodableValues();
        if (kept.empty())
            return {};
        QStringList names;
        for (const std::string& name : kept)
            names << QString::fromStdString(name);
        return ui::toQString(catalogue->text("SettingsValuesKept")).arg(file, names.join(QStringLiteral(", ")));
    }
    if (copy->empty())
        return ui::toQString(catalogue->text("SettingsDamagedNotKept")).arg(file);
    return ui::toQString(catalogue->text("SettingsDamaged")).arg(file, QString::fromStdString(copy->string()));
}

void Program::destroy() {
    workspace_.setCatalogueInUse(false);
    while (!windows_.empty())
        windows_.pop_back();
    workspace_.closeTables();
}

std::vector<QWidget*> Program::windows() const {
    std::vector<QWidget*> shown;
    for (const std::unique_ptr<QWidget>& window : windows_)
        shown.push_back(window.get());
    return shown;
}
