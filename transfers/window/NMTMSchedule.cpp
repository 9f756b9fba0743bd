// The daily transfer window: rows other than deletes wait for it (state 12) while the schedule is
// on; the start check starts them when the window opens, the end check follows it until it
// closes and then arms the next day's start. Times of day come from the engine's wall clock and
// the checks wait on its monotonic clock, so tests drive both.
#include "engine/core/EngineClock.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"
#include "transfers/window/NClockRange.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Seconds in a day, added wherever a difference between two times of day comes out negative, which
// moves it on to the next day.
constexpr double kDay = 86400;
// How soon ScheduleStart and ScheduleStop look again when they run and find the window not yet
// open, or still open.
constexpr int kPollSeconds = 5;

UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

// Hour and minute of a stored time, in seconds since midnight (local time).
double TimeOfDay(const QString& key) {
    const QDateTime date = Defaults().Date(key).toLocalTime();
    // A time that was never stored counts as midnight. With both keys unset the window is 00:00 to
    // 00:00, of length 0, and holds only the second at midnight.
    if (!date.isValid()) return 0;
    return date.time().hour() * 3600.0 + date.time().minute() * 60.0;
}

QDateTime NowLocal() {
    // The engine's clock is used in place of QDateTime's own current time, so a clock set by a
    // test moves the schedule too.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(EngineClock::WallTime() * 1000.0)));
}

// Seconds since midnight of now, with seconds.
double NowOfDay() {
    const QTime time = NowLocal().time();
    // Milliseconds are dropped, so this can lag by almost a second. The checks therefore wait one
    // second more than the difference they work out, to land past the boundary and not just before
    // it.
    return time.hour() * 3600.0 + time.minute() * 60.0 + time.second();
}

QColor WindowColour(bool inside) {
    return inside ? QColor(40, 180, 70) : QColor(220, 50, 50);
}

QString LengthText(double length) {
    QString text;
    // Whole minutes only, rounded down: 59 s gives "0m", 1800 s gives "30m" and 5400 s gives "1h
    // 30m". The text then fills the placeholder of a translated sentence.
    if (length < 60)
        text = QStringLiteral("0m");
    else if (length < 3600)
        text = QStringLiteral("%1m").arg(static_cast<int>(length / 60));
    else
        text = QStringLiteral("%1h %2m")
                   .arg(static_cast<int>(length / 3600))
                   .arg(static_cast<int>(std::fmod(length, 3600) / 60));
    return NMTMRow::Format(Localization::Text(QStringLiteral(MLOC("schedTime"))), {text});
}

} // namespace

// ===== The rule ============================================================================================

bool NMTM::InsideRange(double from, double to, double now, double* seconds, double* lengthOut) {
    // A window that ends earlier in the day than it starts runs past midnight. For 22:00 to 06:00,
    // 21600 - 79200 is -57600, and a day more gives 28800 s, 8 hours.
    double length = to - from;
    if (length < 0) length += kDay;
    const double f = from;
    // The end goes back into one day and then after the start again if needed: 79200 + 28800 =
    // 108000 wraps to 21600, which is below 79200, so it becomes 108000 again.
    double e = std::fmod(from + length, kDay);
    // The window runs past midnight.
    if (e < f) e += kDay;
    // A time before the start is read as the next day's, on the same scale as the end. At 02:00,
    // 7200 becomes 93600, inside 79200 to 108000 with 14400 s left. For a 09:00 to 17:00 window,
    // 08:00 becomes 115200, which is past the end and so outside.
    double n = now;
    if (n < f) n += kDay;
    // Both ends belong to the window, so it still counts as open in the very second it closes.
    const bool inside = f <= n && n <= e;
    if (seconds) {
        if (inside) {
            *seconds = e - n;
        } else {
            // Outside, `seconds` is the wait for the next opening, taken from the unshifted time:
            // at 12:00 a 22:00 start is 36000 s away.
            double until = from - now;
            if (until < 0) until += kDay;
            *seconds = until;
        }
    }
    if (lengthOut) *lengthOut = length;
    return inside;
}

// True also while the schedule is off, when nothing has to wait. Callers that need the window
// alone use InsideRange.
bool NMTM::InsideSchedRange(double* seconds) const {
    double length = 0;
    const bool inside = InsideRange(TimeOfDay(QStringLiteral("schedFrom")),
                                    TimeOfDay(QStringLiteral("schedTo")), NowOfDay(), seconds, &length);
    // An open sheet is brought up to date by the same call; the time edits call this method for
    // that effect and ignore its result.
    if (iSchedWnd_) {
        if (auto* dial = iSchedWnd_->findChild<NClockRange*>()) {
            dial->setIStart(Defaults().Date(QStringLiteral("schedFrom")).toLocalTime());
            dial->setILength(length);
            dial->setIColor(WindowColour(inside));
        }
        // The label is found by the object name that OpenSchedWindow gives it, so the two names
        // must stay the same.
        if (auto* label = iSchedWnd_->findChild<QLabel*>(QStringLiteral("iSchedLen")))
            label->setText(LengthText(length));
    }
    return inside || !ScheduleActive();
}

// True only when the schedule is on and at least one row of iNodes_ is in the scheduled state.
bool NMTM::WaitForSchedTransfer() const {
    if (!ScheduleActive()) return false;
    for (const RowPtr& row : iNodes_)
        if (row->State() == NMTMRow::kScheduled) return true;
    return false;
}

// ===== The checks ==========================================================================================

void NMTM::ArmSchedule() {
    // One timer serves both deadlines and is set for the earlier of them. A negative deadline
    // means that check is not armed; with neither armed the timer stops.
    const double now = EngineClock::Monotonic();
    double next = -1;
    for (double deadline : {iSchedStartDeadline, iSchedStopDeadline})
        if (deadline >= 0 && (next < 0 || deadline < next)) next = deadline;
    if (next < 0) {
        iSchedPoll.stop();
        return;
    }
    // Real time waits at most a second between looks at the engine's clock.
    const double wait = std::clamp(next - now, 0.0, 1.0);
    // A deadline 0.4 s away gives 400 ms, one an hour away 1000 ms, and one already passed 0.
    // Waking before the deadline does no harm: PollSchedule finds nothing due and arms the timer
    // again.
    iSchedPoll.start(static_cast<int>(wait * 1000));
}

void NMTM::PollSchedule() {
    const double now = EngineClock::Monotonic();
    if (iSchedStartDeadline >= 0 && now >= iSchedStartDeadline) {
        // Cleared before the call, because ScheduleStart may arm this same deadline again;
        // clearing it afterwards would lose the next look.
        iSchedStartDeadline = -1;
        ScheduleStart();
    }
    // If ScheduleStart has just run, it has put this deadline more than a second ahead of the
    // clock, so it is not due against the `now` read at the top.
    if (iSchedStopDeadline >= 0 && now >= iSchedStopDeadline) {
        iSchedStopDeadline = -1;
        ScheduleStop();
    }
    ArmSchedule();
}

void NMTM::ArmStartIn(double seconds) {
    // Replaces any start deadline already set. A negative wait counts as zero, so the check falls
    // due at the next poll.
    iSchedStartDeadline = EngineClock::Monotonic() + std::max(0.0, seconds);
    ArmSchedule();
}

void NMTM::ArmStopIn(double seconds) {
    iSchedStopDeadline = EngineClock::Monotonic() + std::max(0.0, seconds);
    ArmSchedule();
}

void NMTM::UpdateSched() {
    InsideSchedRange(nullptr);
    SchedButtonLook();
    // Deadlines worked out from the former times are dropped first, so that they cannot fire after
    // the settings have changed.
    iSchedStartDeadline = -1;
    iSchedStopDeadline = -1;
    ArmSchedule();
    if (!ScheduleActive()) {
        // With the schedule off no check is armed, and the queue is asked to go on at once.
        StartNextTask(nullptr);
        return;
    }
    const double s = TimeOfDay(QStringLiteral("schedFrom")) - NowOfDay();
    if (s >= 0) {
        // At 20:00:00 with a 22:00 start, `s` is 7200 and the check is armed for 7201 s from now.
        ArmStartIn(s + 1);
        return;
    }
    // The schedule is known to be on here, so the answer means the window itself.
    if (InsideSchedRange(nullptr))
        ArmStartIn(0);
    else
        // The start has passed today and the window is closed: tomorrow's start.
        ArmStartIn(s + kDay + 1);
}

void NMTM::ScheduleStart() {
    // Queued, so the rows start from the event loop after this method has set its deadlines and
    // not in the middle of it.
    QMetaObject::invokeMethod(
        this, [this] { StartNextTask(nullptr); }, Qt::QueuedConnection);
    iSchedStartDeadline = -1;
    iSchedStopDeadline = -1;
    // At 22:00:01 with an end at 06:00, 21600 - 79201 is -57601, and a day more gives 28799. The
    // end check then runs 28800 s later, at 06:00:01.
    double d = TimeOfDay(QStringLiteral("schedTo")) - NowOfDay();
    if (d <= 0) d += kDay;
    ArmStopIn(d + 1);
    double unused = 0;
    // InsideRange is asked and not InsideSchedRange, which would also say yes with the schedule
    // off.
    const bool open = InsideRange(TimeOfDay(QStringLiteral("schedFrom")),
                                  TimeOfDay(QStringLiteral("schedTo")), NowOfDay(), &unused);
    // Until the window opens, look again every few seconds.
    if (!open) ArmStartIn(kPollSeconds);
    SchedButtonLook();
    Q_EMIT QueueChanged();
}

void NMTM::ScheduleStop() {
    double unused = 0;
    const bool open = InsideRange(TimeOfDay(QStringLiteral("schedFrom")),
                                  TimeOfDay(QStringLiteral("schedTo")), NowOfDay(), &unused);
    if (open) {
        // Still open, for instance because the end was moved later meanwhile: the end check comes
        // back until the window has closed.
        ArmStopIn(kPollSeconds);
    } else if (ScheduleActive()) {
        // The window has closed: rows queued from now on wait for tomorrow's window.
        double until = TimeOfDay(QStringLiteral("schedFrom")) - NowOfDay();
        // For a 09:00 to 17:00 window at 17:00:01, 32400 - 61201 is -28801, and a day more gives
        // 57599 s. Only the next start is armed here; running rows are not touched.
        if (until < 0) until += kDay;
        ArmStartIn(until + 1);
    }
    SchedButtonLook();
    Q_EMIT QueueChanged();
}

QString NMTM::SchedTime() const {
    if (!ScheduleActive()) return Localization::Text(QStringLiteral(MLOC("schedOff")));
    const QLocale locale;
    const QString from = locale.toString(Defaults().Date(QStringLiteral("schedFrom")).toLocalTime().time(),
                                         QLocale::ShortFormat);
    const QString to = locale.toString(Defaults().Date(QStringLiteral("schedTo")).toLocalTime().time(),
                                       QLocale::ShortFormat);
    return NMTMRow::Format(Localization::Text(QStringLiteral(MLOC("schedTime2"))), {from, to});
}

void NMTM::SchedOverwriteChanged() {
    // The setting reaches rows that are already waiting for the window; rows in other states keep
    // the answer they have.
    const int answer = Defaults().Bool(QStringLiteral("schedOverwrite")) ? kAnswerYes : 0;
    for (const RowPtr& row : iNodes_)
        if (row->State() == NMTMRow::kScheduled) row->iAllowOverwrite = answer;
}

// ===== The sheet ===========================================================================================

void NMTM::OpenSchedWindow() {
    // Comes first because it builds the window on first use, and the sheet below needs that window
    // as its parent.
    Show(nullptr);
    if (iSchedWnd_) {
        iSchedWnd_->raise();
        return;
    }
    auto* sheet = new QDialog(Window());
    sheet->setObjectName(QStringLiteral("SchedSheet"));
    sheet->setWindowTitle(Localization::Text(QStringLiteral(MLOC("schedSched"))));
    // The sheet is deleted once closed, so each opening builds a new one from the stored settings.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    iSchedWnd_ = sheet;

    auto* dial = new NClockRange(sheet);
    dial->setDateValue(NowLocal());
    auto* length = new QLabel(sheet);
    length->setObjectName(QStringLiteral("iSchedLen"));
    length->setAlignment(Qt::AlignCenter);

    auto* active = new QCheckBox(Localization::Text(QStringLiteral(MLOC("schedSched"))), sheet);
    active->setProperty("tag", 53);
    active->setChecked(ScheduleActive());
    // Only stores the setting. CloseSchedWnd calls UpdateSched, which arms the checks from it.
    connect(active, &QCheckBox::toggled, this,
            [](bool on) { Defaults().SetValue(QStringLiteral("isScheduleActive"), on); });

    const auto timeEdit = [&](const QString& key, int tag) {
        auto* edit = new QTimeEdit(Defaults().Date(key).toLocalTime().time(), sheet);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        edit->setProperty("tag", tag);
        connect(edit, &QTimeEdit::timeChanged, this, [this, key](const QTime& time) {
            // Only the time of day counts; the day stays the registered one.
            Defaults().SetValue(
                key, QDateTime(QDate(2001, 1, 1), QTime(time.hour(), time.minute()), Qt::LocalTime));
            // Redraws the dial, its colour and the length from the time just stored.
            InsideSchedRange(nullptr);
        });
        return edit;
    };
    QTimeEdit* from = timeEdit(QStringLiteral("schedFrom"), 50);
    QTimeEdit* to = timeEdit(QStringLiteral("schedTo"), 51);
    auto* overwrite = new QCheckBox(Localization::Text(QStringLiteral(MLOC("schedOver"))), sheet);
    overwrite->setProperty("tag", 52);
    overwrite->setChecked(Defaults().Bool(QStringLiteral("schedOverwrite")));
    connect(overwrite, &QCheckBox::toggled, this,
            [](bool on) { Defaults().SetValue(QStringLiteral("schedOverwrite"), on); });

    auto* close = new QPushButton(Localization::Text(QStringLiteral(MLOC("BtnOK"))), sheet);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &NMTM::CloseSchedWnd);

    auto* layout = new QHBoxLayout(sheet);
    auto* left = new QVBoxLayout;
    left->addWidget(dial, 0, Qt::AlignCenter);
    left->addWidget(length);
    layout->addLayout(left);
    auto* grid = new QGridLayout;
    grid->addWidget(active, 0, 0, 1, 2);
    grid->addWidget(new QLabel(Localization::Text(QStringLiteral(MLOC("schedStart"))), sheet), 1, 0);
    grid->addWidget(from, 1, 1);
    grid->addWidget(new QLabel(Localization::Text(QStringLiteral(MLOC("schedEnd"))), sheet), 2, 0);
    grid->addWidget(to, 2, 1);
    grid->addWidget(overwrite, 3, 0, 1, 2);
    // The empty row 4 takes up spare height and keeps the button at the bottom.
    grid->setRowStretch(4, 1);
    grid->addWidget(close, 5, 1, Qt::AlignRight);
    layout->addLayout(grid);

    // Fills the dial and the length label once before the sheet appears.
    InsideSchedRange(nullptr);
    iSchedSheetTimer.start(1000);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void NMTM::CloseSchedWnd() {
    iSchedSheetTimer.stop();
    // The times and switches stored while the sheet was open take effect here.
    UpdateSched();
    if (iSchedWnd_) iSchedWnd_->close();
}
