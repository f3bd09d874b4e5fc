#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Window tests share one QApplication, created after GoogleTest has read its flags.
// Without a display (ctest lists the cases by running the binary bare) the offscreen platform is used.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
