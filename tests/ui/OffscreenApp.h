#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <vector>

// The test program's one application object, on the offscreen platform (made in UiTestMain.cpp).
inline QApplication& OffscreenApp() {
    return *qApp;
}

// The names of `dialog`'s own controls that Tab visits, from `first` on, at most `limit` of them.
inline std::vector<QString> TabChain(const QWidget& dialog, QWidget* first, std::size_t limit) {
    std::vector<QString> chain;
    QWidget* w = first;
    do {
        if (w->parentWidget() == &dialog && (w->focusPolicy() & Qt::TabFocus))
            chain.push_back(w->objectName());
        w = w->nextInFocusChain();
    } while (w != first && chain.size() <= limit);
    return chain;
}
