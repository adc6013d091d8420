/*
 * Runs the application object under Qt and exits with InitInstance's result.
 */
#include <QApplication>

#include "platform/Signals.h"
#include "ui/CBackupApp.h"

int main(int argc, char** argv) {
    KeepFileSignalsHarmless();
    // Declared before app, so it outlives it.
    QApplication application(argc, argv);
    CBackupApp app;
    return app.InitInstance();
}
