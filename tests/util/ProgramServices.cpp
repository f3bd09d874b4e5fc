#include "util/ProgramServices.h"

#include <QCoreApplication>
#include <cstdlib>

namespace testutil {

ProgramServices::ProgramServices() {
    wire(QCoreApplication::applicationDirPath());
}

ProgramServices::ProgramServices(const std::filesystem::path& home) {
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    wire(QString::fromStdString((home / "bin").string()));
}

void ProgramServices::wire(const QString& executableDir) {
    // Made only now: they find their files where the environment says when they are made.
    registry = std::make_unique<settings::UserRegistry>();
    protector = std::make_unique<settings::PasswordProtector>();
    context.dialogs = &dialogs;
    context.clock = &clock;
    context.registry = registry.get();
    context.protector = protector.get();
    context.keyboard = &keyboard;
    context.executableDir = executableDir;
}

} // namespace testutil
