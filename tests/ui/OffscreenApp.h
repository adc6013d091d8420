#pragma once

#include <QApplication>
#include <QtGlobal>

// One application object for the whole test program, on the offscreen platform.
inline QApplication& OffscreenApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}
