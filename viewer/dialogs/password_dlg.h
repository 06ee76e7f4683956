#pragma once
// "Enter Password": asks for the password of a protected export. Opens with the keyboard focus
// in the edit, which shows password characters. The typed text is read after OK with
// GetPassword; it is never logged or shown.
#include <QDialog>
#include <QString>

class CBmpButton;
class QLineEdit;

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPasswordDlg(QWidget* parent = nullptr);
    ~CPasswordDlg() override;

    QString GetPassword() const { return password_; }
    QLineEdit* Edit() const { return edit_; }
    CBmpButton* OkButton() const { return ok_; }
    CBmpButton* CancelButton() const { return cancel_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString password_;
    QLineEdit* edit_;
    CBmpButton* ok_;
    CBmpButton* cancel_;
};
