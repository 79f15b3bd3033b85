#include "crop.h"

#include <algorithm>
#include <cmath>

namespace model {

bool hasParameters(const CropParams* crop) {
    return crop && !crop->stages.empty() && crop->maturity > 0;
}

double degreeDays(double tmax, double tmin, double lower, double upper) {
    const double hi = std::clamp(tmax, lower, upper);
    const double lo = std::clamp(tmin, lower, upper);
    return (hi + lo) / 2 - lower;
}

QString stageAt(const CropParams& crop, double accumulated) {
    const Stage* current = nullptr;
    for (const Stage& s : crop.stages) {
        if (s.start > accumulated) break;
        current = &s;
    }
    if (!current && !crop.stages.empty()) current = &crop.stages.front();
    return current ? current->name.left(kStageNameLength) : QString();
}

double cropCoefficient(const CropParams& c, double dd) {
    const double devStart = c.initial, midStart = devStart + c.development;
    const double lateStart = midStart + c.mid, end = lateStart + c.late;
    if (dd <= devStart) return c.kcIni;
    if (dd < midStart) return c.kcIni + (c.kcMid - c.kcIni) * (dd - devStart) / c.development;
    if (dd <= lateStart) return c.kcMid;
    if (dd < end) return c.kcMid + (c.kcEnd - c.kcMid) * (dd - lateStart) / c.late;
    return c.kcEnd;
}

double rootDepth(const CropParams& c, double dd) {
    const double devStart = c.initial, midStart = c.initial + c.development;
    if (dd <= devStart) return std::min(c.rootInitial, c.rootMax);
    if (dd >= midStart || c.development <= 0) return c.rootMax;
    return c.rootInitial + (c.rootMax - c.rootInitial) * (dd - devStart) / c.development;
}

double climateAdjustedKc(double kcTable, double u2, double rhmin, double height) {
    if (height <= 0) return kcTable;
    const double u = std::clamp(u2, 1.0, 6.0);
    const double rh = std::clamp(rhmin, 20.0, 80.0);
    const double h = std::clamp(height, 0.1, 10.0);
    return kcTable + (0.04 * (u - 2) - 0.004 * (rh - 45)) * std::pow(h / 3, 0.3);
}

double depletionFraction(double pTable, double etc) {
    return std::clamp(pTable + 0.04 * (5 - etc), 0.1, 0.8);
}

namespace {

// Degree days published in °F·d convert to °C·d by dividing by 1.8 (same thresholds).
constexpr double fromF(double fahrenheitDays) {
    return fahrenheitDays / 1.8;
}

std::vector<CropParams> makeSeeds() {
    std::vector<CropParams> crops;
    // Every crop: Kc ini/mid/end and the mid-season height from FAO-56 table 12, p and the
    // rooting depth from table 22, 0.15 m of roots through the initial period (ch. 8). The
    // Kc periods sit on stages as FAO-56 ch. 6 defines them: initial to about 10 % cover,
    // development to effective full cover, mid season to the start of senescence, late
    // season to maturity. docs/model.md gives each crop's season in central Arizona.

    // Maize (grain), spring-sown in central Arizona (March). Thresholds 10/30 °C (the
    // 50/86 °F rule). Stages of a 2700 °F·d hybrid, Neild & Newman (1987), National Corn
    // Handbook NCH-40, as tabulated in Abendroth et al. (2011) Iowa State PMR 1009.
    // Kc 0.30/1.20/0.35 (grain harvested dry), h 2 m; p 0.55; Zr 1.0-1.7 m. Periods:
    // initial to V6, development to silking, mid season to dent, late to black layer.
    {
        CropParams c;
        c.name = "Maíz (grano)";
        c.lowerThreshold = 10, c.upperThreshold = 30;
        c.stages = {{"Siembra a emergencia", 0},
                    {"Emergencia (VE)", fromF(120)},
                    {"Seis hojas (V6)", fromF(475)},
                    {"Diez hojas (V10)", fromF(740)},
                    {"Floración femenina (R1)", fromF(1400)},
                    {"Grano en ampolla (R2)", fromF(1660)},
                    {"Grano lechoso (R3)", fromF(1925)},
                    {"Grano pastoso (R4)", fromF(2190)},
                    {"Grano dentado (R5)", fromF(2450)},
                    {"Madurez fisiológica (R6)", fromF(2700)}};
        c.maturity = fromF(2700);
        c.kcIni = 0.30, c.kcMid = 1.20, c.kcEnd = 0.35;
        c.initial = fromF(475);
        c.development = fromF(1400) - fromF(475);
        c.mid = fromF(2450) - fromF(1400);
        c.late = fromF(2700) - fromF(2450);
        c.pTable = 0.55;
        c.rootMax = 1.0;
        c.height = 2.0;
        crops.push_back(c);
    }

    // Desert durum wheat, sown in central Arizona from November to February and harvested
    // in May and June. Thresholds 0/26 °C. The short winter days slow its development, so
    // thermal times from northern spring wheat ripen it in early April; these stages are
    // the degree days the AZMET Maricopa record (2003-2019 mean) accumulates from a
    // 5 December sowing to the dates University of Arizona Cooperative Extension gives for
    // that planting (Ottman, small-grain variety trials at the Maricopa Agricultural
    // Center): tillering in early January, jointing in mid February, flag leaf in early
    // March, heading at the end of March, flowering in early April, soft dough at the end
    // of April and physiological maturity in mid May (harvest from late May). Kc
    // 0.70/1.15/0.25: the initial value is FAO-56's for wheat sown into the winter on soil
    // that does not freeze, where the low ETo keeps the surface wet between irrigations
    // (fig. 29); h 1 m; p 0.55; Zr 1.0-1.5 m. Periods: initial to tillering, development
    // to flag leaf (full cover), mid season to soft dough, late to maturity.
    {
        CropParams c;
        c.name = "Trigo cristalino de desierto";
        c.lowerThreshold = 0, c.upperThreshold = 26;
        c.stages = {{"Siembra a emergencia", 0}, {"Emergencia", 120},
                    {"Amacollamiento", 400},     {"Encañado", 750},
                    {"Hoja bandera", 1000},      {"Espigado", 1380},
                    {"Floración", 1550},         {"Llenado de grano", 1650},
                    {"Grano pastoso", 2000},     {"Madurez fisiológica", 2270}};
        c.maturity = 2270;
        c.kcIni = 0.70, c.kcMid = 1.15, c.kcEnd = 0.25;
        c.initial = 400;
        c.development = 1000 - 400;
        c.mid = 2000 - 1000;
        c.late = 2270 - 2000;
        c.pTable = 0.55;
        c.rootMax = 1.2;
        c.height = 1.0;
        crops.push_back(c);
    }

    // Upland cotton, planted in central Arizona from late March to April and defoliated
    // from late September. Arizona heat units, thresholds 86/55 °F (30/12.8 °C), counted
    // from planting (HUAP), as University of Arizona Cooperative Extension tracks the crop
    // (Silvertooth, az1206 "Following cotton development over the fruiting cycle", and
    // Silvertooth, Norton & Brown, "Cotton growth and development patterns", Series P-103):
    // pinhead squares about 800, first bloom about 1300, peak bloom about 2200, cut-out
    // about 3000, and about 4000 HUAP to 60 % open bolls, when fields are defoliated. Kc
    // 0.35/1.20/0.60, h 1.35 m; p 0.65; Zr 1.0-1.7 m. Periods: initial to pinhead square,
    // development to peak bloom (full cover), mid season to cut-out, late to 60 % open.
    {
        CropParams c;
        c.name = "Algodón upland";
        c.lowerThreshold = fromF(55 - 32), c.upperThreshold = 30;
        c.stages = {{"Siembra a emergencia", 0},
                    {"Emergencia", fromF(100)},
                    {"Primer botón floral", fromF(800)},
                    {"Primera flor", fromF(1300)},
                    {"Floración plena", fromF(2200)},
                    {"Fin de floración (cut-out)", fromF(3000)},
                    {"Madurez (60 % de cápsulas abiertas)", fromF(4000)}};
        c.maturity = fromF(4000);
        c.kcIni = 0.35, c.kcMid = 1.20, c.kcEnd = 0.60;
        c.initial = fromF(800);
        c.development = fromF(2200) - fromF(800);
        c.mid = fromF(3000) - fromF(2200);
        c.late = fromF(4000) - fromF(3000);
        c.pTable = 0.65;
        c.rootMax = 1.2;
        c.height = 1.35;
        crops.push_back(c);
    }

    // Dry beans. Thresholds 10/30 °C (50/86 °F). Stages of the middle maturity group of the
    // High Plains Regional Climate Center AWDN dry bean table (°F·d at the start of each
    // stage, counted there from emergence; used here from sowing). Kc 0.40/1.15/0.35, h
    // 0.4 m; p 0.45; Zr 0.6-0.9 m. Periods: initial to 10 % cover, development to full
    // cover, mid season to dry down, late to maturity.
    {
        CropParams c;
        c.name = "Frijol (grano seco)";
        c.lowerThreshold = 10, c.upperThreshold = 30;
        c.stages = {{"Emergencia", 0},
                    {"Cobertura 10-50 %", fromF(191)},
                    {"Cobertura 50-80 %", fromF(599)},
                    {"Cobertura 80-100 %", fromF(823)},
                    {"Cobertura completa", fromF(1020)},
                    {"Alargamiento de vainas", fromF(1234)},
                    {"Llenado de vainas", fromF(1428.4)},
                    {"Secado", fromF(1641.4)},
                    {"Senescencia", fromF(1856.4)},
                    {"Madurez", fromF(2000)}};
        c.maturity = fromF(2000);
        c.kcIni = 0.40, c.kcMid = 1.15, c.kcEnd = 0.35;
        c.initial = fromF(191);
        c.development = fromF(1020) - fromF(191);
        c.mid = fromF(1641.4) - fromF(1020);
        c.late = fromF(2000) - fromF(1641.4);
        c.pTable = 0.45;
        c.rootMax = 0.6;
        c.height = 0.4;
        crops.push_back(c);
    }
    return crops;
}

}  // namespace

const std::vector<CropParams>& seedCrops() {
    static const std::vector<CropParams> crops = makeSeeds();
    return crops;
}

}  // namespace model
