/*
 * Adds a context menu to the date list and carries out the choice for the stamp shown there.
 * Keeping a set acts at once; deleting goes through a question and, where a lock file is
 * configured, needs its lock first. The caller is told only when a set was really deleted.
 */
#include "ui/RestoreSetMenu.h"

#include <QComboBox>
#include <QMenu>
#include <memory>

#include "service/LockFile.h"
#include "ui/NameText.h"
#include "ui/logic/BackupSetActions.h"

void AttachBackupSetMenu(QComboBox* dates, const CRestoreWindowContext& context,
                         std::function<void()> onSetsChanged) {
    dates->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda holds copies of the context and the callback, so neither has to outlive this
    // function. Naming the combo box as receiver ends the connection with it.
    QObject::connect(dates, &QWidget::customContextMenuRequested, dates, [=](const QPoint& at) {
        if (dates->currentIndex() < 0) return;
        // Read before the menu opens, because its event loop may let the list change while the
        // user chooses.
        const std::string stamp = NameOfText(dates->currentText());
        QMenu menu(dates);
        menu.setObjectName(QStringLiteral("backupSetMenu"));
        menu.setAccessibleName(QStringLiteral("Backup set"));
        QAction* remove = menu.addAction(QString::fromLatin1(kDeleteSetText));
        remove->setObjectName(QStringLiteral("deleteBackupSet"));
        QAction* keep = menu.addAction(QString::fromLatin1(kKeepSetText));
        keep->setObjectName(QStringLiteral("keepBackupSet"));
        QAction* chosen = menu.exec(dates->mapToGlobal(at));
        // A dismissed menu returns null, which matches neither action.
        if (chosen == keep) {
            KeepSetForEver(context, stamp);
        } else if (chosen == remove) {
            // Runs, rebuilds and prunes elsewhere hold the lock while they work; the delete waits for none.
            std::unique_ptr<CLockFile> lock;
            // The lock is declared outside the callback so that it is still held after the
            // callback returns. Empty text means the lock was taken or none is configured; other
            // text says why the delete cannot go ahead.
            const bool deleted = AskAndDeleteSet(context, stamp, [&]() -> std::string {
                if (context.lockFilePath.empty()) return {};
                lock = std::make_unique<CLockFile>(context.lockFilePath);
                switch (lock->Acquire()) {
                    case ELockStatus::Acquired:
                        return {};
                    case ELockStatus::HeldElsewhere:
                        return kServiceBusyText;
                    case ELockStatus::Unusable:
                        break;
                }
                return "The backup set was not deleted: " +
                       UnusableLockLine(context.lockFilePath, lock->UnusableReason());
            });
            // Dropped before the callback below, so that the refresh does not run under this lock.
            lock.reset();
            if (deleted && onSetsChanged) onSetsChanged();
        }
    });
}
