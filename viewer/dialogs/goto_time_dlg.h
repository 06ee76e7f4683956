#pragma once
// "Go To Time": a date and a time of day (local) to which the main dialog moves every tile.
// The time picker shows hours without a leading zero, minutes and seconds with two ("H:mm:ss").
#include <QDate>
#include <QDialog>
#include <QTime>

#include <optional>

#include "engine/util/timestamp.h"

class CBmpButton;
class QDateEdit;
class QTimeEdit;

class GotoTimeDlg : public QDialog {
    Q_OBJECT
public:
    // Both pickers start at `initialDate` / `initialTime` (local); an invalid value leaves the
    // picker at its own default, and the value stays invalid until OK reads the pickers.
    GotoTimeDlg(QDate initialDate, QTime initialTime, QWidget* parent = nullptr);
    ~GotoTimeDlg() override;

    // The values read by OK; invalid ones when the dialog was cancelled with an invalid start.
    QDate GetDate() const { return date_; }
    QTime GetTime() const { return time_; }

    QDateEdit* DatePicker() const { return datePicker_; }
    QTimeEdit* TimePicker() const { return timePicker_; }
    CBmpButton* OkButton() const { return ok_; }
    CBmpButton* CancelButton() const { return cancel_; }

    void accept() override;

private:
    QDate date_;
    QTime time_;
    QDateEdit* datePicker_;
    QTimeEdit* timePicker_;
    CBmpButton* ok_;
    CBmpButton* cancel_;
};

// The main dialog's Go To: shows the dialog with `current` as local time in whole seconds and
// returns the chosen local date and time with the milliseconds of `current`. Nothing on Cancel,
// and nothing when the chosen date or time is invalid: an invalid choice counts as Cancel.
std::optional<CTimestamp> AskGoToTime(CTimestamp current, QWidget* parent);
// The step after OK, apart for tests: nothing when either value is invalid.
std::optional<CTimestamp> GoToTarget(QDate date, QTime time, int ms);
