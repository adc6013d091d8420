// Runs Backup Now in the real main window over an app folder and a working folder made by
// window_run_bench.sh, and prints how long the run took and the longest time the window's event loop
// was kept from a 5 ms timer: "elapsed_ms <n> longest_stall_ms <n> late_over_50ms <n> log_lines <n>".
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <string>

#include "platform/Clock.h"
#include "ui/CBackupDlg.h"
#include "ui/QtPrompts.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_run_bench <app folder/> <working folder>\n");
        return 2;
    }
    QApplication application(argc, argv);
    CSystemClock clock;
    CQtPrompts prompts;
    CBackupDlg dialog;
    prompts.SetParent(&dialog);
    CMainWindowContext context;
    context.appFolder = argv[1];
    context.workingFolder = argv[2];
    context.hiveRoot = std::string(argv[2]) + "/hive";
    context.prompts = &prompts;
    context.clock = &clock;
    dialog.Start(context);
    dialog.show();

    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    int lateOver50 = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 late = sinceTick.restart() - 5;
        if (late > longestStallMs) longestStallMs = late;
        if (late > 50) ++lateOver50;
    });

    QElapsedTimer run;
    QTimer::singleShot(0, [&] {
        run.start();
        sinceTick.start();
        ticker.start();
        dialog.findChild<QPushButton*>(QStringLiteral("backupNowButton"))->click();
    });
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (run.isValid() && !dialog.RunUnderWay() && run.elapsed() > 0) application.quit();
    });
    watch.start();
    application.exec();

    const int lines = dialog.findChild<QTreeView*>(QStringLiteral("logList"))->model()->rowCount();
    std::printf("elapsed_ms %lld longest_stall_ms %lld late_over_50ms %d log_lines %d\n",
                static_cast<long long>(run.elapsed()), static_cast<long long>(longestStallMs), lateOver50,
                lines);
    return 0;
}
