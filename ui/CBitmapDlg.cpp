/*
 * Fills the dialog with repeated copies of one picture, or leaves the painting to the base class.
 */
#include "ui/CBitmapDlg.h"

#include <QPaintEvent>
#include <QPainter>

CBitmapDlg::CBitmapDlg(const QString& picturePath, QWidget* parent)
    : CUnitsDlg(parent), m_picture(picturePath) {}

CBitmapDlg::~CBitmapDlg() = default;

void CBitmapDlg::paintEvent(QPaintEvent* event) {
    // A null picture measures zero by zero, so the loops below would never advance.
    if (m_picture.isNull()) {
        CUnitsDlg::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const int w = width();
    const int h = height();
    for (int y = 0; y < h; y += m_picture.height()) {
        for (int x = 0; x < w; x += m_picture.width()) {
            painter.drawPixmap(x, y, m_picture);
        }
    }
}
