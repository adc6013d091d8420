#include "ui/CBackupApp.h"

#include <QApplication>
#include <QIcon>

#include "ui/CBackupDlg.h"
#include "ui/Resources.h"

int CBackupApp::InitInstance() {
    // The application's name stays the executable's file name, which message boxes show as caption.
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    CBackupDlg dialog;
    dialog.exec();
    return 0;
}
