/*
 * Brings the program up and down inside one test process over temporary folders, so a second
 * start() finds the tables and settings that the stop() before it left behind.
 */
#include "gui/main/ProgramFixture.h"

#include "tables/Dataset.h"
#include "tables/Schemas.h"

#include <QApplication>

ProgramFixture::ProgramFixture() {
    tables::createAllTables(folder.path());
    dialogs.onUnexpected = [](const QString& note) { ADD_FAILURE() << note.toStdString(); };
    context.desktopLocale = QStringLiteral("ru_RU"); // the built-in texts, which the tests read
}

ProgramFixture::~ProgramFixture() {
    // Runs before the members are destroyed, so the windows go while the services and folders
    // still exist. After an explicit stop() it finds no program and does nothing.
    stop();
}

bool ProgramFixture::start() {
    Q_INIT_RESOURCE(resources);
    program = std::make_unique<Program>(context);
    return program->create();
}

void ProgramFixture::stop() {
    if (program)
        program->destroy();
    program.reset();
}

void ProgramFixture::addOperator(const std::string& name, const std::string& code, const std::string& domain) {
    tables::Dataset table("operator.DBF", tables::DatasetOptions{true, {}, {}});
    table.open();
    table.insert();
    table.setFieldText("OPER", name);
    table.setFieldText("PRED", code);
    table.setFieldText("POST", domain);
    table.post();
    table.close();
}

std::filesystem::path ProgramFixture::settingsFile() const {
    return home.path() / "config" / "Quillpost" / "user.reg";
}
