/*
 * Builds the workspace one window needs in a test, links it into the context and undoes both at
 * the end; it also appends table records.
 */
#include "util/LoneWindow.h"

#include "tables/Dataset.h"

#include <gtest/gtest.h>

namespace testutil {

LoneWindow::LoneWindow() {
    dialogs.onUnexpected = [](const QString& note) { ADD_FAILURE() << note.toStdString(); };
    context.desktopLocale = QStringLiteral("ru_RU"); // the built-in texts, which the tests read
    workspace = std::make_unique<Workspace>(context.state.group);
    // The window under test takes its texts from this catalogue.
    workspace->setCatalogueInUse(true);
    context.workspace = workspace.get();
}

LoneWindow::~LoneWindow() {
    // The context holds a bare pointer, so it is cleared before the workspace is destroyed.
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
