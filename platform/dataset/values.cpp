#include "values.h"

#include <cmath>
#include <limits>

#include "dataerror.h"

namespace ds {

namespace {

bool parseDouble(const QString& text, double* out) {
    bool ok = false;
    const QString t = text.trimmed();
    double d = QLocale().toDouble(t, &ok);
    if (!ok) d = QLocale::c().toDouble(t, &ok);
    if (ok) *out = d;
    return ok;
}

// Growers read these: they name the value refused, or say what is missing.
[[noreturn]] void notFloat(const QString& text) {
    if (text.trimmed().isEmpty()) throw DataError(QStringLiteral("Falta un valor numérico"));
    throw DataError(QStringLiteral("'%1' no es un número válido").arg(text));
}

[[noreturn]] void notInteger(const QString& text) {
    if (text.trimmed().isEmpty()) throw DataError(QStringLiteral("Falta un número entero"));
    throw DataError(QStringLiteral("'%1' no es un número entero válido").arg(text));
}

// Days since 1899-12-30, the date serial that spreadsheets also use.
double dateSerial(const QDateTime& dt) {
    static const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace

double toDouble(const QVariant& v) {
    // Most numbers read are stored doubles: taken straight, they skip the
    // variant's conversions. A null double holds 0, as the path below gives.
    if (v.metaType() == QMetaType::fromType<double>())
        return *static_cast<const double*>(v.constData());
    if (!v.isValid() || v.isNull()) return 0.0;
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Short:
            return v.toDouble();
        case QMetaType::Bool:
            return v.toBool() ? 1.0 : 0.0;
        case QMetaType::QDateTime:
            return dateSerial(v.toDateTime());
        case QMetaType::QDate:
            return dateSerial(v.toDate().startOfDay(Qt::UTC));
        default: {
            const QString s = v.toString();
            double d = 0;
            if (!parseDouble(s, &d)) notFloat(s);
            return d;
        }
    }
}

qint64 toInteger(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return 0;
    switch (v.typeId()) {
        case QMetaType::Double:
            return qint64(std::llround(v.toDouble()));
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Short:
            return v.toLongLong();
        case QMetaType::Bool:
            return v.toBool() ? 1 : 0;
        default: {
            const QString s = v.toString();
            bool ok = false;
            const qint64 i = s.trimmed().toLongLong(&ok);
            if (!ok) notInteger(s);
            return i;
        }
    }
}

QString toText(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (v.typeId()) {
        case QMetaType::Double:
            return QLocale().toString(v.toDouble(), 'g', 15).remove(QLocale().groupSeparator());
        case QMetaType::QDateTime:
            return displayText(field({}, FieldKind::Timestamp), v);
        case QMetaType::Bool:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        default:
            return v.toString();
    }
}

bool toBoolean(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        return toInteger(v) != 0;
    }
    return v.toBool();
}

QDateTime toDateTime(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
    if (v.typeId() == QMetaType::QDate) return wallClock(v.toDate());
    if (v.typeId() == QMetaType::QString) {
        const QDateTime dt = parseWallClock(v.toString());
        if (!dt.isValid()) {
            if (v.toString().trimmed().isEmpty())
                throw DataError(QStringLiteral("Falta una fecha"));
            throw DataError(QStringLiteral("'%1' no es una fecha y hora válida").arg(v.toString()));
        }
        return dt;
    }
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        const double days = std::floor(d);
        return wallClock(QDate(1899, 12, 30).addDays(qint64(days)))
            .addMSecs(qint64(std::llround((d - days) * 86400000.0)));
    }
    throw DataError(QStringLiteral("Un valor de tipo %1 no se puede leer como fecha")
                        .arg(QString::fromLatin1(v.typeName())));
}

double variantToDouble(const QVariant& v) {
    if (!v.isValid() || v.isNull()) throw DataError(QStringLiteral("Falta un valor numérico"));
    return toDouble(v);
}

bool readTypedNumber(const QString& text, double* out, const QLocale& locale) {
    const QString t = text.trimmed();
    for (QLocale l : {locale, QLocale::c()}) {
        l.setNumberOptions(l.numberOptions() | QLocale::RejectGroupSeparator);
        bool ok = false;
        const double d = l.toDouble(t, &ok);
        if (ok && std::isfinite(d)) {
            *out = d;
            return true;
        }
    }
    return false;
}

QString badNumberText(const QString& text, const QLocale& locale) {
    return QStringLiteral("'%1' no es un número válido (el separador decimal es '%2')")
        .arg(text.trimmed(), locale.decimalPoint());
}

QVariant coerce(const FieldDef& def, const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (def.kind) {
        case FieldKind::Text: {
            QString s = toText(v);
            if (def.size > 0 && s.size() > def.size) s.truncate(def.size);
            return s;
        }
        case FieldKind::Blob:
            return toText(v);
        case FieldKind::Int16: {
            const qint64 i = toInteger(v);
            if (i < std::numeric_limits<qint16>::min() || i > std::numeric_limits<qint16>::max())
                throw DataError(QStringLiteral("%1 no es un valor válido para el campo '%2'. "
                                               "Los valores permitidos van de -32768 a 32767")
                                    .arg(i)
                                    .arg(def.name));
            return int(i);
        }
        case FieldKind::Int32: {
            const qint64 i = toInteger(v);
            if (i < std::numeric_limits<qint32>::min() || i > std::numeric_limits<qint32>::max())
                throw DataError(QStringLiteral("%1 no es un valor válido para el campo '%2'")
                                    .arg(i)
                                    .arg(def.name));
            return int(i);
        }
        case FieldKind::Double: {
            const double d = toDouble(v);
            if (!std::isfinite(d))
                throw DataError(QStringLiteral("'%1' no es un número válido").arg(toText(v)));
            return d;
        }
        case FieldKind::Boolean:
            return toBoolean(v);
        case FieldKind::Timestamp:
        case FieldKind::DateTime: {
            const QDateTime dt = toDateTime(v);
            if (!dt.isValid()) return {};
            return QDateTime(dt.date(), dt.time(), Qt::UTC);
        }
        case FieldKind::Nested:
            break;
    }
    throw DataError(QStringLiteral("El campo '%1' no puede guardar un valor").arg(def.name));
}

QDateTime wallClock(const QDate& d, const QTime& t) {
    return QDateTime(d, t, Qt::UTC);
}

namespace {
bool digits(const QString& t, int at, int n, int* out) {
    int v = 0;
    for (int i = at; i < at + n; ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
    }
    *out = v;
    return true;
}
}  // namespace

// Hand-parsed: packets carry a date-time on most rows, and QDateTime's own
// ISO parser is several times slower than the rest of a row.
QDateTime parseWallClock(const QString& t) {
    const int n = int(t.size());
    if (n != 10 && n != 19 && n != 23) return {};
    int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
    if (!digits(t, 0, 4, &y) || t[4] != u'-' || !digits(t, 5, 2, &mo) || t[7] != u'-' ||
        !digits(t, 8, 2, &d))
        return {};
    if (n > 10) {
        if ((t[10] != u'T' && t[10] != u' ') || !digits(t, 11, 2, &h) || t[13] != u':' ||
            !digits(t, 14, 2, &mi) || t[16] != u':' || !digits(t, 17, 2, &sec))
            return {};
        if (n == 23 && (t[19] != u'.' || !digits(t, 20, 3, &ms))) return {};
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::UTC);
}

QString wallClockText(const QDateTime& dt) {
    const QTime t = dt.time();
    if (t.msec() != 0) return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString formatNumber(double v, const QString& displayFormat, const QLocale& locale) {
    if (displayFormat.isEmpty()) {
        QString s = QLocale::c().toString(v, 'g', 15);
        return s.replace(QLatin1Char('.'), locale.decimalPoint());
    }
    const int dot = displayFormat.indexOf(QLatin1Char('.'));
    const int decimals = dot < 0 ? 0 : int(displayFormat.size() - dot - 1);
    const bool grouping = displayFormat.contains(QLatin1Char(','));
    QLocale l = locale;
    l.setNumberOptions(grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    return l.toString(v, 'f', decimals);
}

QString displayText(const FieldDef& def, const QVariant& v, const QLocale& locale) {
    if (!v.isValid() || v.isNull()) return {};
    switch (def.kind) {
        case FieldKind::Double:
            return formatNumber(v.toDouble(), def.displayFormat, locale);
        case FieldKind::Int16:
        case FieldKind::Int32:
            return def.displayFormat.isEmpty()
                       ? QString::number(v.toLongLong())
                       : formatNumber(v.toDouble(), def.displayFormat, locale);
        case FieldKind::Timestamp:
        case FieldKind::DateTime: {
            const QDateTime dt = v.toDateTime();
            const QString date = dt.date().toString(QStringLiteral("dd/MM/yyyy"));
            if (dt.time() == QTime(0, 0)) return date;
            return date + dt.time().toString(QStringLiteral(" HH:mm:ss"));
        }
        case FieldKind::Boolean:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        default:
            return v.toString();
    }
}

}  // namespace ds
