#pragma once
// Pieces the four export dialogs share: their buttons, check boxes and group boxes made in the
// dialogs' look, and the label and combo-box helpers.
#include <QColor>
#include <QString>

class CBmpButton;
class CCheckBox;
class CGroupBox;
class QComboBox;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;

// A CBmpButton with the dialogs' images (148 normal, 147 selected) and a 12-point caption, at a
// rectangle in dialog units.
CBmpButton* MakeExportButton(QWidget* parent, const QString& caption, int x, int y, int w, int h);
// A check box or radio button in "Arial" 8 points, white, disabled in ARGB (200, 180, 180, 180).
CCheckBox* MakeExportCheckBox(QWidget* parent, const QString& caption, int x, int y, int w, int h, bool radio = false);
// A group box in "Arial" 8 points white.
CGroupBox* MakeExportGroupBox(QWidget* parent, const QString& caption, int x, int y, int w, int h);
// A white-on-black label.
QLabel* MakeExportLabel(QWidget* parent, const QString& text, int x, int y, int w, int h);
// A drop-down list, white with black text.
QComboBox* MakeExportCombo(QWidget* parent, const QString& name, int x, int y, int w, int h);
// The folder field of both export dialogs: "..." opens the folder browser; a chosen folder
// enables the field and fills it; a field emptied is disabled again.
void ConnectFolderField(QWidget* dialog, QLineEdit* edit, QAbstractButton* browse);
