#include "ui/RunProgressView.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kSteps = 1000;
constexpr int kTickMs = 250;

}  // namespace

CRunProgressView::CRunProgressView(QWidget* parent) : QObject(parent) {
    m_bar = new QProgressBar(parent);
    m_bar->setRange(0, kSteps);
    m_bar->setTextVisible(false);
    m_bar->hide();
    m_line = new QLabel(parent);
    m_line->hide();
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTick(); });
}

std::shared_ptr<CRunProgressCounts> CRunProgressView::Start() {
    m_counts = std::make_shared<CRunProgressCounts>();
    m_elapsed.start();
    m_bar->setValue(0);
    m_line->clear();
    m_bar->show();
    m_line->show();
    m_timer->start();
    return m_counts;
}

void CRunProgressView::Stop() {
    m_timer->stop();
    m_bar->hide();
    m_line->hide();
    m_counts.reset();
}

void CRunProgressView::OnTick() {
    if (!m_counts) return;
    const CRunProgressCounts::CSnapshot s = m_counts->Read();
    // By bytes, as the time left is: a large file moves the bar as long as it takes.
    const std::uint64_t step = s.bytesFound == 0
                                   ? (s.filesFound == 0 ? 0 : s.filesDone * kSteps / s.filesFound)
                                   : s.bytesDone * kSteps / s.bytesFound;
    m_bar->setValue(static_cast<int>(std::min<std::uint64_t>(step, kSteps)));
    const QString text =
        QString::fromStdString(RunProgressText(s, static_cast<std::uint64_t>(m_elapsed.elapsed())));
    m_line->setText(text);
    // A screen reader reads the name, which stays "Progress line"; the counts go with it.
    m_line->setAccessibleDescription(text);
}
