// kelmanager [IMAGE]: the desktop program.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <string>
#include <vector>

#include "app/kel_app.h"
#include "base/cleanup.h"
#include "gui/icons.h"
#include "gui/limits.h"
#include "gui/qt_ports.h"

int main(int argc, char** argv) {
    // A signal removes the work and temporary files of an operation cut short.
    base::InstallCleanupOnSignals();
    QApplication qapp(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("kelmanager"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmanager"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelmanager"));
    if (!gui::CheckAddressSpace())
        return 1;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(gui::DrawIcon(128, size)));
    QApplication::setWindowIcon(icon);

    // Qt has taken its own options out of argv; the rest are ours, as bytes.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    gui::QtPorts ports;
    CKELApp app(ports);
    return app.Run(args);
}
