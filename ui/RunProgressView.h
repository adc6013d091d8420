#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>

#include "engine/run/RunProgress.h"

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

// The main window's progress of a Backup Now: a bar and a line "N of M files, X of Y MB, about T
// left" under the log list, shown while a run goes on and read from its counts a few times a second
// (the run's thread only counts; a hand-off per file would cost more than a small file's copy).
class CRunProgressView : public QObject {
public:
    explicit CRunProgressView(QWidget* parent);

    QProgressBar* Bar() const { return m_bar; }
    QLabel* Line() const { return m_line; }

    // Shows both for a new run and returns the counts the run is to keep; the run holds them as
    // long as it needs, whatever happens to the window.
    std::shared_ptr<CRunProgressCounts> Start();
    // Hides both: the run has ended.
    void Stop();

private:
    void OnTick();

    QProgressBar* m_bar = nullptr;
    QLabel* m_line = nullptr;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_elapsed;
    std::shared_ptr<CRunProgressCounts> m_counts;
};
