// The test program of the Qt binding: one QApplication under the offscreen
// platform, with Qt's test mode for the settings folder inside a home folder
// of this run, and Qt's own (non-native) file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdlib>

#include "support/test_files.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::TempDir home;
    setenv("HOME", home.Path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("kelmanager"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmanager"));
    return RUN_ALL_TESTS();
}
