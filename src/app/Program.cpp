#include "app/Program.h"

#include "gui/help/help.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/operators/editoper.h"
#include "gui/operators/oper.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/connect.h"
#include "gui/sending/outbox.h"
#include "gui/settings/smtp.h"

#include "rules/StringCatalogue.h"
#include "settings/UserRegistry.h"
#include "tables/TableError.h"
#include "ui/Dialogs.h"
#include "ui/QtTranslation.h"
#include "ui/Text.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

namespace {

// Ends every box that waits for an answer, as if the user cancelled it.
void closeOpenDialogs() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
}

} // namespace

Program::Program(AppContext& context) : context_(context) {
    // A box may come up after the signal (the next start-up box, one at exit): each is closed as it comes.
    boxCloser_.setInterval(50);
    QObject::connect(&boxCloser_, &QTimer::timeout, closeOpenDialogs);
}

Program::~Program() {
    destroy();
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
    // The phone book and the archive open their tables as they are created; a table that
    // cannot be opened is reported with its own text and ends the program.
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
    } catch (const tables::TableError& e) {
        const StringCatalogue* catalogue = context_.catalogue();
        context_.dialogs->error(main, catalogue && !e.textKey().empty()
                                          ? ui::toQString(e.textIn(catalogue->text(e.textKey())))
                                          : ui::errorText(e.what()));
        return false;
    } catch (const std::exception& e) {
        context_.dialogs->error(main, ui::errorText(e.what()));
        return false;
    }
    complete_ = true;
    return true;
}

void Program::endSession() {
    ending_ = true;
    closeOpenDialogs();
    boxCloser_.start();
    if (complete_ && context_.form1)
        context_.form1->close();
}

int Program::run() {
    QEventLoop loop;
    TForm1* main = context_.form1;
    mainClosed_ = false;
    const auto ended = [this, &loop] {
        mainClosed_ = true;
        loop.exit(0);
    };
    QObject::connect(main, &QObject::destroyed, &loop, ended);
    // Closing the main window ends the program, whatever other windows are open.
    QObject::connect(main, &TForm1::closed, &loop, ended);
    if (ending_) {
        main->close();
        return 0;
    }
    // Showing the window applies the stored language, which may report a broken language file in a box:
    // the session may end the program there.
    main->show();
    main->activateWindow();
    if (const QString notice = settingsDamageNotice(); !notice.isEmpty())
        QTimer::singleShot(0, main, [this, main, notice] {
            if (!ending_)
                context_.dialogs->message(main, notice);
        });
    // A loop told to exit before it runs would not see it.
    return mainClosed_ ? 0 : loop.exec();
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
    while (!windows_.empty())
        windows_.pop_back();
}

std::vector<QWidget*> Program::windows() const {
    std::vector<QWidget*> shown;
    for (const std::unique_ptr<QWidget>& window : windows_)
        shown.push_back(window.get());
    return shown;
}
