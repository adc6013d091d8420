/*
 * Runs the restore window: by a backup date and ticked file types, or by querying the catalogue
 * and working on rows picked from the results. The constructor builds the controls, joins them to
 * the handlers and fills them from StartRestoreWindow. Handlers turn what the controls show into
 * plain values, hand these to functions outside the class, and put the outcome in the list or a
 * prompt. Verify, rebuild and restore to a folder go through RunWithProgress, which shows a
 * cancellable progress dialog; verify and rebuild read their results only after it returns.
 */
#include "ui/CRestoreDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <utility>

#include "engine/manifest/Rebuild.h"
#include "engine/manifest/Recovery.h"
#include "engine/manifest/SetListing.h"
#include "engine/manifest/Verify.h"
#include "engine/run/RunLock.h"
#include "service/LockFile.h"
#include "ui/CResultModel.h"
#include "ui/NameText.h"
#include "ui/RestoreSetMenu.h"
#include "ui/RunAwayFromWindow.h"
#include "ui/WindowCalls.h"
#include "ui/logic/RestoreToFolderFlow.h"

namespace {

// The result list's column widths in pixels, in column order.
constexpr int kColumnWidths[kResultColumns] = {40, 70, 280, 280, 140};
// The host column gets its width on its own, because the array above has one entry for each of the
// kResultColumns columns and no more.
constexpr int kHostColumnWidth = 100;

// A table that tells of every double-click in it, on a row or beside the rows.
class CResultView final : public QTableView {
public:
    using QTableView::QTableView;
    std::function<void()> onDoubleClick;

protected:
    // The table's own doubleClicked signal comes only for a valid index, so the event itself is
    // caught here. The base class goes first, so its handling of the click is done when the
    // callback runs.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTableView::mouseDoubleClickEvent(event);
        if (onDoubleClick) onDoubleClick();
    }
};

// An impossible day such as 30 February gives an invalid QDate, which a QDateEdit ignores: the
// picker then keeps the date it had.
QDate DateOf(const CCalendarDate& day) {
    return QDate(day.year, day.month, day.day);
}

CCalendarDate DayOf(const QDate& date) {
    return CCalendarDate{date.year(), date.month(), date.day()};
}

}  // namespace

// The order of the calls matters: the tab order and the handlers use the control pointers that
// CreateControls sets, and OnInitDialog fills those same controls. The context is moved into the
// member first, because CreateControls already reads the catalogue path from it.
CRestoreDlg::CRestoreDlg(CRestoreWindowContext context, QWidget* parent)
    : CUnitsDlg(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("restoreDialog"));
    setWindowTitle(QStringLiteral("Restore"));
    // A title bar with a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    SetClientUnits(ClientUnits());

    m_calls = new CWindowCalls(this);
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    OnInitDialog();
}

CRestoreDlg::~CRestoreDlg() = default;

// The box is sized twice: Place gives it the full height from the units, 180 for the backup dates,
// and the resize then cuts it down to the size hint. The resize has to come second, or Place would
// undo it.
QComboBox* CRestoreDlg::AddDropDown(const char* name, const QString& accessibleName, const QRect& units) {
    auto* combo = new QComboBox(this);
    Place(combo, name, accessibleName, units);
    // The place's height includes the opened list; the closed box keeps its own height.
    combo->resize(combo->width(), combo->sizeHint().height());
    return combo;
}

QDateEdit* CRestoreDlg::AddDatePicker(const char* name, const QString& accessibleName, const QRect& units) {
    auto* picker = new QDateEdit(this);
    Place(picker, name, accessibleName, units);
    picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    picker->setCalendarPopup(true);
    return picker;
}

void CRestoreDlg::CreateControls() {
    // The frames come first, so every control is drawn over them.
    auto* way1 = new QGroupBox(QStringLiteral("Restore by selected file type and backup date"), this);
    Place(way1, "restoreByDateGroup", way1->title(), QRect(15, 34, 158, 153));
    auto* way2 = new QGroupBox(QStringLiteral("Query, then restore selected files from results"), this);
    Place(way2, "queryGroup", way2->title(), QRect(177, 34, 251, 153));

    m_comboBackupDate =
        AddDropDown("backupDateCombo", QStringLiteral("Backup date"), QRect(21, 145, 98, 180));
    m_buttonRestoreByDate = AddButton("restoreByDateButton", QStringLiteral("Restore files at that day"),
                                      QRect(21, 168, 125, 14));

    m_treeFileType = new QTreeWidget(this);
    Place(m_treeFileType, "typeTree", QStringLiteral("File types"), QRect(22, 49, 135, 65));
    m_treeFileType->setHeaderHidden(true);
    m_treeFileType->setColumnCount(1);
    m_treeFileType->setRootIsDecorated(false);
    // Entries that do not fit scroll into view, so no ticked type is restored out of sight.
    m_treeFileType->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_treeFileType->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // A label that is handed a control's pointer must be made after that control, as the combo box
    // was above.
    AddLabel("chooseBackupDateLabel", QStringLiteral("Choose Backup Date"), QRect(23, 129, 69, 8),
             m_comboBackupDate);

    auto* view = new CResultView(this);
    // The callback captures this dialog. The view is the dialog's child and is deleted with it, so
    // the pointer stays good for as long as the view can call it.
    view->onDoubleClick = [this] { OnDblclkList(); };
    m_listResult = view;
    Place(m_listResult, "resultList", QStringLiteral("Results"), QRect(15, 188, 404, 152));
    m_model = new CResultModel(this);
    // The model goes in before the column widths are set, because a header has no sections to size
    // until its view has a model.
    m_listResult->setModel(m_model);
    m_listResult->setShowGrid(true);
    m_listResult->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listResult->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listResult->setWordWrap(false);
    m_listResult->setCornerButtonEnabled(false);
    m_listResult->verticalHeader()->hide();
    // One fixed height for every row: the list never measures its rows, however many there are.
    m_listResult->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With a font 16 pixels high each row is 20 pixels high.
    m_listResult->verticalHeader()->setDefaultSectionSize(m_listResult->fontMetrics().height() + 4);
    QHeaderView* header = m_listResult->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    for (std::size_t column = 0; column < kResultColumns; ++column)
        m_listResult->setColumnWidth(static_cast<int>(column), kColumnWidths[column]);
    m_listResult->setColumnWidth(static_cast<int>(kColumnHost), kHostColumnWidth);
    // The selection stays as visible when the focus is elsewhere.
    QPalette palette = m_listResult->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    // palette() returned a copy, so the two changed colours take effect only when it is set back
    // on the list.
    m_listResult->setPalette(palette);

    m_comboFileType = AddDropDown("fileTypeCombo", QStringLiteral("File Type"), QRect(282, 69, 48, 118));
    m_buttonQuery = AddButton("queryButton", QStringLiteral("Query"), QRect(193, 146, 50, 14));
    m_editFileName = new QLineEdit(this);
    Place(m_editFileName, "fileNameEdit", QStringLiteral("File name contains"), QRect(281, 46, 134, 14));
    AddLabel("fileNameLabel", QStringLiteral("File name contains"), QRect(194, 50, 60, 8), m_editFileName);
    AddLabel("fileTypeLabel", QStringLiteral("File Type"), QRect(194, 71, 51, 8), m_comboFileType);
    m_checkQueryByDate = new QCheckBox(QStringLiteral("Query by Date"), this);
    Place(m_checkQueryByDate, "queryByDateCheck", m_checkQueryByDate->text(), QRect(193, 88, 61, 10));
    // The check box exists only when the catalogue holds several machines. Code that uses it
    // elsewhere tests the pointer for null first, and the host column is switched on under the
    // same condition.
    if (HoldsManyMachines(m_context.cataloguePath)) {
        // An administrator's role reads every machine's rows; a workstation's still gets its own.
        m_checkEveryMachine = new QCheckBox(QString::fromLatin1(kEveryMachineText), this);
        Place(m_checkEveryMachine, "everyMachineCheck", m_checkEveryMachine->text(),
              QRect(250, 148, 110, 10));
        m_model->ShowHost(true);
    }
    m_buttonRestoreSelected = AddButton(
        "restoreSelectedButton", QStringLiteral("Restore selected file in list"), QRect(193, 168, 126, 14));
    m_buttonDeleteSelected =
        AddButton("deleteSelectedButton", QStringLiteral("Delete Selected Record"), QRect(303, 346, 111, 14));

    m_timeStart = AddDatePicker("startDatePicker", QStringLiteral("Start date"), QRect(246, 101, 100, 15));
    AddLabel("startDateLabel", QStringLiteral("Start date"), QRect(192, 103, 42, 12), m_timeStart);
    m_timeEnd = AddDatePicker("endDatePicker", QStringLiteral("End date"), QRect(246, 122, 100, 15));
    AddLabel("endDateLabel", QStringLiteral("End date"), QRect(192, 125, 30, 8), m_timeEnd);
    AddLabel("way1Label", QStringLiteral("Way 1:"), QRect(15, 14, 142, 9));
    AddLabel("way2Label", QStringLiteral("Way 2:"), QRect(179, 16, 166, 8));
}

void CRestoreDlg::SetTabOrder() {
    QWidget* const order[] = {m_comboBackupDate,      m_buttonRestoreByDate, m_treeFileType,
                              m_listResult,           m_comboFileType,       m_buttonQuery,
                              m_editFileName,         m_checkQueryByDate,    m_buttonRestoreSelected,
                              m_buttonDeleteSelected, m_timeStart,           m_timeEnd};
    // Each step links a control to the one before it, so the twelve entries make eleven links and
    // the loop starts at 1.
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    // Linking after the chain is built slips the extra box in between: Tab goes from the
    // query-by-date box to this one and then on to the restore button.
    if (m_checkEveryMachine != nullptr) QWidget::setTabOrder(m_checkQueryByDate, m_checkEveryMachine);
}

void CRestoreDlg::ConnectHandlers() {
    // The callback reads the start-up state again and refills both combo boxes. It leaves the type
    // tree, the date pickers and the result list alone, so ticks and results survive. The boxes
    // are cleared first because FillCombos only appends.
    AttachBackupSetMenu(m_comboBackupDate, m_context, [this] {
        m_comboBackupDate->clear();
        m_comboFileType->clear();
        FillCombos(StartRestoreWindow(m_context));
    });
    connect(m_buttonRestoreByDate, &QPushButton::clicked, this, [this] { OnRestoreByDate(); });
    connect(m_buttonQuery, &QPushButton::clicked, this, [this] { OnQuery(); });
    connect(m_buttonRestoreSelected, &QPushButton::clicked, this, [this] { OnRestoreSelected(); });
    connect(m_buttonDeleteSelected, &QPushButton::clicked, this, [this] { OnDeleteSelected(); });
    connect(m_checkQueryByDate, &QCheckBox::clicked, this, [this] { OnQueryByDate(); });
}

void CRestoreDlg::OnInitDialog() {
    // One state feeds all the controls, so the lists, the ticks and the dates come from the same
    // reading of the context.
    const CRestoreWindowState state = StartRestoreWindow(m_context);
    FillCombos(state);
    FillTypeTree(state);
    m_timeStart->setDate(DateOf(state.startDay));
    m_timeEnd->setDate(DateOf(state.endDay));
    m_timeStart->setVisible(state.pickersShown);
    m_timeEnd->setVisible(state.pickersShown);
    // setChecked does not emit clicked, so OnQueryByDate does not run from here. That is why the
    // pickers are shown or hidden by hand just above.
    m_checkQueryByDate->setChecked(state.queryByDate);
    // The focus starts on the first control, the backup-date list.
    m_comboBackupDate->setFocus();
}

// Adds to whatever the boxes already hold, so a caller that refills them must clear them first. Qt
// makes the first item added to an empty box current by itself; the state's own indexes are
// therefore set after the last item is in. An index of -1 leaves a box with no choice.
void CRestoreDlg::FillCombos(const CRestoreWindowState& state) {
    for (const std::string& stamp : state.backupDates) m_comboBackupDate->addItem(TextOfName(stamp));
    for (const std::string& type : state.fileTypes) m_comboFileType->addItem(TextOfName(type));
    m_comboBackupDate->setCurrentIndex(state.backupDateIndex);
    m_comboFileType->setCurrentIndex(state.fileTypeIndex);
}

// Appends without clearing, which is enough because only OnInitDialog calls it, once per window.
void CRestoreDlg::FillTypeTree(const CRestoreWindowState& state) {
    for (const CTypeEntry& entry : state.typeTree) {
        auto* item = new QTreeWidgetItem(m_treeFileType, QStringList{TextOfName(entry.text)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, entry.checked ? Qt::Checked : Qt::Unchecked);
    }
}

// The reverse of FillTypeTree, in the same order. Unticked types are returned too, with checked
// false, so the receiver has to look at the flag.
std::vector<CTypeEntry> CRestoreDlg::TypeTreeShown() const {
    std::vector<CTypeEntry> entries;
    for (int i = 0; i < m_treeFileType->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_treeFileType->topLevelItem(i);
        entries.push_back(CTypeEntry{NameOfText(item->text(0)), item->checkState(0) == Qt::Checked});
    }
    return entries;
}

// Takes a snapshot of the query controls as plain values. The two days are filled in even while
// the pickers are hidden, so byDate is what tells whether they are meant to count. Without the
// every-machine box, everyMachine is false.
CQueryControls CRestoreDlg::QueryControlsShown() const {
    CQueryControls controls;
    controls.byDate = m_checkQueryByDate->isChecked();
    controls.startDay = DayOf(m_timeStart->date());
    controls.endDay = DayOf(m_timeEnd->date());
    controls.fileType = NameOfText(m_comboFileType->currentText());
    controls.namePart = NameOfText(m_editFileName->text());
    controls.everyMachine = m_checkEveryMachine != nullptr && m_checkEveryMachine->isChecked();
    return controls;
}

// Expands the selection into row numbers and lets SelectedRows pick those rows from the model. The
// numbers follow the order of the ranges, not of the list: ranges 4 to 6 and 1 to 1 give 4, 5, 6,
// 1. With nothing selected the vector is empty.
std::vector<CResultRow> CRestoreDlg::SelectedResultRows() const {
    // The selection's ranges, not one index per cell: selecting a million rows stays one range.
    std::vector<int> selected;
    for (const QItemSelectionRange& range : m_listResult->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) selected.push_back(row);
    }
    return SelectedRows(m_model->Rows(), std::move(selected));
}

// Hiding a picker keeps its date, so ticking the box again brings back the days chosen before.
void CRestoreDlg::OnQueryByDate() {
    const bool shown = m_checkQueryByDate->isChecked();
    m_timeStart->setVisible(shown);
    m_timeEnd->setVisible(shown);
}

void CRestoreDlg::OnQuery() {
    CResultRows rows;
    const bool ok = FillResultRows(QueryFilterOf(QueryControlsShown()), m_context.cataloguePath, rows);
    // The new rows replace the list even when the query failed, and they do so before the message
    // is shown, so the user sees what was read while the prompt is open.
    m_model->SetRows(std::move(rows));
    // The rows read before a failure stay in the list.
    if (!ok) m_context.prompts->ShowMessage(OkMessage(kExceptionText));
}

void CRestoreDlg::OnRestoreByDate() {
    // Uses only the chosen date and the ticked types; the result list and its selection play no
    // part.
    RestoreByDate(NameOfText(m_comboBackupDate->currentText()), TypeTreeShown(), m_context.cataloguePath,
                  *m_context.prompts);
}

void CRestoreDlg::OnRestoreSelected() {
    RestoreSelected(SelectedResultRows(), m_context.cataloguePath, *m_context.prompts);
}

void CRestoreDlg::OnDeleteSelected() {
    // DeleteSelected reports which rows went, and just those leave the list. Rows it does not
    // report stay on screen, and no new query is needed.
    const std::vector<int> removed =
        DeleteSelected(SelectedResultRows(), m_context.cataloguePath, *m_context.prompts);
    m_model->RemoveRows(removed);
}

void CRestoreDlg::OnDblclkList() {
    // Works on the selection and not on the place that was clicked, so several selected rows are
    // passed on together.
    OpenSelected(SelectedResultRows(), *m_context.prompts);
}

// Handles Return and the keypad's Enter itself and marks the event accepted, so the base class
// does not act on the same key again. All other keys go on to the base class.
void CRestoreDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With no default button, Enter on a push button presses it and anywhere else closes the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            accept();
        event->accept();
        return;
    }
    CUnitsDlg::keyPressEvent(event);
}

void CRestoreDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A row under the mouse, else the list's current row.
    int row = -1;
    const QPoint inList = m_listResult->viewport()->mapFromGlobal(event->globalPos());
    // Below the last row indexAt gives an invalid index, whose row is -1, so such a click falls
    // back to the current row as well. With no current row either, the value stays -1 and the
    // versions entry is disabled.
    if (m_listResult->viewport()->rect().contains(inList)) row = m_listResult->indexAt(inList).row();
    if (row < 0) row = m_listResult->currentIndex().row();

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("restoreMenu"));
    QAction* versions = menu.addAction(QString::fromLatin1(kShowVersionsText));
    versions->setEnabled(row >= 0 && row < m_model->rowCount());
    menu.addSeparator();
    QAction* verifySet = menu.addAction(QString::fromLatin1(kVerifySetText));
    verifySet->setEnabled(m_comboBackupDate->currentIndex() >= 0);
    QAction* verifyAll = menu.addAction(QString::fromLatin1(kVerifyAllText));
    menu.addSeparator();
    QAction* rebuild = menu.addAction(QString::fromLatin1(kRebuildText));
    menu.addSeparator();
    QAction* runToFolder = menu.addAction(QString::fromLatin1(kRestoreRunToFolderText));
    QAction* selectedToFolder = menu.addAction(QString::fromLatin1(kRestoreSelectedToFolderText));
    // exec returns null when the menu is dismissed. None of the actions is null, so no branch is
    // taken then.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == versions) {
        OnShowAllVersions(row);
    } else if (chosen == verifySet) {
        OnVerify(true);
    } else if (chosen == verifyAll) {
        OnVerify(false);
    } else if (chosen == rebuild) {
        OnRebuildCatalogue();
    } else if (chosen == runToFolder) {
        OnRestoreRunToFolder();
    } else if (chosen == selectedToFolder) {
        OnRestoreSelectedToFolder();
    }
    event->accept();
}

// Replaces the whole result list with the versions of one row's file. The path is copied out of
// the model before SetRows discards the rows it came from. A catalogue that does not open and a
// listing that fails end in the same message, and both leave the list as it was.
void CRestoreDlg::OnShowAllVersions(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_model->Rows().size()) return;
    const std::string sourcePath = m_model->Rows().Cell(static_cast<std::size_t>(row), 2);
    std::vector<CQueryRow> versions;
    bool ok = false;
    if (std::unique_ptr<CCatalogue> catalogue = CCatalogue::Open(m_context.cataloguePath)) {
        ok = ListVersions(*catalogue, sourcePath, versions);
    }
    if (!ok) {
        m_context.prompts->ShowMessage(OkMessage(kExceptionText));
        return;
    }
    m_model->SetRows(VersionRows(versions));
    m_listResult->clearSelection();
}

// Runs the work through RunAwayFromWindow and gives it two things: a function for reporting
// progress and a flag that turns to 1 on cancel. The work is handed references to locals of this
// method, so it must not keep them once it has returned.
void CRestoreDlg::RunWithProgress(
    const QString& label, const std::function<void(const std::function<void(std::uint64_t, std::uint64_t)>&,
                                                   const std::atomic<int>*)>& work) {
    constexpr int kSteps = 1000;
    QProgressDialog progress(label, QStringLiteral("Cancel"), 0, kSteps, this);
    progress.setObjectName(QStringLiteral("restoreProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    // Shown only for work that lasts more than a second: a quick one would flash a dialog.
    progress.setMinimumDuration(1000);
    // By default the dialog hides and resets itself on reaching its maximum. Step 1000 may be
    // reported while the work still has something to finish, so both are turned off.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    std::atomic<int> abort{0};
    // Cancel only raises the flag; the work ends when it looks at the flag and returns. Closing
    // the progress dialog emits the same signal.
    connect(&progress, &QProgressDialog::canceled, this, [&abort] { abort.store(1); });
    std::atomic<int> shown{0};
    auto report = [this, &progress, &shown](std::uint64_t done, std::uint64_t total) {
        // Scales the count to 0 to 1000: 250 of 2000 gives 125. With two million files, counts
        // 2000 to 3999 all give step 1 and lead to one hand-off. A total of zero counts as
        // finished, which also avoids dividing by zero.
        const int step = total == 0 ? kSteps : static_cast<int>(done * kSteps / total);
        // One hand-off per step, not per file: a million copies make a thousand.
        if (shown.exchange(step) == step) return;
        // Widgets may be touched only on the window's thread, so the new value is posted there and
        // not set directly.
        m_calls->Post([&progress, step] { progress.setValue(step); });
    };
    // The dialog, the flag and the report function live in this frame and are captured by
    // reference, so this call must last until the work has ended. The work has no result of its
    // own; the returned true is not used.
    RunAwayFromWindow(*m_calls, [&] {
        work(report, &abort);
        return true;
    });
}

void CRestoreDlg::OnRestoreRunToFolder() {
    std::vector<CRestoreToItem> items;
    if (!RunItemsForFolder(NameOfText(m_comboBackupDate->currentText()), TypeTreeShown(), m_context, items))
        return;
    // The progress dialog is passed as a callback, so RestoreItemsToFolder decides when it opens
    // and can ask its questions outside it.
    RestoreItemsToFolder(std::move(items), m_context, [this](const auto& work) {
        RunWithProgress(QStringLiteral("Restoring files..."), work);
    });
}

void CRestoreDlg::OnRestoreSelectedToFolder() {
    std::vector<CRestoreToItem> items;
    // The rows are copied out of the model here, so the restore does not depend on the list or its
    // selection afterwards. A false result ends the command with nothing restored.
    if (!SelectedItemsForFolder(SelectedResultRows(), m_context, items)) return;
    RestoreItemsToFolder(std::move(items), m_context, [this](const auto& work) {
        RunWithProgress(QStringLiteral("Restoring files..."), work);
    });
}

void CRestoreDlg::OnVerify(bool chosenSetOnly) {
    const std::string backupFolder = StoredBackupFolder(m_context);
    if (backupFolder.empty()) {
        m_context.prompts->ShowMessage(OkMessage(kNoBackupFolderText, PromptIcon::Warning));
        return;
    }
    // An empty stamp stands for all sets; otherwise the date shown in the combo box names the one
    // to check.
    const std::string stamp = chosenSetOnly ? NameOfText(m_comboBackupDate->currentText()) : std::string();
    CVerifyReport report;
    std::vector<std::string> lines;
    const std::string catalogue = m_context.cataloguePath;
    RunWithProgress(QStringLiteral("Checking backup copies..."),
                    [&](const auto& progress, const auto* abort) {
                        // The catalogue is opened, used and closed inside the work, so the
                        // connection stays on one thread. If it does not open, VerifySets still
                        // runs and is given a null catalogue.
                        std::unique_ptr<CCatalogue> opened = CCatalogue::Open(catalogue);
                        report = VerifySets(
                            backupFolder, stamp, opened.get(),
                            [&lines](const std::string& line) { lines.push_back(line); }, progress, abort);
                    });
    // Shown after a cancel too, with whatever the report holds by then.
    m_context.prompts->ShowMessage(OkMessage(ReportText("Verify finished: " + DescribeVerify(report), lines),
                                             report.AllSound() ? PromptIcon::None : PromptIcon::Warning));
}

void CRestoreDlg::OnRebuildCatalogue() {
    // An early check that spares the user from choosing a folder while a run is under way. It does
    // not replace the lock below: a run can begin while the folder dialog is open.
    if (IsRunLockHeld()) {
        m_context.prompts->ShowMessage(OkMessage(kRunUnderWayText));
        return;
    }
    const std::optional<std::string> folder = m_context.prompts->BrowseForFolder(kRebuildBrowseTitle);
    if (!folder) return;
    // Every run, the window's of another instance, the service's and a headless one, holds the lock
    // while it records into the catalogue; the rebuild waits for none, and without the lock it does
    // not start.
    auto lock = std::make_unique<CLockFile>(m_context.lockFilePath);
    // Only Acquired goes on to the rebuild. The other two results tell the user why and return,
    // before the catalogue has been opened.
    switch (lock->Acquire()) {
        case ELockStatus::Acquired:
            break;
        case ELockStatus::HeldElsewhere:
            m_context.prompts->ShowMessage(OkMessage(kServiceBusyText, PromptIcon::Warning));
            return;
        case ELockStatus::Unusable: {
            // Looked up for the message alone. If the context has no lock path, the line names the
            // located path and its problem, or "no path" when the location itself is fine;
            // otherwise it gives the context's path and the lock's own reason.
            const CLockFileLocation where = LocateLockFile();
            const std::string line =
                m_context.lockFilePath.empty()
                    ? UnusableLockLine(where.path, where.ok() ? "no path" : where.problem)
                    : UnusableLockLine(m_context.lockFilePath, lock->UnusableReason());
            m_context.prompts->ShowMessage(
                OkMessage("The catalogue was not rebuilt: " + line, PromptIcon::Warning));
            return;
        }
    }
    CRecoveryReport report;
    bool opened = false;
    std::string error;
    const std::string catalogue = m_context.cataloguePath;
    const std::string backupFolder = *folder;
    std::vector<std::string> lines;
    RunWithProgress(QStringLiteral("Rebuilding the catalogue..."),
                    [&](const auto& progress, const auto* abort) {
                        std::unique_ptr<CCatalogue> target = CCatalogue::Open(catalogue, &error);
                        // Leaving here keeps opened false, which is how the code below tells a
                        // catalogue that did not open from a rebuild that found nothing.
                        if (!target) return;
                        opened = true;
                        report = RebuildCatalogue(
                            backupFolder, *target,
                            [&lines](const std::string& line) { lines.push_back(line); }, progress, abort);
                    });
    // The lock is dropped as soon as the work is over, before any message box, so it is not held
    // while the user reads. It is a unique_ptr so that it can end before the method does.
    lock.reset();
    if (!opened) {
        m_context.prompts->ShowMessage(OkMessage("Database error: " + error, PromptIcon::Warning));
        return;
    }
    m_context.prompts->ShowMessage(OkMessage(RebuildReportText(report, lines)));
    // New runs and types may be in the catalogue now.
    const CRestoreWindowState state = StartRestoreWindow(m_context);
    m_comboBackupDate->clear();
    m_comboFileType->clear();
    FillCombos(state);
}
