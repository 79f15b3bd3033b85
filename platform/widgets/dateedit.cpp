#include "dateedit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "dataset/dataerror.h"
#include "dataset/values.h"

namespace wg {

namespace {

QIcon calendarIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(Qt::white);
    p.drawRect(2, 3, 11, 10);
    p.fillRect(2, 3, 12, 3, QColor(60, 60, 60));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) p.fillRect(4 + c * 3, 8 + r * 3, 2, 2, QColor(60, 60, 60));
    return QIcon(pm);
}

// The punctuation of the locale's short date format: what its users type
// between day, month and year.
QString localeSeparators(const QLocale& locale) {
    QString seps;
    bool quoted = false;
    for (const QChar c : locale.dateFormat(QLocale::ShortFormat)) {
        if (c == u'\'') quoted = !quoted;
        if (quoted || c.isLetterOrNumber() || c.isSpace() || c == u'\'') continue;
        if (!seps.contains(c)) seps += c;
    }
    return seps;
}

bool allDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Two-digit years are this century's up to 49 and the last one's from 50:
// sowings and rainfall are recent, birthdays never typed here.
int fullYear(const QString& y) {
    const int n = y.toInt();
    return y.size() == 4 ? n : n < 50 ? 2000 + n : 1900 + n;
}

QDate readDate(const QString& t, const QLocale& locale) {
    if (allDigits(t)) {
        if (t.size() != 8 && t.size() != 6) return {};
        return QDate(fullYear(t.mid(4)), t.mid(2, 2).toInt(), t.left(2).toInt());
    }
    const QString seps = QStringLiteral("/-.") + localeSeparators(locale);
    QStringList parts;
    QString cur;
    for (const QChar c : t) {
        if (seps.contains(c)) {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    if (parts.size() != 3) return {};
    for (const QString& p : parts)
        if (!allDigits(p)) return {};
    if (parts[0].size() == 4 && parts[1].size() <= 2 && parts[2].size() <= 2)
        return QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());  // as stored: y-m-d
    if (parts[0].size() > 2 || parts[1].size() > 2 ||
        (parts[2].size() != 2 && parts[2].size() != 4))
        return {};
    return QDate(fullYear(parts[2]), parts[1].toInt(), parts[0].toInt());
}

QTime readTime(const QString& t) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch()) return {};
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(),
                 m.hasCaptured(3) ? m.captured(3).toInt() : 0);
}

}  // namespace

DateEdit::DateEdit(QWidget* parent, bool withTime) : QLineEdit(parent), withTime_(withTime) {
    button_ = addAction(calendarIcon(), QLineEdit::TrailingPosition);
    button_->setObjectName(QStringLiteral("calendario"));
    button_->setToolTip(QStringLiteral("Calendario"));
    connect(button_, &QAction::triggered, this, &DateEdit::showPopup);

    // The popup's parent is the editor itself, so that focus moving into it
    // does not count as leaving the editor (for a grid cell or a bound field).
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("calendarioPopup"));
    popup_->setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(popup_);
    v->setContentsMargins(2, 2, 2, 2);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setGridVisible(true);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    v->addWidget(calendar_);
    auto* fila = new QHBoxLayout;
    auto* hora = new QLabel(QStringLiteral("Hora"), popup_);
    time_ = new QTimeEdit(popup_);
    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    hora->setBuddy(time_);
    fila->addWidget(hora);
    fila->addWidget(time_, 1);
    v->addLayout(fila);
    popup_->installEventFilter(this);
    setWithTime(withTime);

    connect(calendar_, &QCalendarWidget::clicked, this, [this](const QDate& d) {
        setFromPopup(d, time_->time());
        if (!withTime_) hidePopup();  // a date-time stays open for its time
    });
    connect(calendar_, &QCalendarWidget::activated, this, [this](const QDate& d) {
        setFromPopup(d, time_->time());
        hidePopup();
    });
    connect(time_, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
        if (popup_->isVisible()) setFromPopup(calendar_->selectedDate(), t);
    });
}

void DateEdit::setWithTime(bool on) {
    withTime_ = on;
    for (QObject* o : popup_->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != calendar_) w->setVisible(on);
}

void DateEdit::setValue(const QDateTime& v) {
    timeOfDay_ = v.isValid() ? v.time() : QTime(0, 0);
    const QString t = textOf(v);
    if (t != text()) setText(t);
}

void DateEdit::followValue(const QDateTime& v) {
    timeOfDay_ = v.isValid() ? v.time() : QTime(0, 0);
    QDateTime now;
    if (readValue(&now) && now == v) return;
    setValue(v);
}

QString DateEdit::textOf(const QDateTime& v) const {
    if (!v.isValid()) return {};
    const QString date = v.date().toString(QStringLiteral("dd/MM/yyyy"));
    if (!withTime_) return date;
    // Seconds only when there are some, so that committing the text unchanged changes nothing.
    return date + v.time().toString(v.time().second() ? QStringLiteral(" HH:mm:ss")
                                                      : QStringLiteral(" HH:mm"));
}

bool DateEdit::parse(const QString& text, bool withTime, QDateTime* out, const QTime& timeOfDay,
                     const QLocale& locale, QString* why) {
    const QString t = text.trimmed();
    *out = {};
    if (t.isEmpty()) return true;
    const int gap = int(t.indexOf(QRegularExpression(QStringLiteral("\\s"))));
    const QString datePart = gap < 0 ? t : t.left(gap);
    const QString timePart = gap < 0 ? QString() : t.mid(gap).trimmed();
    const QDate d = readDate(datePart, locale);
    if (!d.isValid() || (!withTime && !timePart.isEmpty())) {
        if (why) *why = QStringLiteral("'%1' no es una fecha válida").arg(text.trimmed());
        return false;
    }
    QTime time = withTime ? QTime(0, 0) : timeOfDay;
    if (!timePart.isEmpty()) {
        time = readTime(timePart);
        if (!time.isValid()) {
            if (why) *why = QStringLiteral("'%1' no es una hora válida").arg(timePart);
            return false;
        }
    }
    *out = ds::wallClock(d, time);
    return true;
}

bool DateEdit::readValue(QDateTime* out) const {
    return parse(text(), withTime_, out, timeOfDay_);
}

QDateTime DateEdit::value() const {
    QDateTime v;
    QString why;
    if (!parse(text(), withTime_, &v, timeOfDay_, QLocale(), &why)) throw ds::DataError(why);
    return v;
}

void DateEdit::showPopup() {
    if (isReadOnly() || !isEnabled()) return;
    QDateTime v;
    const bool has = readValue(&v) && v.isValid();
    const QDate d = has ? v.date() : QDate::currentDate();
    {
        const QSignalBlocker b1(calendar_), b2(time_);
        calendar_->setSelectedDate(d);
        calendar_->setCurrentPage(d.year(), d.month());
        time_->setTime(has ? v.time() : QTime(0, 0));
    }
    textBeforePopup_ = text();
    popup_->adjustSize();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect room = s->availableGeometry();
        if (at.y() + popup_->height() > room.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
        at.setX(
            std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popup_->width())));
    }
    popup_->move(at);
    popup_->show();
    calendar_->setFocus(Qt::PopupFocusReason);
}

void DateEdit::hidePopup() {
    if (!popup_->isVisible()) return;
    popup_->hide();
    setFocus(Qt::PopupFocusReason);
}

bool DateEdit::isPopupVisible() const {
    return popup_->isVisible();
}

void DateEdit::setFromPopup(const QDate& d, const QTime& t) {
    const QString s = textOf(ds::wallClock(d, withTime_ ? t : timeOfDay_));
    if (s == text()) return;
    setText(s);
    emit chosen();
}

void DateEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F4 ||
        (e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier))) {
        showPopup();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

bool DateEdit::eventFilter(QObject* o, QEvent* e) {
    if (o == popup_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Escape) {
            // Esc leaves the editor as it was before the calendar opened.
            if (text() != textBeforePopup_) {
                setText(textBeforePopup_);
                emit chosen();
            }
            hidePopup();
            return true;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            setFromPopup(calendar_->selectedDate(), time_->time());
            hidePopup();
            return true;
        }
    }
    return QLineEdit::eventFilter(o, e);
}

}  // namespace wg
