// The view tests run with a widget application on the offscreen platform, prepared as the
// application prepares itself (the Fusion style among it).
#include <gtest/gtest.h>

#include <QApplication>

#include "DoroVuzezeApp.hpp"

int main(int argc, char** argv) {
    // Also when the build lists the tests, where no display may exist.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    dorovuzeze::DoroVuzezeApp::prepareApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
