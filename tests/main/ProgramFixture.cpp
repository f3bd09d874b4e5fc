/*
 * Points the configuration and data folders into a temporary home, hands the program scripted
 * dialogs and a fixed clock through the context, and creates and destroys it around a test.
 */
#include "main/ProgramFixture.h"

#include <QApplication>
#include <cstdlib>

ProgramFixture::ProgramFixture() {
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    dialogs.onUnexpected = [](const QString& note) { ADD_FAILURE() << note.toStdString(); };
    context.dialogs = &dialogs;
    context.clock = &clock;
    context.executableDir = QString::fromStdString(folder.path().string());
}

ProgramFixture::~ProgramFixture() {
    stop();
}

bool ProgramFixture::start() {
    Q_INIT_RESOURCE(resources);
    program = std::make_unique<Program>(context);
    return program->create();
}

void ProgramFixture::stop() {
    // A repeated call does nothing, as reset() leaves the pointer empty.
    if (program)
        program->destroy();
    program.reset();
}
