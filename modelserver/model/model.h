// The four computations the model server answers, as pure functions. The server looks up the
// sowing, plot, station, weather and crop parameters, checks ownership, and passes what it
// found (or did not find) here; it also supplies "today" (the system date or a configured
// one). Every computation reads the station's observed weather first and its climatology
// (climatology.h) beyond it.
#pragma once

#include "balance.h"
#include "climatology.h"
#include "crop.h"
#include "eto.h"
#include "weather.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace model {

// MENSAJE texts, shared with the server and the tests (UTF-8, at most 256 characters). The
// client shows them to the grower as they are: whole Spanish sentences, dates as dd/mm/aaaa.
namespace msg {
inline constexpr const char* kNoSowingDate = "La siembra no tiene fecha";
inline constexpr const char* kNoStation = "La parcela no tiene estación meteorológica";
inline constexpr const char* kNoAvailableWater = "La parcela no tiene humedad aprovechable";
inline constexpr const char* kNoArea = "La parcela no tiene superficie";
inline constexpr const char* kNoWeather = "La estación no tiene datos meteorológicos";
inline constexpr const char* kNoIrrigationNeeded =
    "No se necesita riego dentro del horizonte de cálculo";
inline constexpr const char* kNoIrrigationRecorded = "No hay riegos registrados para recalcular";
inline constexpr const char* kIrrigationBeforeSowing =
    "El riego registrado es anterior a la fecha de siembra";
inline constexpr const char* kNoMaturity = "El cultivo no llega a la madurez en dos años";
inline constexpr const char* kBadDateRange = "La fecha final es anterior a la inicial";
inline constexpr const char* kBadThresholds =
    "El umbral inferior de temperatura debe ser menor que el superior";

QString date(QDate d);  // dd/mm/aaaa
// The first date the computation needs and the station's record cannot give.
QString missingWeather(QDate first);
// typeName: the crop type's name in the catalogue; empty when not known.
QString noCropParams(const QString& typeName);
QString maturityFirst(QDate maturity);  // maturity on or after today, before the next irrigation
QString matured(QDate maturity);        // maturity before today
QString sowingBeyondHorizon(QDate sowing, QDate horizonEnd);
// The readily available water ran out on ranOut, before today; depthMm refills it today.
QString overdue(QDate ranOut, double depthMm);
// A date computed on the station's climatology after its observed weather ends.
QString climatologyFrom(QDate from);
}  // namespace msg

// How far ahead harvestDate and plan look for maturity.
constexpr int kMaxSeasonDays = 2 * 366;

// ---- climate -------------------------------------------------------------------------------

struct ClimateRow {
    QDate date;
    double eto = 0;          // ETo, mm/day
    double temp = 0;         // TEMP = (Tmax + Tmin) / 2
    double degreeDays = 0;   // DGC
    double accumulated = 0;  // ACUMULADO, from the first date, that day included
    QString stage;           // ETAPA for ACUMULADO; empty without crop parameters
};

struct ClimateResult {
    std::vector<ClimateRow> rows;
    QString message;  // empty on success
};

// Rows for every date from..to. The thresholds default to the crop's; crop may be null when
// both thresholds are given (then ETAPA stays empty).
ClimateResult climate(const CropParams* crop, const Station& station,
                      std::span<const DailyWeather> weather, QDate from, QDate to,
                      std::optional<double> lowerThreshold = std::nullopt,
                      std::optional<double> upperThreshold = std::nullopt);

// ---- irrigation ----------------------------------------------------------------------------

struct Irrigation {
    QDate date;
    double depth = 0;  // net depth applied, cm
};

struct SowingInput {
    QDate date;                           // invalid when the sowing has no date
    std::optional<double> moisture;       // HUMEDAD, % of available water; empty = field capacity
    std::vector<Irrigation> irrigations;  // recorded irrigations, any order
};

struct RainReading {
    QDate date;
    double mm = 0;
};

struct PlotInput {
    std::optional<Station> station;        // empty when the plot has no station
    std::optional<double> availableWater;  // HA, cm3/cm3
    std::optional<double> area;            // ha
    // The readings of the plot's own rain gauge; empty when the plot has none. With a gauge,
    // its readings are the plot's rain (several on one day add up) and a day without a
    // reading is dry: the station's rain is not used at all.
    std::optional<std::vector<RainReading>> gauge = std::nullopt;
};

// One irrigation row. On failure only number (when known) and message are meaningful.
struct IrrigationRow {
    int number = 0;          // NUMERO_RIEGO
    QDate date;              // FECHA_RIEGO
    double depth = 0;        // LAMINA: mm from nextIrrigation, cm from plan
    double accumulated = 0;  // DGCA, degree days since sowing on that date
    QString stage;           // ETAPA
    QString message;         // MENSAJE, empty on success
    // Plan rows only: the first date whose weather came from the station's climatology
    // because the observed record ends before it; the row's MENSAJE then says so.
    QDate climatologyFrom;
};

// days > 0: the next irrigation, the first day within `days` days of today, after the last
// recorded irrigation, on which the depletion reaches RAW. Its depth is the depletion to
// refill, in mm. When the readily available water already ran out before today the row is
// today's, with today's depletion, and MENSAJE says the irrigation is overdue since when.
// A crop that does not reach maturity within kMaxSeasonDays gets the harvest's message.
// days == 0: recalculates the last recorded irrigation, whose depth is the depletion on its
// day before it was applied.
IrrigationRow nextIrrigation(const SowingInput& sowing, const PlotInput& plot,
                             std::span<const DailyWeather> weather, const CropParams* crop,
                             QDate today, int days);

// ---- harvest -------------------------------------------------------------------------------

struct HarvestResult {
    QDate date;              // first day whose accumulated degree days reach maturity
    double accumulated = 0;  // degree days on that day
    QString message;         // empty on success
};

HarvestResult harvestDate(QDate sowing, std::span<const DailyWeather> weather,
                          const CropParams* crop);

// ---- season plan ---------------------------------------------------------------------------

// A season simulated from sowing to maturity, starting at `moisture` % of available water and
// irrigating the depletion (depth in cm) each day it reaches RAW. Returns one row carrying
// MENSAJE when the plan cannot be made; no rows when the crop never needs water. A row whose
// date lies beyond the station's observed weather carries climatologyFrom and a MENSAJE
// naming that date. The plan has no plot, so the station's rain is used.
std::vector<IrrigationRow> plan(const CropParams* crop, const Station& station,
                                std::span<const DailyWeather> weather, QDate sowing,
                                std::optional<double> availableWater,
                                std::optional<double> moisture);

// The client sends the sowing date a year back so last season's weather stands in; the
// server moves the planned dates forward again with this (Feb 29 becomes Feb 28), together
// with climatologyFrom and the MENSAJE that names it.
void moveDates(std::vector<IrrigationRow>& rows, int months = 12);

}  // namespace model
