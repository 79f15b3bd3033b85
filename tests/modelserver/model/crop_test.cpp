// Degree days, crop curves and the seed crop table.
#include "crop.h"

#include <gtest/gtest.h>

using namespace model;

namespace {

struct DegreeDayCase {
    double tmax, tmin, lower, upper, expected;
};

class DegreeDays : public testing::TestWithParam<DegreeDayCase> {};

TEST_P(DegreeDays, HorizontalCutoff) {
    const auto& c = GetParam();
    EXPECT_NEAR(degreeDays(c.tmax, c.tmin, c.lower, c.upper), c.expected, 1e-12)
        << c.tmax << "/" << c.tmin << " in [" << c.lower << ", " << c.upper << "]";
}

INSTANTIATE_TEST_SUITE_P(
    AroundThresholds, DegreeDays,
    testing::Values(
        // maize 10/30
        DegreeDayCase{25, 15, 10, 30, 10},      // both inside
        DegreeDayCase{9, 5, 10, 30, 0},         // both below
        DegreeDayCase{10, 10, 10, 30, 0},       // at the lower threshold
        DegreeDayCase{15, 5, 10, 30, 2.5},      // Tmin raised to 10
        DegreeDayCase{10.2, 9.8, 10, 30, 0.1},  // just across the lower threshold
        DegreeDayCase{35, 20, 10, 30, 15},      // Tmax cut to 30
        DegreeDayCase{30, 30, 10, 30, 20},      // at the upper threshold
        DegreeDayCase{38, 32, 10, 30, 20},      // both above: the most a day can give
        DegreeDayCase{42, 4, 10, 30, 10},       // both limited
        // spring wheat 0/26 and cotton 15.6/30
        DegreeDayCase{-2, -12, 0, 26, 0}, DegreeDayCase{6, -4, 0, 26, 3},
        DegreeDayCase{40, 20, 15.6, 30, 9.4}, DegreeDayCase{20, 10, 15.6, 30, 2.2}));

CropParams simpleCrop() {
    CropParams c;
    c.stages = {{"A", 0}, {"B", 100}, {"C", 250}};
    c.maturity = 400;
    c.kcIni = 0.3, c.kcMid = 1.2, c.kcEnd = 0.6;
    c.initial = 100, c.development = 100, c.mid = 100, c.late = 100;
    c.rootInitial = 0.2, c.rootMax = 1.2;
    return c;
}

struct CurveCase {
    double accumulated, kc, root;
    const char* stage;
};

class CropCurves : public testing::TestWithParam<CurveCase> {};

TEST_P(CropCurves, KcRootAndStage) {
    const CropParams c = simpleCrop();
    const auto& p = GetParam();
    EXPECT_NEAR(cropCoefficient(c, p.accumulated), p.kc, 1e-12);
    EXPECT_NEAR(rootDepth(c, p.accumulated), p.root, 1e-12);
    EXPECT_EQ(stageAt(c, p.accumulated), QString(p.stage));
}

INSTANTIATE_TEST_SUITE_P(
    FaoShapeInDegreeDays, CropCurves,
    testing::Values(CurveCase{0, 0.3, 0.2, "A"},     // sowing
                    CurveCase{99.9, 0.3, 0.2, "A"},  // roots still at their initial depth
                    CurveCase{100, 0.3, 0.2, "B"},   // development starts; stage B starts
                    CurveCase{150, 0.75, 0.7, "B"},  // half way up
                    CurveCase{200, 1.2, 1.2, "B"},   // full cover: roots at PRMAX
                    CurveCase{250, 1.2, 1.2, "C"},
                    CurveCase{350, 0.9, 1.2, "C"},  // half way down the late period
                    CurveCase{400, 0.6, 1.2, "C"},
                    CurveCase{900, 0.6, 1.2, "C"}));  // after maturity

TEST(StageNames, AreCutToTheColumnWidth) {
    CropParams c;
    c.stages = {{QString(80, QChar('x')), 0}};
    EXPECT_EQ(stageAt(c, 10).size(), kStageNameLength);
    EXPECT_TRUE(stageAt(CropParams{}, 10).isEmpty());
}

struct PCase {
    double pTable, etc, expected;
};

class DepletionFraction : public testing::TestWithParam<PCase> {};

TEST_P(DepletionFraction, AdjustedForTheDaysEtc) {
    EXPECT_NEAR(depletionFraction(GetParam().pTable, GetParam().etc), GetParam().expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Fao56Page162, DepletionFraction,
                         testing::Values(PCase{0.55, 5, 0.55}, PCase{0.55, 10, 0.35},
                                         PCase{0.55, 2, 0.67}, PCase{0.65, 0, 0.8},  // capped
                                         PCase{0.45, 15, 0.1},                       // floored
                                         PCase{0.45, 20, 0.1}));

// The seed table is what the server stores; it must be internally coherent.
TEST(SeedCrops, AreCoherent) {
    ASSERT_GE(seedCrops().size(), 4u);
    for (const CropParams& c : seedCrops()) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_FALSE(c.stages.empty());
        EXPECT_EQ(c.stages.front().start, 0);
        for (size_t i = 1; i < c.stages.size(); ++i)
            EXPECT_LT(c.stages[i - 1].start, c.stages[i].start);
        for (const Stage& s : c.stages) EXPECT_LE(s.name.size(), kStageNameLength);
        EXPECT_NEAR(c.stages.back().start, c.maturity, 1e-9);  // last stage is maturity
        EXPECT_NEAR(c.initial + c.development + c.mid + c.late, c.maturity, 1e-9);
        EXPECT_GT(c.initial, 0);
        EXPECT_GT(c.development, 0);
        EXPECT_GT(c.mid, 0);
        EXPECT_GT(c.late, 0);
        EXPECT_LT(c.lowerThreshold, c.upperThreshold);
        EXPECT_LT(c.rootInitial, c.rootMax);
        EXPECT_GT(c.kcMid, c.kcIni);
        EXPECT_GE(c.pTable, 0.1);
        EXPECT_LE(c.pTable, 0.8);
    }
}

}  // namespace
