// kelmanager [IMAGE]: the desktop program.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_arguments.h"
#include "app/kel_app.h"
#include "base/cleanup.h"
#include "base/file_lease.h"
#include "gui/icons.h"
#include "gui/limits.h"
#include "gui/qt_ports.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// The options QGuiApplication and QApplication take out of argv themselves.
const std::vector<ToolkitOption> kQtOptions = {
    {"-platform", true},      {"-platformpluginpath", true},
    {"-platformtheme", true}, {"-plugin", true},
    {"-qmljsdebugger", true}, {"-qwindowgeometry", true},
    {"-qwindowicon", true},   {"-qwindowtitle", true},
    {"-session", true},       {"-display", true},
    {"-geometry", true},      {"-title", true},
    {"-name", true},          {"-visual", true},
    {"-style", true},         {"-stylesheet", true},
    {"-reverse", false},      {"-widgetcount", false},
    {"-nograb", false},       {"-dograb", false},
    {"-sync", false},
};

// Prints text on stdout; 0, or 1 when it could not be written.
int Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kelmanager: the output could not be written.\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The help, the version and a usage error need no window, and no display.
    const DesktopArguments given =
        ReadDesktopArguments(std::vector<std::string>(argv + 1, argv + argc), kQtOptions);
    switch (given.action) {
    case DesktopArguments::Action::help:
        return Print(
            DesktopHelp("Qt's own options (such as -platform NAME, -style NAME and -reverse) are\n"
                        "taken as Qt takes them.\n"));
    case DesktopArguments::Action::version:
        return Print(DesktopVersion(KEL_VERSION));
    case DesktopArguments::Action::usage:
        std::fprintf(stderr, "kelmanager: %s\n%s\n", given.error.c_str(), kDesktopUsage);
        return 2;
    case DesktopArguments::Action::run:
        break;
    }
#ifdef __linux__
    // The document keeps the image's bytes mapped under a lease, or a copy
    // where no lease is granted and once one breaks. Huge pages for a copy
    // cost more than they give here: the system clears each one whole before the
    // read fills it, and on a virtual machine whose free memory goes back to
    // its host that clearing is slow and uneven (an open of 256 MiB took 70
    // to 560 ms with huge pages, 60 to 85 ms without).
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
    // A signal removes the work files of an operation cut short. It is held
    // back in every thread, started after this, and handled in the event loop;
    // so is the break of the open image's lease, which copies its bytes.
    const int pendingSignals = base::HoldCleanupSignalsForEventLoop();
    const int leaseBreaks = base::HoldLeaseBreaksForEventLoop();
    QApplication qapp(argc, argv);
    std::unique_ptr<QSocketNotifier> leaseNotifier;
    if (leaseBreaks >= 0) {
        leaseNotifier = std::make_unique<QSocketNotifier>(leaseBreaks, QSocketNotifier::Read);
        QObject::connect(leaseNotifier.get(), &QSocketNotifier::activated,
                         [leaseBreaks] { base::HandleLeaseBreaks(leaseBreaks); });
    }
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (pendingSignals >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(pendingSignals, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated,
                         [pendingSignals] { base::HandleCleanupSignals(pendingSignals); });
    }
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
