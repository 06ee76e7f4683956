/*
 * Asks for a local date and time and turns the answer into a timestamp. AskGoToTime splits the
 * current timestamp into local fields, runs GotoTimeDlg on them and passes what its accept stored
 * to GoToTarget. The pickers work in whole seconds, so the milliseconds travel around the dialog
 * and are added back at the end.
 */
#include "goto_time_dlg.h"

#include "dialog_style.h"
#include "viewer/controls/bmp_button.h"

#include <QDateEdit>
#include <QLocale>
#include <QTimeEdit>

GotoTimeDlg::GotoTimeDlg(QDate initialDate, QTime initialTime, QWidget* parent)
    : QDialog(parent), date_(initialDate), time_(initialTime) {
    setWindowTitle(QStringLiteral("Go To Time"));
    setFixedSize(DialogUnits(0, 0, 234, 83).size());
    PaintBlack(this);

    datePicker_ = new QDateEdit(this);
    datePicker_->setObjectName(QStringLiteral("1069"));
    datePicker_->setGeometry(DialogUnits(7, 28, 100, 15));
    // Short date with four-digit years, a drop-down calendar.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // Widens a two-digit year, "dd/MM/yy" to "dd/MM/yyyy"; the check is needed because replacing
    // inside an existing "yyyy" would double it to eight letters.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    datePicker_->setDisplayFormat(format);
    datePicker_->setCalendarPopup(true);
    datePicker_->setAlignment(Qt::AlignRight);
    PaintEntryWhite(datePicker_);

    timePicker_ = new QTimeEdit(this);
    timePicker_->setObjectName(QStringLiteral("1070"));
    timePicker_->setGeometry(DialogUnits(127, 27, 100, 15));
    timePicker_->setDisplayFormat(QStringLiteral("H:mm:ss"));
    timePicker_->setAlignment(Qt::AlignRight);
    PaintEntryWhite(timePicker_);

    // date_ and time_ are tested separately, so one valid value is still shown when the other is
    // not.
    if (date_.isValid())
        datePicker_->setDate(date_);
    if (time_.isValid())
        timePicker_->setTime(time_);

    ok_ = new CBmpButton(this);
    ok_->setGeometry(DialogUnits(123, 62, 50, 14));
    ok_->setDefault(true);
    cancel_ = new CBmpButton(this);
    cancel_->setGeometry(DialogUnits(177, 62, 50, 14));
    ok_->SetCaption(QStringLiteral("OK"), 12);
    cancel_->SetCaption(QStringLiteral("Cancel"), 12);
    connect(ok_, &QPushButton::clicked, this, &GotoTimeDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &GotoTimeDlg::reject);
    datePicker_->setFocus();
}

GotoTimeDlg::~GotoTimeDlg() = default;

// Reads the pickers before the base call ends exec, so the getters already hold the choice when
// AskGoToTime resumes. Cancel bypasses this and leaves the initial values.
void GotoTimeDlg::accept() {
    date_ = datePicker_->date();
    time_ = timePicker_->time();
    QDialog::accept();
}

std::optional<CTimestamp> GoToTarget(QDate date, QTime time, int ms) {
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    CTimestamp target;
    target.SetLocal(static_cast<int16_t>(date.year()), static_cast<int16_t>(date.month()),
                    static_cast<int16_t>(date.day()), static_cast<int16_t>(time.hour()),
                    static_cast<int16_t>(time.minute()), static_cast<int16_t>(time.second()),
                    static_cast<int16_t>(ms));
    return target;
}

std::optional<CTimestamp> AskGoToTime(CTimestamp current, QWidget* parent) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    QDate date;
    QTime time;
    // If the conversion to local fields fails, both values stay null and the pickers open at their
    // own defaults.
    if (current.GetLocalFields(year, month, day, hour, minute, second, ms)) {
        date = QDate(year, month, day);
        time = QTime(hour, minute, second);
    }
    // For a current time of 12:00:05.250 this keeps 250, so pressing OK without a change returns
    // to 12:00:05.250 and not to the full second.
    const int keptMs = static_cast<int>(current.GetMs() % 1000);
    GotoTimeDlg dialog(date, time, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return GoToTarget(dialog.GetDate(), dialog.GetTime(), keptMs);
}
