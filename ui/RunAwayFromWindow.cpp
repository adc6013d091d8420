#include "ui/RunAwayFromWindow.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <thread>

#include "ui/WindowCalls.h"

bool RunAwayFromWindow(CWindowCalls& calls, const std::function<bool()>& work) {
    QEventLoop loop;
    bool result = false;
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            result = false;
        }
        calls.Post([&loop] { loop.quit(); });
    });
    // The window that started the work keeps its own buttons from starting a second one.
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    return result;
}
