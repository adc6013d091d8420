/*
 * Drives the main window: it builds the controls, shows the state that the startup logic returns,
 * and passes clicks on to free functions that hold the rules. Start must come first, because most
 * handlers do nothing until it has stored the context. Backups run on a worker thread and installs
 * run away from the window; both put log lines in a shared queue, which a timer and the window's
 * own log calls empty into the list. Flags for a running worker and a running install decide
 * whether the window may close or begin other work.
 */
#include "ui/CBackupDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/prune/SpaceCheck.h"
#include "engine/run/RunLock.h"
#include "service/LockFile.h"
#include "service/ServiceController.h"
#include "settings/ProfileFile.h"
#include "settings/Registry.h"
#include "settings/SupportSettings.h"
#include "ui/CAboutDlg.h"
#include "ui/CLogModel.h"
#include "ui/CRestoreDlg.h"
#include "ui/NameText.h"
#include "ui/Resources.h"
#include "ui/RunAwayFromWindow.h"
#include "ui/RunProgressView.h"
#include "ui/WindowCalls.h"
#include "ui/WindowPrune.h"
#include "ui/logic/ScheduleControls.h"
#include "ui/logic/ScheduleStatus.h"
#include "ui/logic/SourceFolders.h"

CBackupDlg::CBackupDlg(const QString& picturePath, QWidget* parent)
    : CBitmapDlg(picturePath.isEmpty() ? QString::fromLatin1(kBackgroundPath) : picturePath, parent) {
    setObjectName(QStringLiteral("backupDialog"));
    setWindowTitle(QStringLiteral("Quillarc Backup"));
    setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    // A title bar without a close or menu button. The minimise hint stays: on X11 it is also what lets
    // the window manager minimise the window at all. A parentless top-level window is in the task bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    SetClientUnits(ClientUnits());

    // The controls come first, since the tab order and the handlers use the pointers set here.
    CreateControls();
    SetTabOrder();
    ConnectHandlers();

    m_calls = new CWindowCalls(this);
    // A run's lines reach the list a few times a second: quick enough to watch, and nothing next to
    // a hand-off per file.
    m_logTimer = new QTimer(this);
    m_logTimer->setInterval(200);
    connect(m_logTimer, &QTimer::timeout, this, [this] { DrainLog(); });
}

// A std::thread destroyed while still joinable ends the program, so the join is needed even when
// the worker has nothing left to do.
CBackupDlg::~CBackupDlg() {
    // Closing is refused while a run is under way, so a worker still here is past its last call to
    // the window and only has to end.
    if (m_worker.joinable()) m_worker.join();
}

// The button joins the exclusive group, so the group must exist before the first call.
// ShowSchedule later walks the group to set the ticks, which means a radio button made without
// this method would be missed there.
QRadioButton* CBackupDlg::AddRadio(const char* name, const QString& caption, const QRect& units) {
    auto* radio = new QRadioButton(caption, this);
    Place(radio, name, caption, units);
    m_scheduleGroup->addButton(radio);
    return radio;
}

void CBackupDlg::CreateControls() {
    m_scheduleGroup = new QButtonGroup(this);
    m_scheduleGroup->setExclusive(true);

    AddLabel("step1Label", QStringLiteral("Step 1:"), QRect(15, 22, 37, 8));
    m_buttonAddSource =
        AddButton("addSourceFolderButton", QStringLiteral("Add Source Folder"), QRect(56, 20, 73, 16));

    m_listFolders = new QTreeWidget(this);
    Place(m_listFolders, "sourceFolderList", QStringLiteral("Source folders"), QRect(137, 20, 327, 124));
    m_listFolders->setColumnCount(1);
    m_listFolders->setHeaderLabels({QStringLiteral(
        "Source Folder(support subfolders) - select and press 'Delete' key to delete from list")});
    m_listFolders->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One column of 400 pixels, whatever the list's width: the header's long text is cut there.
    m_listFolders->header()->setStretchLastSection(false);
    m_listFolders->setColumnWidth(0, 400);
    m_listFolders->setRootIsDecorated(false);
    m_listFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);

    AddLabel("chooseTypesLabel", QStringLiteral("Choose backup files type"), QRect(23, 50, 103, 8));
    m_treeTypes = new QTreeWidget(this);
    Place(m_treeTypes, "typeTree", QStringLiteral("File types"), QRect(22, 63, 105, 81));
    m_treeTypes->setHeaderHidden(true);
    m_treeTypes->setColumnCount(1);
    // Entries are one level deep, so no room is kept for branch buttons: each starts with its check box.
    m_treeTypes->setRootIsDecorated(false);
    m_treeTypes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Entries that do not fit scroll into view, so no ticked type is backed up out of sight.
    m_treeTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    AddLabel("step2Label", QStringLiteral("Step 2:"), QRect(19, 164, 32, 8));
    m_buttonSelectBackup =
        AddButton("selectBackupFolderButton", QStringLiteral("Select Backup Folder"), QRect(56, 163, 79, 15));
    m_editBackupFolder = new QLineEdit(this);
    Place(m_editBackupFolder, "backupFolderEdit", QStringLiteral("Backup folder"), QRect(141, 163, 159, 14));
    m_editBackupFolder->setReadOnly(true);
    // The read-only edit shows the picture behind its text, like the labels.
    QPalette clear = m_editBackupFolder->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_editBackupFolder->setPalette(clear);

    AddLabel("step3Label", QStringLiteral("Step 3:"), QRect(19, 193, 34, 8));
    m_buttonBackupNow = AddButton("backupNowButton", QStringLiteral("Backup Now !"), QRect(57, 189, 73, 17));

    AddLabel("scheduledTasksLabel", QStringLiteral("Or scheduled tasks:"), QRect(21, 222, 82, 8));
    AddLabel("startDateLabel", QStringLiteral("Start Date"), QRect(146, 213, 33, 8));
    // The clock is read once for both pickers. Two reads around midnight could pair one day's date
    // with the next day's time. These are starting values, which ShowSchedule replaces once the
    // state is known.
    const QDateTime now = QDateTime::currentDateTime();
    m_startDate = new QDateEdit(now.date(), this);
    Place(m_startDate, "startDatePicker", QStringLiteral("Start Date"), QRect(187, 209, 85, 15));
    m_startDate->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_startDate->setCalendarPopup(true);

    m_comboWeekday = new QComboBox(this);
    Place(m_comboWeekday, "weekdayCombo", QStringLiteral("Weekday"), QRect(186, 210, 85, 85));
    // The place's height includes the opened list; the closed box keeps its own height.
    m_comboWeekday->resize(m_comboWeekday->width(), m_comboWeekday->sizeHint().height());
    // The weekday list shares the date picker's place; the schedule loader decides which one shows.
    m_comboWeekday->hide();

    AddLabel("startTimeLabel", QStringLiteral("Start Time"), QRect(146, 235, 33, 8));
    m_startTime = new QTimeEdit(now.time(), this);
    Place(m_startTime, "startTimePicker", QStringLiteral("Start Time"), QRect(187, 234, 85, 15));
    // The stored time has seconds; a locale's own format (such as "h:mm AP") would hide them.
    m_startTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    m_radioNoSchedule = AddRadio("noScheduleRadio", QStringLiteral("No Schedule"), QRect(293, 206, 57, 10));
    m_radioEveryHour = AddRadio("everyHourRadio", QStringLiteral("Every hour"), QRect(293, 225, 50, 10));
    m_radioEveryDay = AddRadio("everyDayRadio", QStringLiteral("Every day"), QRect(293, 243, 47, 10));
    m_radioEveryWeek = AddRadio("everyWeekRadio", QStringLiteral("Every week"), QRect(293, 261, 53, 10));
    m_buttonApplySchedule =
        AddButton("applyScheduleButton", QStringLiteral("Apply schedule"), QRect(376, 216, 65, 16));

    // What the service will do next and what it did last, in the free space under the schedule.
    m_labelScheduleStatus = new QLabel(this);
    Place(m_labelScheduleStatus, "scheduleStatusLabel", QStringLiteral("Schedule status"),
          QRect(15, 288, 205, 32));
    m_labelScheduleStatus->setWordWrap(true);
    m_labelScheduleStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The next slot moves on with the clock.
    auto* statusTimer = new QTimer(this);
    // This is 60,000 milliseconds, one minute. The timer starts in the constructor and can fire
    // before Start, which is why ShowScheduleStatus checks for a context.
    statusTimer->setInterval(60 * 1000);
    connect(statusTimer, &QTimer::timeout, this, [this] { ShowScheduleStatus(); });
    statusTimer->start();

    m_logModel = new CLogModel(this);
    m_listLog = new QTreeView(this);
    Place(m_listLog, "logList", QStringLiteral("Log"), QRect(225, 285, 167, 82));
    // The model goes in before the column is sized: without one the header has no column 0, and
    // the width set below would be lost.
    m_listLog->setModel(m_logModel);
    m_listLog->setRootIsDecorated(false);
    // The view may then measure one row and use its height for the rest, which keeps a long log
    // quick to lay out. It holds as long as the rows really are equally high.
    m_listLog->setUniformRowHeights(true);
    m_listLog->header()->setStretchLastSection(false);
    m_listLog->setColumnWidth(0, 350);
    m_listLog->setSelectionMode(QAbstractItemView::SingleSelection);
    // Backup Now shows the log; until then lines gather unseen.
    m_listLog->hide();
    m_runProgress = new CRunProgressView(this);
    // The line under the log list, as wide as the window leaves it, so that a long run's counts are
    // not cut; the bar beside it, right of Restore tools.
    Place(m_runProgress->Bar(), "progressBar", QStringLiteral("Progress"), QRect(80, 368, 140, 7));
    Place(m_runProgress->Line(), "progressLine", QStringLiteral("Progress line"), QRect(225, 368, 251, 7));

    m_buttonRestoreTools =
        AddButton("restoreToolsButton", QStringLiteral("Restore tools"), QRect(15, 352, 59, 15));
    m_buttonInstallService =
        AddButton("installServiceButton", QStringLiteral("Install Service"), QRect(338, 353, 59, 14));
    m_buttonInstallService->hide();
    m_buttonDonate = AddButton("donateButton", QStringLiteral("Donate"), QRect(414, 330, 50, 14));
    m_buttonQuit = AddButton("quitButton", QStringLiteral("Quit"), QRect(414, 353, 50, 14));
}

void CBackupDlg::SetTabOrder() {
    const QWidget* order[] = {m_buttonAddSource,    m_listFolders,          m_treeTypes,
                              m_buttonSelectBackup, m_editBackupFolder,     m_buttonBackupNow,
                              m_startDate,          m_comboWeekday,         m_startTime,
                              m_radioNoSchedule,    m_radioEveryHour,       m_radioEveryDay,
                              m_radioEveryWeek,     m_buttonApplySchedule,  m_listLog,
                              m_buttonRestoreTools, m_buttonInstallService, m_buttonDonate,
                              m_buttonQuit};
    // Each call links one control to the one before it, so the loop starts at 1: the first call
    // puts the folder list after Add Source Folder, and 19 entries make 18 links. Hidden controls
    // may stay in the chain, since Tab passes over them; that covers the date and weekday pickers,
    // which share a place.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }
}

void CBackupDlg::ConnectHandlers() {
    connect(m_buttonBackupNow, &QPushButton::clicked, this, [this] { OnBackupNow(); });
    connect(m_buttonAddSource, &QPushButton::clicked, this, [this] { OnAddSourceFolder(); });
    connect(m_buttonSelectBackup, &QPushButton::clicked, this, [this] { OnSelectBackupFolder(); });
    connect(m_buttonRestoreTools, &QPushButton::clicked, this, [this] { OnRestoreTools(); });
    connect(m_buttonApplySchedule, &QPushButton::clicked, this, [this] { OnApplySchedule(); });
    // The radio buttons are watched through clicked, not toggled. Their handlers end in
    // ShowSchedule, which calls setChecked; that emits toggled but not clicked, so the handlers do
    // not set each other off.
    connect(m_radioEveryHour, &QRadioButton::clicked, this, [this] { OnEveryHourOrDay(); });
    connect(m_radioEveryDay, &QRadioButton::clicked, this, [this] { OnEveryHourOrDay(); });
    connect(m_radioEveryWeek, &QRadioButton::clicked, this, [this] { OnEveryWeek(); });
    connect(m_radioNoSchedule, &QRadioButton::clicked, this, [this] { OnNoSchedule(); });
    connect(m_buttonInstallService, &QPushButton::clicked, this, [this] { OnInstallService(); });
    connect(m_buttonQuit, &QPushButton::clicked, this, [this] { OnQuit(); });
    connect(m_buttonDonate, &QPushButton::clicked, this, [this] { OnDonate(); });

    // The widget-only context makes Delete act while the list itself has the focus, so pressing it
    // in another control removes no folder.
    auto* remove = new QShortcut(QKeySequence::Delete, m_listFolders, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] { OnKeydownSourceFolderList(); });

    // The window manager owns the window menu, so About is on the background's menu and on F1.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { OnAboutBox(); });
}

// Lines already queued by a worker are shown first, so a line from the window does not jump ahead
// of them. This changes the list directly and so belongs on the window's thread; workers append to
// the queue instead.
void CBackupDlg::AddLogLine(const QString& line) {
    DrainLog();
    m_logModel->AddLine(line);
}

void CBackupDlg::DrainLog() {
    // The queue is emptied in one go and the lines go to the model as one batch, so a tick that
    // finds many lines does not update the list once for each. An empty queue leaves the model
    // untouched.
    const std::vector<std::string> lines = m_logQueue->TakeAll();
    if (lines.empty()) return;
    std::vector<QString> texts;
    texts.reserve(lines.size());
    for (const std::string& line : lines) texts.push_back(TextOfName(line));
    m_logModel->AddLines(texts);
}

bool CBackupDlg::MayClose() {
    // The install's worker waits on this window for its boxes; the busy cursor says why nothing closes.
    if (m_installing) return false;
    // Both tests are needed. The lock is released slightly before the worker has ended, and in
    // that gap only m_workerRunning still shows that the thread is using this window.
    if (IsRunLockHeld() || m_workerRunning) {
        AddLogLine(QStringLiteral("Please wait till backup complete"));
        return false;
    }
    return true;
}

// Quit, Escape, Enter and the window manager's close all end up here or in closeEvent.
void CBackupDlg::done(int result) {
    if (!MayClose()) return;
    // The flag is set before the base class closes the window. If that leads to closeEvent, the
    // close is accepted there without asking MayClose again, so an approved close cannot be turned
    // down halfway.
    m_closing = true;
    CBitmapDlg::done(result);
}

void CBackupDlg::reject() {
    done(QDialog::Rejected);
}

void CBackupDlg::accept() {
    done(QDialog::Accepted);
}

void CBackupDlg::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // This path is for a close that did not come through done(), such as one from the window
    // manager. Ignoring the event keeps the window open.
    if (!MayClose()) {
        event->ignore();
        return;
    }
    event->accept();
    CBitmapDlg::closeEvent(event);
}

void CBackupDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With no default button, Enter on a push button presses it and anywhere else closes the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            // click() goes through the button's usual clicked signal and does nothing if the
            // button is disabled. With no focused widget the cast gives null, and Enter takes the
            // closing branch.
            button->click();
        } else {
            accept();
        }
        event->accept();
        return;
    }
    // Other keys keep their usual meaning; Escape, for one, makes a QDialog call reject(), which
    // leads to done() and its check.
    CBitmapDlg::keyPressEvent(event);
}

void CBackupDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("backgroundMenu"));
    QAction* about = menu.addAction(QStringLiteral("&About Quillarc..."));
    // A menu dismissed without a choice returns null, which does not match the action.
    if (menu.exec(event->globalPos()) == about) OnAboutBox();
}

void CBackupDlg::OnAboutBox() {
    CAboutDlg about(this);
    about.exec();
}

namespace {

inline constexpr const char* kDonateText =
    "We'll launch your browser to visit our website for Donation, thanks a lot";
inline constexpr const char* kDefaultDonationUrl = "https://quillarc.org/donate";

}  // namespace

void CBackupDlg::Start(CMainWindowContext context) {
    // The caller's log sink is replaced, so startup lines appear in this window's list. The
    // install callback is replaced only when a service factory has been set; otherwise the
    // caller's own stays in place. The null argument asks for a plain success or failure instead
    // of a message text.
    context.addLogLine = [this](const std::string& line) { AddLogLine(TextOfName(line)); };
    if (m_services) {
        context.installService = [this] { return InstallServiceAway(nullptr); };
    }
    // The context is stored before startup runs, because startup may call back into this window:
    // an install it asks for shows its boxes through m_context. The parameter is moved from here
    // and must not be used afterwards.
    m_context = std::move(context);
    const CMainWindowState state = StartMainWindow(*m_context);
    ShowState(state);
    ShowScheduleStatus();
}

void CBackupDlg::ShowScheduleStatus() {
    if (!m_context) return;
    // The hive is opened anew and the time comes from the context's clock, so each call shows the
    // current settings, and a fixed clock gives a repeatable text.
    const CRegistryHive hive(m_context->hiveRoot);
    m_labelScheduleStatus->setText(
        TextOfName(ScheduleStatusText(ReadScheduleStatus(hive, *m_context->clock))));
}

void CBackupDlg::ShowState(const CMainWindowState& state) {
    m_treeTypes->clear();
    for (const CTypeEntry& entry : state.typeEntries) {
        auto* item = new QTreeWidgetItem(m_treeTypes, QStringList{TextOfName(entry.text)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, entry.checked ? Qt::Checked : Qt::Unchecked);
    }
    m_editBackupFolder->setText(TextOfName(state.backupFolderText));
    // The weekday list is filled before ShowSchedule picks an entry by index; on an empty box that
    // choice would have no effect.
    m_comboWeekday->clear();
    for (const std::string& day : state.weekdayItems) m_comboWeekday->addItem(TextOfName(day));
    m_sourceRows = state.sourceFolders;
    ShowSourceFolders();
    ShowSchedule(state.schedule);
    m_listLog->setVisible(state.logListShown);
}

void CBackupDlg::ShowSourceFolders() {
    // The list is rebuilt whole from m_sourceRows, so row n on screen is element n of the vector.
    // Deletion depends on that match, so sorting the view alone would remove the wrong folders.
    // Rebuilding also drops the selection.
    m_listFolders->clear();
    for (const std::string& folder : m_sourceRows) {
        new QTreeWidgetItem(m_listFolders, QStringList{TextOfName(folder)});
    }
}

void CBackupDlg::ShowSchedule(const CScheduleControls& controls) {
    // This stays null for None, and then no button equals it and all four end up unticked. For
    // EveryDay just that button compares equal and is ticked.
    QRadioButton* ticked = nullptr;
    switch (controls.radio) {
        case ScheduleRadio::EveryHour:
            ticked = m_radioEveryHour;
            break;
        case ScheduleRadio::EveryDay:
            ticked = m_radioEveryDay;
            break;
        case ScheduleRadio::EveryWeek:
            ticked = m_radioEveryWeek;
            break;
        case ScheduleRadio::NoSchedule:
            ticked = m_radioNoSchedule;
            break;
        case ScheduleRadio::None:
            break;
    }
    // An exclusive group cannot untick its last button, so it lets go while the ticks are set.
    m_scheduleGroup->setExclusive(false);
    for (QAbstractButton* radio : m_scheduleGroup->buttons()) radio->setChecked(radio == ticked);
    m_scheduleGroup->setExclusive(true);

    // Qt ignores an invalid date or time here, so a date of 0/0/0 would leave the picker as it was
    // rather than clear it.
    m_startDate->setDate(QDate(controls.date.year, controls.date.month, controls.date.day));
    m_startTime->setTime(QTime(controls.time.hour, controls.time.minute, controls.time.second));
    m_comboWeekday->setCurrentIndex(controls.weekdayIndex);
    m_comboWeekday->setVisible(controls.weekdayShown);
    m_startDate->setVisible(controls.dateShown);
    m_startTime->setVisible(controls.timeShown);
}

CScheduleControls CBackupDlg::ScheduleShown() const {
    CScheduleControls controls;
    // With no button ticked the result is None, the same state ShowSchedule can set, so reading
    // the controls and showing them again keeps an unset schedule unset.
    if (m_radioEveryHour->isChecked()) {
        controls.radio = ScheduleRadio::EveryHour;
    } else if (m_radioEveryDay->isChecked()) {
        controls.radio = ScheduleRadio::EveryDay;
    } else if (m_radioEveryWeek->isChecked()) {
        controls.radio = ScheduleRadio::EveryWeek;
    } else if (m_radioNoSchedule->isChecked()) {
        controls.radio = ScheduleRadio::NoSchedule;
    } else {
        controls.radio = ScheduleRadio::None;
    }
    const QDate date = m_startDate->date();
    controls.date = CCalendarDate{date.year(), date.month(), date.day()};
    const QTime time = m_startTime->time();
    controls.time = CTimeOfDay{time.hour(), time.minute(), time.second()};
    controls.weekdayIndex = m_comboWeekday->currentIndex();
    // isHidden() tells whether the control itself was hidden. isVisible() would also be false
    // whenever the whole window is not on screen, and the schedule would then lose its visible
    // parts.
    controls.weekdayShown = !m_comboWeekday->isHidden();
    controls.dateShown = !m_startDate->isHidden();
    controls.timeShown = !m_startTime->isHidden();
    return controls;
}

std::vector<CTypeEntry> CBackupDlg::TypeTreeShown() const {
    std::vector<CTypeEntry> entries;
    // The tree is the only place where the window keeps the ticks, so they are read from it at the
    // moment they are needed. The entries come out in the order shown.
    for (int i = 0; i < m_treeTypes->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_treeTypes->topLevelItem(i);
        entries.push_back(CTypeEntry{NameOfText(item->text(0)), item->checkState(0) == Qt::Checked});
    }
    return entries;
}

void CBackupDlg::OnAddSourceFolder() {
    // The leading :: below picks the free function; the bare name would find this member. The free
    // function gets m_sourceRows itself to change, and the list is then redrawn from it.
    if (!m_context) return;
    ::OnAddSourceFolder(*m_context, m_sourceRows);
    ShowSourceFolders();
}

void CBackupDlg::OnKeydownSourceFolderList() {
    if (!m_context) return;
    // The row numbers are gathered before anything is removed, while they still match
    // m_sourceRows. Selecting the first and third folders gives 0 and 2, though Qt promises no
    // particular order. With nothing selected an empty list is passed on.
    std::vector<int> selected;
    for (const QTreeWidgetItem* item : m_listFolders->selectedItems()) {
        selected.push_back(m_listFolders->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)));
    }
    ::DeleteSourceFolders(*m_context, m_sourceRows, std::move(selected));
    ShowSourceFolders();
}

void CBackupDlg::OnSelectBackupFolder() {
    if (!m_context) return;
    // No value means there is nothing new to show, and the edit keeps its text.
    if (const std::optional<std::string> text = ::OnSelectBackupFolder(*m_context)) {
        m_editBackupFolder->setText(TextOfName(*text));
    }
}

void CBackupDlg::OnApplySchedule() {
    if (!m_context) return;
    const CApplyScheduleInput input{NameOfText(m_editBackupFolder->text()), TypeTreeShown()};
    ::OnApplySchedule(ScheduleShown(), input, m_context->appFolder, WindowHive(*m_context),
                      *m_context->prompts);
    // The status is refreshed at once; otherwise the old text could stay for up to a minute, until
    // the timer's next tick.
    ShowScheduleStatus();
}

void CBackupDlg::OnEveryHourOrDay() {
    // The clicked button is already ticked when this runs, so the state read here tells hour from
    // day and one handler serves both. Only controls are changed; nothing is stored until Apply
    // schedule.
    CScheduleControls controls = ScheduleShown();
    ::OnEveryHourOrDay(controls);
    ShowSchedule(controls);
}

void CBackupDlg::OnEveryWeek() {
    CScheduleControls controls = ScheduleShown();
    ::OnEveryWeek(controls);
    ShowSchedule(controls);
}

void CBackupDlg::OnNoSchedule() {
    CScheduleControls controls = ScheduleShown();
    ::OnNoSchedule(controls);
    ShowSchedule(controls);
}

std::string CBackupDlg::DonationUrl() const {
    // The context is used unchecked, so callers must make sure that Start has run, as OnDonate
    // does. The built-in address is the fallback passed for a missing key.
    CProfileFile profile(m_context->SupportIniPath());
    profile.SetSection("Support");
    return profile.ReadString("DonationUrl", kDefaultDonationUrl);
}

void CBackupDlg::OnDonate() {
    if (!m_context) return;
    m_context->prompts->ShowMessage(OkMessage(kDonateText));
    m_context->prompts->OpenWithDefaultProgram(DonationUrl());
}

void CBackupDlg::OnRestoreTools() {
    if (!m_context) return;
    // Modal over the main window; how it was closed does not matter and nothing here is refreshed.
    CRestoreWindowContext context = RestoreContextOf(*m_context);
    context.lockFilePath = DefaultLockFilePath();
    CRestoreDlg restore(std::move(context), this);
    restore.exec();
}

CRunWindowAccess CBackupDlg::RunAccess() {
    // These callbacks touch widgets and m_sourceRows, which belong to the window's thread, so a
    // worker has to reach them through m_calls. They read the controls live: a change made during
    // the run is seen by the calls that follow it.
    CRunWindowAccess access;
    access.backupFolderText = [this] { return NameOfText(m_editBackupFolder->text()); };
    access.sourceFolderCount = [this] { return static_cast<int>(m_sourceRows.size()); };
    // A row deleted while the run goes through the list reads as empty, and the run skips it.
    access.sourceFolderAt = [this](int row) {
        return row >= 0 && row < static_cast<int>(m_sourceRows.size())
                   ? m_sourceRows[static_cast<std::size_t>(row)]
                   : std::string();
    };
    access.typeEntryCount = [this] { return m_treeTypes->topLevelItemCount(); };
    access.typeEntryAt = [this](int index, std::string& text) {
        const QTreeWidgetItem* item = m_treeTypes->topLevelItem(index);
        // An index past the end, such as 5 in a tree of five entries, gives a null item. It is
        // reported as unticked with empty text, so the caller's string keeps nothing from the
        // entry before.
        if (item == nullptr) {
            text.clear();
            return false;
        }
        text = NameOfText(item->text(0));
        return item->checkState(0) == Qt::Checked;
    };
    access.enableInstallService = [this](bool enable) { m_buttonInstallService->setEnabled(enable); };
    access.showMessage = [this](const std::string& text) {
        if (m_context) m_context->prompts->ShowMessage(OkMessage(text));
    };
    access.drainLog = [this] { DrainLog(); };
    return access;
}

void CBackupDlg::OnBackupNow() {
    if (!m_context || m_installing) return;
    m_listLog->show();
    const std::string backupFolder = NameOfText(m_editBackupFolder->text());
    // The row count and the folder are taken once here for the checks; the run itself asks for
    // them again through RunAccess.
    const int rows = static_cast<int>(m_sourceRows.size());
    CBackupNowActions actions;
    actions.showMessage = [this](const std::string& text) {
        m_context->prompts->ShowMessage(OkMessage(text));
    };
    actions.addLogLine = [this](const std::string& line) { AddLogLine(TextOfName(line)); };
    actions.enableInstallService = [this](bool enable) { m_buttonInstallService->setEnabled(enable); };
    // The lock is free a moment before the last run's worker has ended; it still counts as under way.
    if (m_workerRunning && rows > 0 && !backupFolder.empty()) {
        // This answer is given only when a folder and at least one source are set. With either
        // missing, the click goes on to BackupNowCheck, which gets to judge those inputs itself.
        actions.addLogLine("Please wait till backup complete");
        return;
    }
    // Past this point the run lock belongs to the new run, which is why the catch below has to
    // release it if no thread can be started.
    if (!BackupNowCheck(rows, backupFolder, actions)) return;

    // Working on a copy keeps this run's paths and pointers out of m_runOptions, so the next run
    // starts from the same base.
    CBackupRunOptions options = m_runOptions;
    options.cataloguePath = m_context->CataloguePath();
    options.linkUnchanged = ReadLinkUnchanged(m_context->appFolder);
    auto spaceCheck = std::make_shared<CSpaceCheckOptions>(
        ReadSpaceCheckOptions(m_context->appFolder, options.cataloguePath));
    // The options hold bare pointers to the space check and, further down, to the progress counts.
    // The worker's lambda captures both shared pointers by value only to keep those objects alive;
    // dropping a capture that looks unused would leave the run with a dangling pointer.
    options.spaceCheck = spaceCheck.get();
    auto host = std::make_shared<CWindowBackupHost>(*m_calls, RunAccess(), m_logQueue, m_services);
    std::shared_ptr<CRunProgressCounts> progress = m_runProgress->Start();
    options.progress = progress.get();
    try {
        // Assigning to a std::thread that is still joinable ends the program, so the previous
        // worker must have been joined in OnRunEnded before this line is reached.
        m_worker = std::thread([this, host, options, spaceCheck, backupFolder, progress] {
            const CBackupRunSummary summary = BackupThreadProc(*host, options);
            // Pruning follows the backup on the same thread, because it needs the run's summary.
            // It gets the backup folder as it was at the click, even if the edit has changed
            // since.
            PruneAfterWindowRun(m_context->appFolder, options.cataloguePath, backupFolder, summary,
                                [&host](const std::string& line) { host->AddLogLine(line); });
            // This must be a hand-over that does not wait: OnRunEnded joins this very thread, and
            // a worker waiting for it would never end. It also has to be the worker's last step.
            m_calls->Post([this] { OnRunEnded(); });
        });
    } catch (const std::system_error&) {
        // The std::thread constructor throws when the system cannot start a thread. No worker will
        // post OnRunEnded then, so the progress view, the lock and the install button are put back
        // here.
        m_runProgress->Stop();
        ReleaseRunLock();
        m_buttonInstallService->setEnabled(true);
        AddLogLine(QStringLiteral("Unable to start the backup run"));
        return;
    }
    // Setting this after the start leaves no gap: OnRunEnded runs on the window's thread, so even
    // a very short run cannot clear the flag before this handler has returned.
    m_workerRunning = true;
    m_logTimer->start();
}

void CBackupDlg::OnRunEnded() {
    // The worker posted this call as its last act, so the join waits only for the thread to
    // finish.
    if (m_worker.joinable()) m_worker.join();
    m_workerRunning = false;
    m_logTimer->stop();
    m_runProgress->Stop();
    // Lines added since the timer's last tick are still in the queue, and this final call brings
    // them into the list.
    DrainLog();
}

bool CBackupDlg::InstallServiceAway(std::string* messageText) {
    if (!m_services) return false;
    // The flag goes up before the install leaves this thread. The window can still get events
    // meanwhile, and the flag is what makes a close, a second install or a Backup Now click return
    // early.
    m_installing = true;
    m_buttonInstallService->setEnabled(false);
    m_buttonBackupNow->setEnabled(false);
    m_logTimer->start();
    std::shared_ptr<CLogQueue> log = m_logQueue;
    const bool installed = RunAwayFromWindow(*m_calls, [this, log, messageText] {
        std::unique_ptr<CServiceController> services =
            m_services([log](const std::string& line) { log->Append(line); },
                       [this](const std::string& text) {
                           // The box has to be shown on the window's thread. The text is captured
                           // by reference, so Call must not return before the box is done with it.
                           // Draining first puts the lines logged so far in the list before the
                           // box appears.
                           m_calls->Call([this, &text] {
                               DrainLog();
                               if (m_context) m_context->prompts->ShowMessage(OkMessage(text));
                           });
                       });
        if (!services) return false;
        // With a text wanted, the result is true whenever a controller was made, because the text
        // itself tells how the install went. Without one, the result is that of the install.
        if (messageText != nullptr) {
            *messageText = services->OnInstallService();
            return true;
        }
        return services->InstallService();
    });
    // A backup run may still need the timer, so it is stopped only when no worker is running.
    if (!m_workerRunning) m_logTimer->stop();
    DrainLog();
    m_buttonBackupNow->setEnabled(true);
    // The install button stays disabled while a run holds the lock or its worker has not been
    // joined.
    m_buttonInstallService->setEnabled(!IsRunLockHeld() && !m_workerRunning);
    m_installing = false;
    return installed;
}

void CBackupDlg::OnInstallService() {
    if (!m_context || m_installing) return;
    std::string text;
    // The fixed text is for the case where no controller could be made; an install that was tried
    // brings its own text, whether or not it worked.
    if (!InstallServiceAway(&text)) text = "Failed to install service";
    m_context->prompts->ShowMessage(OkMessage(text));
}

void CBackupDlg::OnQuit() {
    // Quit takes the same way out as Escape, so it too is refused while a backup or an install is
    // under way.
    reject();
}
