/*
 * Asks for a password in a masked field and keeps the entered text in password_ once the dialog is
 * accepted. The OK button and Enter in the field both lead to accept.
 */
#include "password_dlg.h"

#include "dialog_style.h"
#include "viewer/controls/bmp_button.h"

#include <QLabel>
#include <QLineEdit>

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Enter Password"));
    setFixedSize(DialogUnits(0, 0, 247, 66).size());
    PaintBlack(this);

    // No member is kept for the label: the dialog is its parent and deletes it.
    auto* label = new QLabel(QStringLiteral("Enter Password: "), this);
    label->setGeometry(DialogUnits(25, 9, 56, 8));

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("1019"));
    edit_->setGeometry(DialogUnits(85, 7, 145, 14));
    edit_->setEchoMode(QLineEdit::Password);
    PaintEntryWhite(edit_);

    ok_ = new CBmpButton(this);
    ok_->setGeometry(DialogUnits(69, 42, 50, 14));
    ok_->setDefault(true);
    cancel_ = new CBmpButton(this);
    cancel_->setGeometry(DialogUnits(123, 42, 50, 14));
    ok_->SetCaption(QStringLiteral("OK"), 12);
    cancel_->SetCaption(QStringLiteral("Cancel"), 12);
    // The buttons take no focus from the keyboard: Enter in the edit is OK, Esc is Cancel.
    ok_->setFocusPolicy(Qt::NoFocus);
    cancel_->setFocusPolicy(Qt::NoFocus);
    connect(ok_, &QPushButton::clicked, this, &CPasswordDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CPasswordDlg::reject);
    connect(edit_, &QLineEdit::returnPressed, this, &CPasswordDlg::accept);
}

CPasswordDlg::~CPasswordDlg() = default;

// Puts the cursor in the field each time the dialog is shown, so typing can start at once.
void CPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edit_->setFocus(Qt::OtherFocusReason);
}

void CPasswordDlg::accept() {
    // The text must be taken before the clear, which empties the field so that a dialog shown
    // again starts blank; an empty entry is accepted as an empty password.
    password_ = edit_->text();
    edit_->clear();
    QDialog::accept();
}
