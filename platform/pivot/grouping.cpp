#include "grouping.h"

#include "dataset/values.h"

namespace pv {

int yearOf(const QDate& date) {
    return date.year();
}

int isoWeekOf(const QDate& date) {
    return date.weekNumber();  // ISO 8601
}

QVariant groupValue(Grouping grouping, const QVariant& value) {
    if (grouping == Grouping::None) return value;
    if (!value.isValid() || value.isNull()) return {};
    QDate d;
    try {
        d = ds::toDateTime(value).date();
    } catch (const std::exception&) {
        return {};  // a text that is no date falls under no year or week
    }
    if (!d.isValid()) return {};
    return grouping == Grouping::Year ? yearOf(d) : isoWeekOf(d);
}

}  // namespace pv
