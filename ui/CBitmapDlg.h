#pragma once

#include <QPixmap>
#include <QString>

#include "ui/CUnitsDlg.h"

// A dialog whose whole client area shows a picture, tiled from the top-left corner at its own size.
// Labels, radio buttons and read-only edits on it draw no background of their own, so the picture
// shows behind their text. A picture that cannot be loaded leaves the plain window background.
class CBitmapDlg : public CUnitsDlg {
public:
    explicit CBitmapDlg(const QString& picturePath, QWidget* parent = nullptr);
    ~CBitmapDlg() override;

    bool HasPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};
