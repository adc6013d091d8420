#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

// Widget tests need one application object that outlives every widget and is gone before the
// program's static objects are, so it lives on main's stack.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
