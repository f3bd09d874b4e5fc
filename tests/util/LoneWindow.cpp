#include "util/LoneWindow.h"

#include "tables/Dataset.h"
#include "tables/Schemas.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace testutil {

LoneWindow::LoneWindow() {
    for (const tables::TableSchema* schema : tables::allSchemas())
        tables::createTable(folder.path(), *schema);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    registry = std::make_unique<settings::UserRegistry>();
    protector = std::make_unique<settings::PasswordProtector>();
    dialogs.onUnexpected = [](const QString& note) { ADD_FAILURE() << note.toStdString(); };
    context.dialogs = &dialogs;
    context.clock = &clock;
    context.registry = registry.get();
    context.protector = protector.get();
    context.keyboard = &keyboard;
    context.executableDir = QString::fromStdString((home.path() / "bin").string());
    context.desktopLocale = QStringLiteral("ru_RU");
    workspace = std::make_unique<Workspace>(context.state.group);
    workspace->setCatalogueInUse(true);
    context.workspace = workspace.get();
}

LoneWindow::~LoneWindow() {
    context.workspace = nullptr;
    workspace.reset();
}

void LoneWindow::append(tables::Dataset& table, std::initializer_list<std::pair<const char*, std::string>> fields) {
    const bool wasOpen = table.isOpen();
    table.open();
    table.insert();
    for (const auto& [field, text] : fields)
        table.setFieldText(field, text);
    table.post();
    if (!wasOpen)
        table.close();
}

} // namespace testutil
