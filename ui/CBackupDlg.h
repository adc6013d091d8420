#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/BackupRun.h"
#include "ui/CBitmapDlg.h"
#include "ui/DialogUnits.h"
#include "ui/LogQueue.h"
#include "ui/WindowBackupHost.h"
#include "ui/logic/MainWindowStartup.h"

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QTimer;
class CRunProgressView;
class QTreeView;
class QTreeWidget;
class CLogModel;
class CWindowCalls;

// The main window: source folders, file types, backup folder, Backup Now, the schedule and the log.
// Closing it ends the program, except while a backup run is under way.
class CBackupDlg : public CBitmapDlg {
public:
    explicit CBackupDlg(const QString& picturePath = QString(), QWidget* parent = nullptr);
    ~CBackupDlg() override;

    // Where the window's runs and installs reach the companion service; set before Start. Without it
    // a run leaves the service alone and the window installs through the context's installService.
    void SetServiceControl(ServiceControllerFactory services) { m_services = std::move(services); }
    // How the window's runs go; the catalogue is always the context's.
    void SetRunOptions(const CBackupRunOptions& options) { m_runOptions = options; }

    // Runs the start-up over `context` and shows what it found; the context's log lines go to the
    // window's log list. Until then the handlers that need the settings do nothing.
    void Start(CMainWindowContext context);

    // Inserts a line at the top of the log list, after the lines a run has queued so far.
    void AddLogLine(const QString& line);

    // True from Backup Now until the run's worker has ended.
    bool RunUnderWay() const { return m_workerRunning; }
    // True while Install Service (or the first-run install) is at work.
    bool Installing() const { return m_installing; }

    // The window's own size, in dialog units.
    static QRect ClientUnits() { return QRect(0, 0, 478, 376); }

    void done(int result) override;
    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();
    QRadioButton* AddRadio(const char* name, const QString& caption, const QRect& units);

    void ShowState(const CMainWindowState& state);
    void ShowSourceFolders();
    void ShowSchedule(const CScheduleControls& controls);
    void ShowScheduleStatus();
    CScheduleControls ScheduleShown() const;
    std::vector<CTypeEntry> TypeTreeShown() const;
    std::string DonationUrl() const;

    // True when the window may close now; otherwise the log says why it stays.
    bool MayClose();

    CRunWindowAccess RunAccess();
    void DrainLog();
    void OnRunEnded();
    // The service install, away from the window's thread; the controller's own result.
    bool InstallServiceAway(std::string* messageText);

    void OnAboutBox();
    void OnAddSourceFolder();
    void OnSelectBackupFolder();
    void OnBackupNow();
    void OnRestoreTools();
    void OnApplySchedule();
    void OnEveryHourOrDay();
    void OnEveryWeek();
    void OnNoSchedule();
    void OnInstallService();
    void OnKeydownSourceFolderList();
    void OnQuit();
    void OnDonate();

    std::optional<CMainWindowContext> m_context;
    std::vector<std::string> m_sourceRows;  // the source-folder list's rows as bytes, top first

    bool m_closing = false;

    ServiceControllerFactory m_services;
    CBackupRunOptions m_runOptions;
    std::shared_ptr<CLogQueue> m_logQueue = std::make_shared<CLogQueue>();
    CWindowCalls* m_calls = nullptr;  // the run's and the install's calls into this window
    QTimer* m_logTimer = nullptr;     // drains the run's log lines a few times a second
    std::thread m_worker;
    bool m_workerRunning = false;
    bool m_installing = false;

    QTreeWidget* m_listFolders = nullptr;
    QComboBox* m_comboWeekday = nullptr;
    QTreeView* m_listLog = nullptr;
    CRunProgressView* m_runProgress = nullptr;  // the bar and line under the log list during a run
    CLogModel* m_logModel = nullptr;
    QTreeWidget* m_treeTypes = nullptr;
    QLabel* m_labelScheduleStatus = nullptr;
    QDateEdit* m_startDate = nullptr;
    QTimeEdit* m_startTime = nullptr;
    QLineEdit* m_editBackupFolder = nullptr;

    QPushButton* m_buttonAddSource = nullptr;
    QPushButton* m_buttonSelectBackup = nullptr;
    QPushButton* m_buttonBackupNow = nullptr;
    QPushButton* m_buttonApplySchedule = nullptr;
    QPushButton* m_buttonRestoreTools = nullptr;
    QPushButton* m_buttonInstallService = nullptr;
    QPushButton* m_buttonDonate = nullptr;
    QPushButton* m_buttonQuit = nullptr;
    QRadioButton* m_radioNoSchedule = nullptr;
    QRadioButton* m_radioEveryHour = nullptr;
    QRadioButton* m_radioEveryDay = nullptr;
    QRadioButton* m_radioEveryWeek = nullptr;
    QButtonGroup* m_scheduleGroup = nullptr;
};
