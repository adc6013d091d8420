#pragma once

#include <QApplication>

// The test program's one application object, on the offscreen platform (made in UiTestMain.cpp).
inline QApplication& OffscreenApp() {
    return *qApp;
}
