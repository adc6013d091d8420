#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include "ui/DialogUnits.h"

class QLabel;
class QPushButton;

// A dialog laid out in dialog units of the program's dialog font, at a fixed size. Its controls are
// named for tests and screen readers as they are placed. No push button is a default one, so Enter
// presses only the button that has the focus.
class CUnitsDlg : public QDialog {
public:
    explicit CUnitsDlg(QWidget* parent = nullptr);
    ~CUnitsDlg() override;

    // Base units the dialog's controls were placed with.
    const DialogBaseUnits& BaseUnits() const { return m_base; }

protected:
    // Takes the dialog font and fixes the window's size; first thing in a constructor.
    void SetClientUnits(const QRect& units);
    void Place(QWidget* widget, const char* name, const QString& accessibleName, const QRect& units);
    // A label named by its caption; one beside a control names that control to screen readers too.
    QLabel* AddLabel(const char* name, const QString& caption, const QRect& units,
                     QWidget* labelled = nullptr);
    QPushButton* AddButton(const char* name, const QString& caption, const QRect& units);

private:
    DialogBaseUnits m_base;
};
