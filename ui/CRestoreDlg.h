#pragma once

#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/CUnitsDlg.h"
#include "ui/logic/RestoreWindow.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class CResultModel;
class CWindowCalls;

// The restore window: restores every file of the ticked types from one backup run, or queries the
// catalogue and restores, deletes or opens the rows picked in the result list. Each window is set
// up afresh from the catalogue and Support.ini when it is made.
class CRestoreDlg : public CUnitsDlg {
public:
    explicit CRestoreDlg(CRestoreWindowContext context, QWidget* parent = nullptr);
    ~CRestoreDlg() override;

    // The window's own size, in dialog units.
    static QRect ClientUnits() { return QRect(0, 0, 435, 375); }

    CResultModel* ResultModel() const { return m_model; }
    QTableView* ResultList() const { return m_listResult; }

    void OnQuery();
    void OnQueryByDate();
    void OnRestoreByDate();
    void OnRestoreSelected();
    void OnDeleteSelected();
    void OnDblclkList();
    // The background's and the result list's menu: every version of the row under the mouse (or the
    // current one), a check of the chosen backup set or of all, and a rebuild of the catalogue.
    void OnShowAllVersions(int row);
    void OnVerify(bool chosenSetOnly);
    void OnRebuildCatalogue();
    // Both restores into a folder the user picks, beside the current files instead of over them.
    void OnRestoreRunToFolder();
    void OnRestoreSelectedToFolder();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();
    QComboBox* AddDropDown(const char* name, const QString& accessibleName, const QRect& units);
    QDateEdit* AddDatePicker(const char* name, const QString& accessibleName, const QRect& units);

    void OnInitDialog();
    void FillCombos(const CRestoreWindowState& state);
    void FillTypeTree(const CRestoreWindowState& state);

    std::vector<CTypeEntry> TypeTreeShown() const;
    CQueryControls QueryControlsShown() const;
    // The selected result rows, from the top of the list down, with their cells.
    std::vector<CResultRow> SelectedResultRows() const;

    // Runs `work` away from the window's thread behind a progress dialog with `label`; `work` reports
    // through the setter it is given (done of total) and stops soon after the flag is set by Cancel.
    void RunWithProgress(const QString& label,
                         const std::function<void(const std::function<void(std::uint64_t, std::uint64_t)>&,
                                                  const std::atomic<int>*)>& work);

    CRestoreWindowContext m_context;
    CWindowCalls* m_calls = nullptr;

    QTableView* m_listResult = nullptr;
    CResultModel* m_model = nullptr;
    QComboBox* m_comboFileType = nullptr;
    QTreeWidget* m_treeFileType = nullptr;
    QComboBox* m_comboBackupDate = nullptr;
    QDateEdit* m_timeStart = nullptr;
    QDateEdit* m_timeEnd = nullptr;
    QCheckBox* m_checkQueryByDate = nullptr;
    QCheckBox* m_checkEveryMachine = nullptr;  // only for a catalogue of several machines
    QLineEdit* m_editFileName = nullptr;
    QPushButton* m_buttonRestoreByDate = nullptr;
    QPushButton* m_buttonQuery = nullptr;
    QPushButton* m_buttonRestoreSelected = nullptr;
    QPushButton* m_buttonDeleteSelected = nullptr;
};
