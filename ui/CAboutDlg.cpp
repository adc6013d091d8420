/*
 * Builds a small fixed-size box whose places are given in dialog units and turned into pixels
 * through the dialog's font. The constructor does all the work; after that the box only waits for
 * OK, which accepts it, or for the title bar's close button.
 */
#include "ui/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/Resources.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Quillarc"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    // The units are measured from the font just set; measuring before setFont would size the box
    // and its controls for a different font.
    const DialogBaseUnits base = BaseUnitsOf(font());
    setFixedSize(DialogUnitsToPixels(QRect(0, 0, 235, 55), base).size());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // The picture is scaled to fit 32 by 32 pixels, whatever the label's size in dialog units.
    icon->setPixmap(QPixmap(QString::fromLatin1(kIconPath))
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAccessibleName(QStringLiteral("Quillarc icon"));
    icon->setGeometry(DialogUnitsToPixels(QRect(11, 17, 21, 20), base));

    auto* name = new QLabel(QStringLiteral("Quillarc Backup Version 0.1"), this);
    name->setObjectName(QStringLiteral("aboutNameLabel"));
    name->setAccessibleName(name->text());
    name->setGeometry(DialogUnitsToPixels(QRect(40, 10, 119, 8), base));

    auto* copyright = new QLabel(QStringLiteral("Copyright (C) 2026"), this);
    copyright->setObjectName(QStringLiteral("aboutCopyrightLabel"));
    copyright->setAccessibleName(copyright->text());
    copyright->setGeometry(DialogUnitsToPixels(QRect(40, 25, 119, 8), base));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOkButton"));
    ok->setAccessibleName(ok->text());
    // As the default button, OK also answers Enter.
    ok->setDefault(true);
    ok->setGeometry(DialogUnitsToPixels(QRect(178, 7, 50, 14), base));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
