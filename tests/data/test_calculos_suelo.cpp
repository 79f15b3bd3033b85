// Soil water properties of soil textures and strata, and the strata's
// thickness-weighted values.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "data/calculos.h"
#include "dataset/dataerror.h"
#include "dataset/values.h"

namespace {

using ds::FieldKind;
using Num = std::optional<double>;
constexpr std::nullopt_t vacio = std::nullopt;

QVariant valor(Num n) {
    return n ? QVariant(*n) : QVariant();
}

void expectAggregate(const char* campo, const QVariant& v, Num esperado) {
    if (!esperado) {
        EXPECT_FALSE(v.isValid()) << campo << " should be blank, is " << v.toDouble();
        return;
    }
    ASSERT_TRUE(v.isValid()) << campo << " should be " << *esperado << ", is blank";
    EXPECT_NEAR(v.toDouble(), *esperado, 1e-12) << campo;
}

void expectValue(ds::Dataset& d, const char* campo, Num esperado) {
    ds::Field f = d.field(campo);
    if (!esperado) {
        EXPECT_TRUE(f.isNull()) << campo << " should be blank, is " << f.asFloat();
        return;
    }
    ASSERT_FALSE(f.isNull()) << campo << " should be " << *esperado << ", is blank";
    EXPECT_NEAR(f.asFloat(), *esperado, 1e-12) << campo;
}

// ---------------------------------------------------------------- textures

// cdsSuelo as the data module declares it.
struct Suelos {
    ds::Dataset set{QStringLiteral("cdsSuelo")};
    Suelos() {
        ds::FieldDef id = ds::textField("ID_SUELO", 38, true);
        id.providerFlags = ds::KeyProviderFlags;
        set.addField(id);
        set.addField(ds::field("ARCILLA", FieldKind::Double));
        set.addField(ds::field("ARENA", FieldKind::Double));
        set.addField(ds::textField("NOMBRE", 50, false, "Nombre"));
        set.addField(ds::field("MO", FieldKind::Double));
        set.addField(ds::field("DA", FieldKind::Double));
        set.addField(ds::calcField("LIMO", FieldKind::Double));
        set.addField(ds::calcField("CC", FieldKind::Double));
        set.addField(ds::calcField("PMP", FieldKind::Double));
        set.addField(ds::calcField("HA", FieldKind::Double));
        set.addField(ds::calcField("SATURACION", FieldKind::Double));
        set.onCalcFields = calculos::cdsSueloCalcFields;
        set.createDataSet();
    }
    void add(Num arcilla, Num arena, Num mo, Num da) {
        set.append();
        set.setValue("ID_SUELO", QStringLiteral("{S-%1}").arg(set.recordCount()));
        set.setValue("ARCILLA", valor(arcilla));
        set.setValue("ARENA", valor(arena));
        set.setValue("MO", valor(mo));
        set.setValue("DA", valor(da));
        set.post();
    }
};

struct TextureCase {
    const char* name;
    Num arcilla, arena, mo, da;
    Num limo, cc, pmp, saturacion, ha;
};
void PrintTo(const TextureCase& c, std::ostream* os) {
    *os << c.name;
}

const TextureCase kTextureCases[] = {
    // name                          ARCILLA ARENA  MO     DA     LIMO   CC       PMP SATURACION HA
    {"WorkedExample", 30, 40, 2, 1.3, 30, 0.34326, 0.20214, 0.50943396226415094, 0.14112},
    {"NoClay", vacio, 40, 2, 1.3, vacio, vacio, vacio, vacio, vacio},
    {"NoSand", 30, vacio, 2, 1.3, vacio, vacio, vacio, vacio, vacio},
    {"NoBulkDensity", 30, 40, 2, vacio, 30, vacio, vacio, vacio, vacio},
    {"BulkDensityNoOrganicMatter", 30, 40, vacio, 1.3, 30, vacio, vacio, vacio, vacio},
    {"ZerosAreValues", 0, 0, 0, 0, 100, 0.3486, 0.0854, 1, 0.2632},
    {"NothingClamped", 60, 50, 0, 2.9, -10, 0.27858, 0.27662, -0.0943396226415094, 0.00196},
};

class Texture : public ::testing::TestWithParam<TextureCase> {};

TEST_P(Texture, DerivesSiltAndWaterContents) {
    const TextureCase& c = GetParam();
    Suelos s;
    s.add(c.arcilla, c.arena, c.mo, c.da);
    expectValue(s.set, "LIMO", c.limo);
    expectValue(s.set, "CC", c.cc);
    expectValue(s.set, "PMP", c.pmp);
    expectValue(s.set, "SATURACION", c.saturacion);
    expectValue(s.set, "HA", c.ha);
}

INSTANTIATE_TEST_SUITE_P(Cases, Texture, ::testing::ValuesIn(kTextureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Summing the regression terms first and adding the constant last differs in
// the last bit for these textures; HA is the difference of the stored values.
TEST(TextureRounding, TermsAccumulateFromTheConstantLeftToRight) {
    struct Case {
        double arcilla, arena, mo, da;
        double cc, pmp;
    };
    const Case cases[] = {
        {30, 40, 2, 1.3, 0x1.5f7f8ca8198f2p-2, 0x1.9dfb9389b5202p-3},
        {60, 50, 0, 2.9, 0x1.1d441355475a4p-2, 0x1.1b4245f5ad96bp-2},
    };
    for (const Case& c : cases) {
        Suelos s;
        s.add(c.arcilla, c.arena, c.mo, c.da);
        SCOPED_TRACE(testing::Message() << "ARCILLA " << c.arcilla << ", ARENA " << c.arena);
        EXPECT_EQ(s.set.field("CC").asFloat(), c.cc);
        EXPECT_EQ(s.set.field("PMP").asFloat(), c.pmp);
        EXPECT_EQ(s.set.field("HA").asFloat(), c.cc - c.pmp);
    }
}

// ---------------------------------------------------------------- strata

// cdsEstratos as the data module creates it, with its weighted values.
struct Estratos {
    ds::Dataset set{QStringLiteral("cdsEstratos")};
    Estratos() {
        set.addField(ds::textField("ID_ESTRATOS", 38));
        set.addField(ds::field("ESPESOR", FieldKind::Double, false, "Espesor"));
        set.addField(ds::field("CC", FieldKind::Double));
        set.addField(ds::field("PMP", FieldKind::Double));
        set.addField(ds::field("SATURACION", FieldKind::Double));
        set.addField(ds::calcField("HA", FieldKind::Double, "Humedad Aprovechable"));
        for (const calculos::Agregado& a : calculos::kAgregadosEstratos)
            set.addAggregate(a.nombre, a.expresion);
        set.onCalcFields = calculos::cdsEstratosCalcFields;
        set.createDataSet();
    }
    void add(Num espesor, Num cc, Num pmp, Num saturacion) {
        set.append();
        set.setValue("ID_ESTRATOS", QStringLiteral("{E-%1}").arg(set.recordCount()));
        set.setValue("ESPESOR", valor(espesor));
        set.setValue("CC", valor(cc));
        set.setValue("PMP", valor(pmp));
        set.setValue("SATURACION", valor(saturacion));
        set.post();
    }
    QVariant agregado(const char* nombre) { return set.aggregateValue(nombre); }
};

struct StratumCase {
    const char* name;
    Num cc, pmp;
    double ha;
};
void PrintTo(const StratumCase& c, std::ostream* os) {
    *os << c.name;
}

const StratumCase kStratumCases[] = {
    {"Both", 0.34326, 0.20214, 0.14112},
    {"CcWithoutPmp", 0.3, vacio, 0},
    {"PmpWithoutCc", vacio, 0.1, 0},
    {"Neither", vacio, vacio, 0},
    {"ZeroCc", 0, 0.1, -0.1},
    {"PmpAboveCcNotClamped", 0.1, 0.25, -0.15},
};

class Stratum : public ::testing::TestWithParam<StratumCase> {};

TEST_P(Stratum, AvailableWaterIsAValueEvenWhenIncomplete) {
    const StratumCase& c = GetParam();
    Estratos e;
    e.add(30, c.cc, c.pmp, 0.45);
    expectValue(e.set, "HA", c.ha);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stratum, ::testing::ValuesIn(kStratumCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Capa {
    Num espesor, cc, pmp, saturacion;
};

struct WeightedCase {
    const char* name;
    std::vector<Capa> capas;
    Num ccPond, pmpPond, satPond, haPond;
};
void PrintTo(const WeightedCase& c, std::ostream* os) {
    *os << c.name;
}

const double kSatEjemplo = 1 - 1.3 / 2.65;

const WeightedCase kWeightedCases[] = {
    {"WorkedExample",
     {{30, 0.34326, 0.20214, kSatEjemplo}, {70, 0.25, 0.12, 0.45}},
     0.277978,
     0.144642,
     (30 * kSatEjemplo + 70 * 0.45) / 100,
     0.133336},
    {"SingleStratum", {{25, 0.3, 0.1, 0.4}}, 0.3, 0.1, 0.4, 0.2},
    {"NoStrata", {}, vacio, vacio, vacio, vacio},
    {"ZeroThickness", {{0, 0.3, 0.1, 0.4}}, vacio, vacio, vacio, vacio},
    {"ThicknessesCancel", {{10, 0.3, 0.1, 0.4}, {-10, 0.2, 0.1, 0.5}}, vacio, vacio, vacio, vacio},
    {"OnlyEmptyThickness", {{vacio, 0.3, 0.1, 0.4}}, vacio, vacio, vacio, vacio},
    {"EmptyThicknessWeighsNothing",
     {{vacio, 0.9, 0.9, 0.9}, {20, 0.3, 0.1, 0.4}},
     0.3,
     0.1,
     0.4,
     0.2},
    // The second stratum's own HA is 0, but HA_POND takes its stored CC.
    {"StratumWithoutPmp", {{50, 0.3, 0.1, 0.4}, {50, 0.25, vacio, 0.5}}, 0.275, 0.05, 0.45, 0.225},
    {"StratumWithoutCcOrSaturation",
     {{50, 0.3, 0.1, 0.4}, {50, vacio, 0.1, vacio}},
     0.15,
     0.1,
     0.2,
     0.05},
};

class WeightedStrata : public ::testing::TestWithParam<WeightedCase> {};

TEST_P(WeightedStrata, AreThicknessWeightedMeans) {
    const WeightedCase& c = GetParam();
    Estratos e;
    for (const Capa& k : c.capas) e.add(k.espesor, k.cc, k.pmp, k.saturacion);
    const QVariant cc = e.agregado("CC_POND"), pmp = e.agregado("PMP_POND"),
                   ha = e.agregado("HA_POND");
    expectAggregate("CC_POND", cc, c.ccPond);
    expectAggregate("PMP_POND", pmp, c.pmpPond);
    expectAggregate("SAT_POND", e.agregado("SAT_POND"), c.satPond);
    expectAggregate("HA_POND", ha, c.haPond);
    if (ha.isValid()) {
        EXPECT_NEAR(ha.toDouble(), cc.toDouble() - pmp.toDouble(), 1e-15);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WeightedStrata, ::testing::ValuesIn(kWeightedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WeightedStrataLifetime, EveryStratumNotDeletedKeepsCounting) {
    Estratos e;
    e.add(30, 0.3, 0.1, 0.4);  // entered for an earlier plot
    e.add(10, 0.2, 0.1, 0.5);
    EXPECT_NEAR(ds::variantToDouble(e.agregado("HA_POND")), (30 * 0.2 + 10 * 0.1) / 40, 1e-12);
    e.set.first();
    e.set.remove();
    EXPECT_NEAR(ds::variantToDouble(e.agregado("HA_POND")), 0.1, 1e-12);
    e.set.remove();
    EXPECT_THROW(ds::variantToDouble(e.agregado("HA_POND")), ds::DataError)
        << "no strata left, no value to read";
}

}  // namespace
