// Crop-type parameters the model server stores beside its crop catalogue, with the demo seed
// table, and the curves the water balance reads from them: stage, Kc, root depth and p, all
// driven by degree days accumulated since sowing.
#pragma once

#include <QString>

#include <vector>

namespace model {

// Degree days of one day by the horizontal-cutoff method: Tmax and Tmin are each limited to
// [lower, upper] before their mean is taken, and the lower threshold is subtracted. Other
// methods exist (single and double sine, vertical cutoff; McMaster & Wilhelm 1997 compare
// two readings of the same mean formula); this is the one used by the seed requirements.
double degreeDays(double tmax, double tmin, double lower, double upper);

struct Stage {
    QString name;  // at most kStageNameLength characters (the ETAPA column)
    double start;  // degree days since sowing at which the stage begins
};

constexpr int kStageNameLength = 51;

struct CropParams {
    QString name;
    double lowerThreshold = 10;  // °C
    double upperThreshold = 30;  // °C
    std::vector<Stage> stages;   // ascending by start; the first starts at 0
    double maturity = 0;         // degree days from sowing to maturity
    // FAO-56 single crop coefficient (table 12) and its four growth periods, here as lengths
    // in degree days instead of days (FAO-56 fig. 25 curve with a thermal time axis).
    double kcIni = 0, kcMid = 0, kcEnd = 0;
    double initial = 0, development = 0, mid = 0, late = 0;
    double pTable = 0.5;        // depletion fraction for ETc = 5 mm/day (FAO-56 table 22)
    double rootInitial = 0.15;  // m, through the initial period (0.10-0.15 m)
    double rootMax = 1.0;       // m; the server fills it from the catalogue's PRMAX
    // Mid-season crop height (FAO-56 table 12), m, for the climatic Kc adjustment; 0 leaves
    // the table values as they are (parameters stored before heights were kept).
    double height = 0;
};

// Whether the crop carries model parameters (a crop type may exist with its name only).
bool hasParameters(const CropParams* crop);

// Stage name for an accumulated value: the last stage whose start is not above it. Empty
// when there are no stages. Truncated to kStageNameLength.
QString stageAt(const CropParams& crop, double accumulated);

// Kc for accumulated degree days: kcIni through the initial period, linear to kcMid over
// development, kcMid through mid season, linear to kcEnd over the late period, then kcEnd.
double cropCoefficient(const CropParams& crop, double accumulated);

// Root depth (m), FAO-56 ch. 8: rootInitial through the initial period, then linear in degree
// days over the development period to rootMax at the start of mid season, constant after.
double rootDepth(const CropParams& crop, double accumulated);

// FAO-56 eq. 62 (Kc mid) and eq. 65 (Kc end): a table Kc, given for a sub-humid climate
// (RHmin 45 %, u2 2 m/s), adjusted for the mean wind at 2 m (m/s) and mean minimum relative
// humidity (%) of the stage and the crop height (m). Each input is held to the range the
// equation was fitted on (u2 1-6 m/s, RHmin 20-80 %, h 0.1-10 m). A height of 0 returns the
// table value unchanged.
double climateAdjustedKc(double kcTable, double u2, double rhmin, double height);

// FAO-56 p. 162: p = p_table + 0.04 (5 - ETc), limited to 0.1..0.8.
double depletionFraction(double pTable, double etc);

// Demo crop types with their sources, calibrated for central Arizona: maize (grain), desert
// durum wheat, upland cotton, dry beans.
const std::vector<CropParams>& seedCrops();

}  // namespace model
