/*
 * Builds dialogs from rectangles given in dialog units. SetClientUnits has to run before any
 * control is placed: the base units are zero until then, and Place would shrink each rectangle to
 * nothing.
 */
#include "ui/CUnitsDlg.h"

#include <QLabel>
#include <QPushButton>

CUnitsDlg::CUnitsDlg(QWidget* parent) : QDialog(parent) {}

CUnitsDlg::~CUnitsDlg() = default;

void CUnitsDlg::SetClientUnits(const QRect& units) {
    setFont(DialogFont());
    // Measured after setFont, so the units fit the font that the child controls inherit.
    m_base = BaseUnitsOf(font());
    setFixedSize(DialogUnitsToPixels(units, m_base).size());
}

void CUnitsDlg::Place(QWidget* widget, const char* name, const QString& accessibleName, const QRect& units) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessibleName);
    widget->setGeometry(DialogUnitsToPixels(units, m_base));
}

QLabel* CUnitsDlg::AddLabel(const char* name, const QString& caption, const QRect& units, QWidget* labelled) {
    auto* label = new QLabel(caption, this);
    Place(label, name, caption, units);
    if (labelled != nullptr) label->setBuddy(labelled);
    return label;
}

QPushButton* CUnitsDlg::AddButton(const char* name, const QString& caption, const QRect& units) {
    auto* button = new QPushButton(caption, this);
    // Inside a QDialog a push button is auto-default unless this is turned off.
    button->setAutoDefault(false);
    button->setDefault(false);
    Place(button, name, caption, units);
    return button;
}
