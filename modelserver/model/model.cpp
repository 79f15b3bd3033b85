#include "model.h"

#include <algorithm>
#include <map>

namespace model {

namespace msg {

QString date(QDate d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

QString missingWeather(QDate first) {
    return QString::fromUtf8("Faltan datos meteorológicos de la estación para el %1")
        .arg(date(first));
}

QString noCropParams(const QString& typeName) {
    if (typeName.trimmed().isEmpty())
        return QString::fromUtf8("El tipo de cultivo no tiene parámetros de cálculo");
    return QString::fromUtf8("El tipo de cultivo «%1» no tiene parámetros de cálculo")
        .arg(typeName.trimmed());
}

QString maturityFirst(QDate maturity) {
    return QString::fromUtf8("El cultivo llega a la madurez el %1, antes de necesitar otro riego")
        .arg(date(maturity));
}

QString matured(QDate maturity) {
    return QString::fromUtf8("El cultivo llegó a la madurez el %1 y ya no necesita riego")
        .arg(date(maturity));
}

QString sowingBeyondHorizon(QDate sowing, QDate horizonEnd) {
    return QString::fromUtf8(
               "La siembra del %1 es posterior al horizonte del pronóstico, que llega al %2")
        .arg(date(sowing), date(horizonEnd));
}

QString overdue(QDate ranOut, double depthMm) {
    return QString::fromUtf8(
               "El riego está atrasado: el agua fácilmente aprovechable del suelo se agotó el "
               "%1. Riegue cuanto antes una lámina neta de %2 mm.")
        .arg(date(ranOut))
        .arg(qRound(depthMm));
}

QString climatologyFrom(QDate from) {
    return QString::fromUtf8("Fecha estimada con el clima promedio de la estación a partir del %1.")
        .arg(date(from));
}

}  // namespace msg

namespace {

bool hasTemperatures(const DailyWeather& d) {
    return d.tmax && d.tmin;
}

IrrigationRow failure(int number, const QString& message) {
    IrrigationRow r;
    r.number = number;
    r.message = message;
    return r;
}

IrrigationRow failure(int number, const char* message) {
    return failure(number, QString::fromUtf8(message));
}

QString cropName(const CropParams* crop) {
    return crop ? crop->name : QString();
}

IrrigationRow rowFor(int number, const BalanceDay& b, double depth, const CropParams& crop) {
    IrrigationRow r;
    r.number = number;
    r.date = b.date;
    r.depth = depth;
    r.accumulated = b.accumulated;
    r.stage = stageAt(crop, b.accumulated);
    return r;
}

// The last day of the station's record with both temperatures; later days come from its
// climatology.
QDate lastObservedDay(std::span<const DailyWeather> weather) {
    QDate last;
    for (const DailyWeather& d : weather)
        if (hasTemperatures(d) && d.date.isValid() && (!last.isValid() || d.date > last))
            last = d.date;
    return last;
}

// A message about a computed date, with the note on climatology when the date lies beyond
// the observed record.
QString aboutDate(QString message, QDate when, QDate lastObserved) {
    if (!lastObserved.isValid() || when <= lastObserved) return message;
    if (!message.endsWith(QLatin1Char('.'))) message += QLatin1Char('.');
    return message + QLatin1Char(' ') + msg::climatologyFrom(lastObserved.addDays(1));
}

// How the season ends on a filled series that starts on the sowing day: the day maturity
// is reached, or the first day without temperatures before it, or neither within
// kMaxSeasonDays.
struct SeasonEnd {
    QDate maturity;
    double accumulated = 0;  // on the maturity day
    QDate missing;
};

SeasonEnd seasonEnd(const CropParams& crop, std::span<const DailyWeather> days) {
    SeasonEnd out;
    if (days.empty()) return out;
    const QDate limit = days.front().date.addDays(kMaxSeasonDays);
    double accumulated = 0;
    for (const DailyWeather& d : days) {
        if (d.date > limit) break;
        if (!hasTemperatures(d)) {
            out.missing = d.date;
            return out;
        }
        accumulated += degreeDays(*d.tmax, *d.tmin, crop.lowerThreshold, crop.upperThreshold);
        if (accumulated >= crop.maturity) {
            out.maturity = d.date;
            out.accumulated = accumulated;
            return out;
        }
    }
    return out;
}

}  // namespace

ClimateResult climate(const CropParams* crop, const Station& station,
                      std::span<const DailyWeather> weather, QDate from, QDate to,
                      std::optional<double> lowerThreshold, std::optional<double> upperThreshold) {
    ClimateResult result;
    const auto fail = [&](const QString& m) {
        result.rows.clear();
        result.message = m;
        return result;
    };
    const bool params = hasParameters(crop);
    if (!params && (!lowerThreshold || !upperThreshold))
        return fail(msg::noCropParams(cropName(crop)));
    const double lower = lowerThreshold ? *lowerThreshold : crop->lowerThreshold;
    const double upper = upperThreshold ? *upperThreshold : crop->upperThreshold;
    if (!(lower < upper)) return fail(QString::fromUtf8(msg::kBadThresholds));
    if (!from.isValid() || !to.isValid() || to < from)
        return fail(QString::fromUtf8(msg::kBadDateRange));
    const Climatology normals = buildClimatology(weather);
    if (normals.empty) return fail(QString::fromUtf8(msg::kNoWeather));

    const std::vector<DailyWeather> days = fill(weather, normals, from, to);
    result.rows.reserve(days.size());
    double accumulated = 0;
    for (const DailyWeather& d : days) {
        if (!hasTemperatures(d)) return fail(msg::missingWeather(d.date));
        ClimateRow row;
        row.date = d.date;
        // Negative ETo (dew) is not water the crop gets; the balance ignores it too.
        row.eto = std::max(referenceEt(d, station).value_or(0), 0.0);
        row.temp = (*d.tmax + *d.tmin) / 2;
        row.degreeDays = degreeDays(*d.tmax, *d.tmin, lower, upper);
        accumulated += row.degreeDays;
        row.accumulated = accumulated;
        if (params) row.stage = stageAt(*crop, accumulated);
        result.rows.push_back(std::move(row));
    }
    return result;
}

IrrigationRow nextIrrigation(const SowingInput& sowing, const PlotInput& plot,
                             std::span<const DailyWeather> weather, const CropParams* crop,
                             QDate today, int days) {
    const bool forecast = days > 0;
    const int recorded = static_cast<int>(sowing.irrigations.size());
    const int number = forecast ? recorded + 1 : recorded;

    if (!sowing.date.isValid()) return failure(number, msg::kNoSowingDate);
    if (!plot.station) return failure(number, msg::kNoStation);
    if (!plot.availableWater || *plot.availableWater <= 0)
        return failure(number, msg::kNoAvailableWater);
    if (!plot.area || *plot.area <= 0) return failure(number, msg::kNoArea);
    const Climatology normals = buildClimatology(weather);
    if (normals.empty) return failure(number, msg::kNoWeather);
    if (!hasParameters(crop)) return failure(number, msg::noCropParams(cropName(crop)));

    // Recorded irrigations by day, in mm (the records hold cm).
    std::map<QDate, double> applied;
    for (const Irrigation& i : sowing.irrigations)
        if (i.date.isValid()) applied[i.date] += 10 * i.depth;

    const QDate longest = sowing.date.addDays(kMaxSeasonDays);
    QDate end, searchFrom;
    bool seasonCut = false;  // the horizon reaches past the longest season looked at
    if (forecast) {
        end = today.addDays(days);
        if (sowing.date > end) return failure(number, msg::sowingBeyondHorizon(sowing.date, end));
        // The next one comes after the last recorded one and not before today.
        searchFrom = std::max(sowing.date, today);
        if (!applied.empty()) searchFrom = std::max(searchFrom, applied.rbegin()->first.addDays(1));
        seasonCut = end > longest;
        end = std::min(end, longest);
    } else {
        if (applied.empty()) return failure(number, msg::kNoIrrigationRecorded);
        end = applied.rbegin()->first;
        if (end < sowing.date) return failure(number, msg::kIrrigationBeforeSowing);
    }

    // The whole season is looked at first: its mid and late stages set Kc for the climate,
    // and a crop the station's climate never ripens gets no forecast, as it gets no harvest.
    const std::vector<DailyWeather> series =
        fill(weather, normals, sowing.date, std::max(end, longest));
    const SeasonEnd season = seasonEnd(*crop, series);
    if (forecast && !season.maturity.isValid() && !season.missing.isValid())
        return failure(number, msg::kNoMaturity);
    const CropParams adjusted = adjustKcForClimate(*crop, *plot.station, series);
    const QDate lastObserved = lastObservedDay(weather);

    std::optional<std::map<QDate, double>> gauge;
    if (plot.gauge) {
        gauge.emplace();
        for (const RainReading& r : *plot.gauge)
            if (r.date.isValid()) (*gauge)[r.date] += std::max(r.mm, 0.0);
    }

    WaterBalance balance(adjusted, *plot.station, *plot.availableWater, sowing.moisture);
    QDate ranOut;  // first day of the current spell with the readily available water used up
    for (DailyWeather d : series) {
        if (d.date > end) break;
        if (!hasTemperatures(d)) return failure(number, msg::missingWeather(d.date));
        if (gauge) {
            const auto r = gauge->find(d.date);
            d.rain = r == gauge->end() ? 0.0 : r->second;
        }
        const auto it = applied.find(d.date);
        const double irrigation = it == applied.end() ? 0.0 : it->second;
        const BalanceDay b = balance.step(d, irrigation);
        if (!forecast) {
            if (d.date == end) return rowFor(number, b, b.depletionBeforeIrrigation, *crop);
            continue;
        }
        if (b.accumulated >= crop->maturity) {
            const QString m = d.date < today ? msg::matured(d.date) : msg::maturityFirst(d.date);
            return failure(number, aboutDate(m, d.date, lastObserved));
        }
        const bool due = b.depletionBeforeIrrigation >= b.raw;
        if (!due)
            ranOut = QDate();
        else if (!ranOut.isValid())
            ranOut = d.date;
        if (d.date >= searchFrom && due) {
            IrrigationRow r = rowFor(number, b, b.depletionBeforeIrrigation, *crop);
            if (ranOut < today)
                r.message = aboutDate(msg::overdue(ranOut, r.depth), ranOut, lastObserved);
            return r;
        }
        if (irrigation > 0) ranOut = QDate();  // a new spell begins after each irrigation
    }
    return failure(number, seasonCut ? msg::kNoMaturity : msg::kNoIrrigationNeeded);
}

HarvestResult harvestDate(QDate sowing, std::span<const DailyWeather> weather,
                          const CropParams* crop) {
    HarvestResult result;
    const auto fail = [&](const QString& m) {
        result.message = m;
        return result;
    };
    if (!sowing.isValid()) return fail(QString::fromUtf8(msg::kNoSowingDate));
    if (!hasParameters(crop)) return fail(msg::noCropParams(cropName(crop)));
    const Climatology normals = buildClimatology(weather);
    if (normals.empty) return fail(QString::fromUtf8(msg::kNoWeather));

    const SeasonEnd season =
        seasonEnd(*crop, fill(weather, normals, sowing, sowing.addDays(kMaxSeasonDays)));
    if (season.missing.isValid()) return fail(msg::missingWeather(season.missing));
    if (!season.maturity.isValid()) return fail(QString::fromUtf8(msg::kNoMaturity));
    result.date = season.maturity;
    result.accumulated = season.accumulated;
    return result;
}

std::vector<IrrigationRow> plan(const CropParams* crop, const Station& station,
                                std::span<const DailyWeather> weather, QDate sowing,
                                std::optional<double> availableWater,
                                std::optional<double> moisture) {
    const auto fail = [](const QString& m) { return std::vector<IrrigationRow>{failure(0, m)}; };
    if (!hasParameters(crop)) return fail(msg::noCropParams(cropName(crop)));
    if (!sowing.isValid()) return fail(QString::fromUtf8(msg::kNoSowingDate));
    if (!availableWater || *availableWater <= 0)
        return fail(QString::fromUtf8(msg::kNoAvailableWater));
    const Climatology normals = buildClimatology(weather);
    if (normals.empty) return fail(QString::fromUtf8(msg::kNoWeather));

    const std::vector<DailyWeather> series =
        fill(weather, normals, sowing, sowing.addDays(kMaxSeasonDays));
    const QDate lastObserved = lastObservedDay(weather);
    std::vector<IrrigationRow> rows;
    WaterBalance balance(adjustKcForClimate(*crop, station, series), station, *availableWater,
                         moisture);
    for (const DailyWeather& d : series) {
        if (!hasTemperatures(d)) return fail(msg::missingWeather(d.date));
        const BalanceDay b = balance.step(d);
        if (b.accumulated >= crop->maturity) return rows;  // no irrigation on harvest day
        if (b.depletionBeforeIrrigation >= b.raw && b.depletionBeforeIrrigation > 0) {
            balance.irrigate(b.depletionBeforeIrrigation);
            IrrigationRow r = rowFor(static_cast<int>(rows.size()) + 1, b,
                                     b.depletionBeforeIrrigation / 10, *crop);
            if (lastObserved.isValid() && d.date > lastObserved) {
                r.climatologyFrom = lastObserved.addDays(1);
                r.message = msg::climatologyFrom(r.climatologyFrom);
            }
            rows.push_back(std::move(r));
        }
    }
    return fail(QString::fromUtf8(msg::kNoMaturity));
}

void moveDates(std::vector<IrrigationRow>& rows, int months) {
    for (IrrigationRow& r : rows) {
        if (r.date.isValid()) r.date = r.date.addMonths(months);
        if (r.climatologyFrom.isValid()) {
            r.climatologyFrom = r.climatologyFrom.addMonths(months);
            r.message = msg::climatologyFrom(r.climatologyFrom);
        }
    }
}

}  // namespace model
