// Every window built with a workspace alone, none of its siblings there: it comes up, shows and goes.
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
#include "gui/settings/SmtpPicker.h"
#include "util/LoneWindow.h"

#include <QApplication>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Builds each window type in an environment of its own, shows it, waits until it is active, hides
// and destroys it, and expects no dialog along the way. make turns a window type into a function
// that builds it from a context, so one table can pair the object names with the types and one
// loop can run them all.
template <typename Window> std::function<std::unique_ptr<QWidget>(AppContext&)> make() {
    return [](AppContext& context) { return std::make_unique<Window>(context); };
}

TEST(WindowsAlone, EachComesUpShowsAndGoesWithAWorkspaceAlone) {
    const std::pair<const char*, std::function<std::unique_ptr<QWidget>(AppContext&)>> windows[] = {
        {"Form1", make<TForm1>()}, {"Form2", make<TForm2>()},   {"Form3", make<TForm3>()},   {"Form4", make<TForm4>()},
        {"Form5", make<TForm5>()}, {"Form6", make<TForm6>()},   {"Form7", make<TForm7>()},   {"Form8", make<TForm8>()},
        {"Form9", make<TForm9>()}, {"Form10", make<TForm10>()}, {"Form11", make<TForm11>()},
    };
    for (const auto& [name, build] : windows) {
        SCOPED_TRACE(name);
        testutil::LoneWindow env;
        std::unique_ptr<QWidget> window = build(env.context);
        EXPECT_EQ(window->objectName(), QLatin1String(name));
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }));
        window->hide();
        // Destroyed by hand while env still lives, because the window was built on env's context,
        // and so that a dialog raised during destruction is counted by the check below.
        window.reset();
        EXPECT_TRUE(env.dialogs.calls().empty()) << env.dialogs.texts().join(QStringLiteral(" | ")).toStdString();
    }
}

} // namespace
