// A date or date-time editor that takes typed text: day, month and year in
// that order, separated by '/', '-', '.' or the locale's own date separator,
// with a 2- or 4-digit year ("1/3/20" is 1 March 2020), or the eight digits
// "01032020"; a date-time may add "HH:mm" or "HH:mm:ss". The text is read
// only when it is committed, so it can be typed freely; an empty text means
// no value. The button at the right (or Alt+Down, F4) opens a calendar on the
// typed date, or on today for an empty editor; for date-times a time editor
// sits under the calendar.
#pragma once

#include <QDateTime>
#include <QFrame>
#include <QLineEdit>
#include <QLocale>

class QCalendarWidget;
class QTimeEdit;

namespace wg {

class DateEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit DateEdit(QWidget* parent = nullptr, bool withTime = false);

    bool withTime() const { return withTime_; }
    void setWithTime(bool on);

    // Shows v (nothing for an invalid date-time). A date-only editor keeps
    // v's time of day for the date typed over it.
    void setValue(const QDateTime& v);
    // The same, but a text that already reads as v stays as typed: a value
    // written back while the user types must not rewrite what is being typed.
    void followValue(const QDateTime& v);
    // What the text says, as a wall-clock date-time; invalid for an empty
    // text. Raises ds::DataError "'x' no es una fecha válida" when the text
    // is not a date.
    QDateTime value() const;
    // The same without raising: false when the text is not a date.
    bool readValue(QDateTime* out) const;
    bool isEmpty() const { return text().trimmed().isEmpty(); }

    // The text shown for v.
    QString textOf(const QDateTime& v) const;
    // Reads text as the editor does; timeOfDay is the time given to a date
    // without one. On failure returns false and, when asked, why: the
    // message to show.
    static bool parse(const QString& text, bool withTime, QDateTime* out,
                      const QTime& timeOfDay = QTime(0, 0), const QLocale& locale = QLocale(),
                      QString* why = nullptr);

    void showPopup();
    void hidePopup();
    bool isPopupVisible() const;
    QFrame* popup() const { return popup_; }
    QCalendarWidget* calendar() const { return calendar_; }
    QTimeEdit* timeEditor() const { return withTime_ ? time_ : nullptr; }
    QAction* calendarButton() const { return button_; }

  signals:
    // The popup changed the text: the new value is to be taken now.
    void chosen();

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void setFromPopup(const QDate& d, const QTime& t);

    bool withTime_;
    QTime timeOfDay_{0, 0};
    QAction* button_;
    QFrame* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QString textBeforePopup_;
};

}  // namespace wg
