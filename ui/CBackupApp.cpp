/*
 * Puts together the real clock, prompts, service manager and main window, hands the window its
 * context and blocks in exec() until it closes. The objects live on this function's stack, and the
 * window and its service factory refer to them by pointer or reference, so they are used only
 * while it runs.
 */
#include "ui/CBackupApp.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "service/SystemdServiceManager.h"
#include "settings/Registry.h"
#include "ui/CBackupDlg.h"
#include "ui/QtPrompts.h"
#include "ui/Resources.h"

int CBackupApp::InitInstance() {
    // The application's name stays the executable's file name, which message boxes show as caption.
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));

    CSystemClock clock;
    CQtPrompts prompts;
    CSystemdUserServiceManager manager;
    CBackupDlg dialog;
    prompts.SetParent(&dialog);

    CMainWindowContext context;
    context.appFolder = ExecutableDirectory();
    context.workingFolder = WorkingDirectory();
    context.hiveRoot = CRegistryHive::DefaultRoot();
    context.prompts = &prompts;
    // The factory below must be set before Start, which looks for it when choosing how to install
    // the service. It reads this context by reference, while Start gets a copy.
    context.clock = &clock;
    // Runs and installs call this on their own threads: each controller gets its own sinks.
    dialog.SetServiceControl([&](LineSink addLogLine, LineSink showMessage) {
        CServiceControlContext service;
        service.manager = &manager;
        service.lockFilePath = DefaultLockFilePath();
        service.clock = &clock;
        service.executableDirectory = context.appFolder;
        service.addLogLine = std::move(addLogLine);
        service.showMessage = std::move(showMessage);
        service.hiveRoot = context.hiveRoot;
        return std::make_unique<CServiceController>(std::move(service));
    });
    dialog.Start(context);
    dialog.exec();
    return 0;
}
