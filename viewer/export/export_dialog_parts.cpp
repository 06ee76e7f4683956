/*
 * Builds the export dialogs' controls in one common look and wires up their folder field.
 * Positions come in dialog units and are converted by DialogUnits. Each control is created as a
 * child of the given parent, which deletes it, so the returned pointers are for use only and must
 * not be deleted by the caller.
 */
#include "viewer/export/export_dialog_parts.h"

#include "viewer/export/export_prompts.h"

#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/controls/group_box.h"
#include "viewer/dialogs/dialog_style.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

CBmpButton* MakeExportButton(QWidget* parent, const QString& caption, int x, int y, int w, int h) {
    auto* button = new CBmpButton(parent);
    button->setGeometry(DialogUnits(x, y, w, h));
    button->LoadBitmaps(148, 147, 0, 0);
    button->SetCaption(caption, 12);
    return button;
}

CCheckBox* MakeExportCheckBox(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                              bool radio) {
    auto* box = new CCheckBox(parent);
    box->setGeometry(DialogUnits(x, y, w, h));
    box->SetRadio(radio);
    // QColor takes alpha last, so this is grey 180 with an opacity of 200.
    box->SetFont(QStringLiteral("Arial"), 8, Qt::white, QColor(180, 180, 180, 200));
    box->SetText(caption);
    return box;
}

CGroupBox* MakeExportGroupBox(QWidget* parent, const QString& caption, int x, int y, int w, int h) {
    auto* group = new CGroupBox(parent);
    group->setGeometry(DialogUnits(x, y, w, h));
    group->SetFont(QStringLiteral("Arial"), 8, Qt::white);
    group->SetText(caption);
    // The controls inside the frame are its siblings, not its children; lowering it keeps it from
    // covering them or taking their clicks.
    group->lower();
    return group;
}

QLabel* MakeExportLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    // The dialog font the layouts were measured in (8 points, Arial's metrics); a label is
    // never narrower or lower than its text in it, so no text is cut.
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    // The font must be set before sizeHint() is asked, since the hint is measured in it.
    label->setFont(font);
    // Each dimension takes the larger value: 60 by 14 pixels with a hint of 82 by 13 becomes 82 by
    // 14. A later setText does not measure again, so a label whose text changes needs enough width
    // from the start.
    QRect where = DialogUnits(x, y, w, h);
    where.setSize(where.size().expandedTo(label->sizeHint()));
    label->setGeometry(where);
    PaintBlack(label);
    return label;
}

QComboBox* MakeExportCombo(QWidget* parent, const QString& name, int x, int y, int w, int h) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setGeometry(DialogUnits(x, y, w, h));
    // The current text is thus one of the added entries, which the exact comparisons of the
    // quality texts rely on.
    combo->setEditable(false);
    PaintEntryWhite(combo);
    return combo;
}

void ConnectFolderField(QWidget* dialog, QLineEdit* edit, QAbstractButton* browse) {
    // The dialog is the context object, so the connection ends with it; edit is held as a plain
    // pointer and must live as long.
    QObject::connect(browse, &QAbstractButton::clicked, dialog, [dialog, edit] {
        const std::optional<QString> chosen = BrowseExportFolder(
            dialog, QStringLiteral("Please select the folder to export to: "), edit->text());
        if (!chosen)
            return;
        // Enabling comes first because setText runs the handler below at once when the text
        // changes, and that handler must have the last word.
        edit->setEnabled(true);
        edit->setText(*chosen);
    });
    // Also runs for texts set by code. Once emptied, the field cannot be typed in again until a
    // folder is chosen.
    QObject::connect(edit, &QLineEdit::textChanged, dialog, [edit](const QString& text) {
        if (text.isEmpty())
            edit->setEnabled(false);
    });
}
