// Volume, gross depth, efficiency and water productivity of irrigation rows,
// and the irrigation-time relation the scheduling commands use.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <optional>

#include "data/calculos.h"
#include "dataset/values.h"

namespace {

using ds::FieldKind;
using Num = std::optional<double>;
constexpr std::nullopt_t vacio = std::nullopt;
const QString kFmt = QStringLiteral("#,##0.00");

// cdsRiego and cdsConsultaUsuario as the data module declares them.
struct Riegos {
    ds::Dataset riego{QStringLiteral("cdsRiego")};
    ds::Dataset consulta{QStringLiteral("cdsConsultaUsuario")};
    int claves = 0;

    Riegos() {
        riego.addField(ds::textField("ID_RIEGO", 38, true));
        riego.addField(ds::textField("ID_SIEMBRA", 38));
        riego.addField(ds::field("INI", FieldKind::Timestamp, false, "Inicio"));
        riego.addField(ds::field("HORAS", FieldKind::Double, false, "Horas", kFmt));
        riego.addField(ds::field("AVANCE", FieldKind::Double, false, "Superficie (ha)", kFmt));
        riego.addField(ds::field("GASTO", FieldKind::Double, false, "Q (lps)", kFmt));
        riego.addField(ds::field("LAMINA", FieldKind::Double, false, "Ln (cm)", kFmt));
        riego.addField(ds::field("NOTAS", FieldKind::Blob, false, "Notas"));
        riego.addField(ds::calcField("VOLUMEN", FieldKind::Double, "Vol (m³)", kFmt));
        riego.addField(ds::calcField("LAMINA_BRUTA", FieldKind::Double, "Lb (cm)", kFmt));
        riego.addField(ds::calcField("EA", FieldKind::Double, "EA (%)", kFmt));
        riego.onCalcFields = calculos::cdsRiegoCalcFields();
        riego.onNewRecord = [this](ds::Dataset& d) {
            d.setValue("ID_RIEGO", QStringLiteral("{R-%1}").arg(++claves));
        };
        riego.createDataSet();

        consulta.addField(ds::textField("USUARIO", 30, false, "Usuario"));
        consulta.addField(ds::textField("PARCELA", 50, false, "Parcela"));
        consulta.addField(ds::textField("UBICACION", 50, false, "Ubicación"));
        consulta.addField(ds::textField("SIEMBRA", 50, false, "Siembra"));
        consulta.addField(ds::field("FECHA", FieldKind::Timestamp, false, "Fecha de siembra"));
        consulta.addField(ds::field("RENDIMIENTO", FieldKind::Double, false, "Rendimiento"));
        consulta.addField(ds::textField("CULTIVO", 50, false, "Cultivo"));
        consulta.addField(ds::textField("CICLO", 50, false, "Ciclo agrícola"));
        consulta.addField(ds::textField("VARIEDAD", 50, false, "Variedad"));
        consulta.addField(ds::textField("TIPO", 50, false, "Tipo"));
        consulta.addField(ds::field("INI", FieldKind::Timestamp, false, "Inicio"));
        consulta.addField(ds::field("HORAS", FieldKind::Double, false, "Horas", kFmt));
        consulta.addField(ds::field("AVANCE", FieldKind::Double, false, "Superficie (ha)", kFmt));
        consulta.addField(ds::field("GASTO", FieldKind::Double, false, "Q (lps)", kFmt));
        consulta.addField(ds::calcField("VOLUMEN", FieldKind::Double, "Volumen", kFmt));
        consulta.addField(ds::field("LAMINA", FieldKind::Double, false, "Ln (cm)", kFmt));
        consulta.addField(ds::calcField("LAMINA_BRUTA", FieldKind::Double, "Lb (cm)", kFmt));
        consulta.addField(ds::calcField("EA", FieldKind::Double, {}, kFmt));
        consulta.addField(ds::calcField("ProdAgua", FieldKind::Double, {}, kFmt));
        consulta.onCalcFields = calculos::cdsConsultaUsuarioCalcFields();
        consulta.createDataSet();
    }
};

const QDateTime kIni = ds::wallClock(QDate(2024, 5, 10), QTime(7, 30));

QVariant valor(Num n) {
    return n ? QVariant(*n) : QVariant();
}

void expectValue(ds::Dataset& d, const char* campo, Num esperado) {
    ds::Field f = d.field(campo);
    if (!esperado) {
        EXPECT_TRUE(f.isNull()) << campo << " should be blank, is " << f.asFloat();
        return;
    }
    ASSERT_FALSE(f.isNull()) << campo << " should be " << *esperado << ", is blank";
    EXPECT_NEAR(f.asFloat(), *esperado, 1e-9) << campo;
}

QString shown(ds::Dataset& d, const char* campo) {
    ds::Field f = d.field(campo);
    return ds::displayText(f.def(), f.value(), QLocale::c());
}

// ---------------------------------------------------------------- per row

struct RowCase {
    const char* name;
    bool ini;
    Num horas, gasto, avance, lamina, rendimiento;
    Num volumen, bruta, ea, prodAgua;
};
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

void fill(ds::Dataset& d, const RowCase& c, bool conRendimiento) {
    d.append();
    if (c.ini) d.setValue("INI", kIni);
    d.setValue("HORAS", valor(c.horas));
    d.setValue("GASTO", valor(c.gasto));
    d.setValue("AVANCE", valor(c.avance));
    d.setValue("LAMINA", valor(c.lamina));
    if (conRendimiento) d.setValue("RENDIMIENTO", valor(c.rendimiento));
    d.post();
}

const RowCase kRowCases[] = {
    // name                       INI    HORAS  GASTO  AVANCE LAMINA REND   VOLUMEN LB     EA
    // ProdAgua
    {"WorkedExample", true, 5, 20, 1, 2.7, 9, 360, 3.6, 75, 25},
    {"GrossDepthIsPerHectare", true, 5, 20, 2, 0.9, 9, 360, 1.8, 50, 50},
    {"AvanceZero", true, 5, 20, 0, 2.7, 9, vacio, vacio, vacio, 0},
    {"AvanceNegative", true, 5, 20, -1, 2.7, 9, vacio, vacio, vacio, 0},
    {"IniEmpty", false, 5, 20, 1, 2.7, 9, vacio, vacio, vacio, 0},
    {"HorasEmpty", true, vacio, 20, 1, 2.7, 9, vacio, vacio, vacio, 0},
    {"GastoEmpty", true, 5, vacio, 1, 2.7, 9, vacio, vacio, vacio, 0},
    {"AvanceEmpty", true, 5, 20, vacio, 2.7, 9, vacio, vacio, vacio, 0},
    {"HorasZero", true, 0, 20, 1, 2.7, 9, 0, 0, vacio, 0},
    {"LaminaEmpty", true, 5, 20, 1, vacio, 9, 360, 3.6, 0, 25},
    {"GastoNegative", true, 5, -20, 1, 2.7, 9, -360, -3.6, vacio, 0},
    {"RendimientoEmpty", true, 5, 20, 1, 2.7, vacio, 360, 3.6, 75, 0},
    {"NothingEntered", false, vacio, vacio, vacio, vacio, vacio, vacio, vacio, vacio, 0},
};

class IrrigationRow : public ::testing::TestWithParam<RowCase> {
  protected:
    Riegos s;
};

TEST_P(IrrigationRow, RiegoDerivesVolumeGrossDepthAndEfficiency) {
    const RowCase& c = GetParam();
    fill(s.riego, c, false);
    expectValue(s.riego, "VOLUMEN", c.volumen);
    expectValue(s.riego, "LAMINA_BRUTA", c.bruta);
    expectValue(s.riego, "EA", c.ea);
}

TEST_P(IrrigationRow, ConsultationDerivesTheSameAndWaterProductivity) {
    const RowCase& c = GetParam();
    fill(s.consulta, c, true);
    expectValue(s.consulta, "VOLUMEN", c.volumen);
    expectValue(s.consulta, "LAMINA_BRUTA", c.bruta);
    expectValue(s.consulta, "EA", c.ea);
    expectValue(s.consulta, "ProdAgua", c.prodAgua);
}

INSTANTIATE_TEST_SUITE_P(Cases, IrrigationRow, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IrrigationDisplay, BlankAndZeroShowDifferently) {
    Riegos s;
    fill(s.consulta, kRowCases[0], true);
    EXPECT_EQ(shown(s.consulta, "VOLUMEN"), "360.00");
    EXPECT_EQ(shown(s.consulta, "LAMINA_BRUTA"), "3.60");
    EXPECT_EQ(shown(s.consulta, "EA"), "75.00");
    EXPECT_EQ(shown(s.consulta, "ProdAgua"), "25.00");

    fill(s.consulta, kRowCases[2], true);  // AVANCE 0
    EXPECT_EQ(shown(s.consulta, "VOLUMEN"), "");
    EXPECT_EQ(shown(s.consulta, "EA"), "");
    EXPECT_EQ(shown(s.consulta, "ProdAgua"), "0.00");
}

// ---------------------------------------------------------------- editing

class IrrigationEditing : public ::testing::Test {
  protected:
    Riegos s;
    ds::Dataset& r = s.riego;
};

TEST_F(IrrigationEditing, DerivedValuesFollowEachEditBeforePost) {
    fill(r, kRowCases[0], false);
    r.edit();
    r.setValue("HORAS", 10);
    ASSERT_EQ(r.state(), ds::Dataset::State::Edit);
    expectValue(r, "VOLUMEN", 720);
    expectValue(r, "LAMINA_BRUTA", 7.2);
    expectValue(r, "EA", 37.5);

    r.setValue("HORAS", QVariant());
    expectValue(r, "VOLUMEN", vacio);
    expectValue(r, "LAMINA_BRUTA", vacio);
    expectValue(r, "EA", vacio);

    r.cancel();
    expectValue(r, "VOLUMEN", 360);
    expectValue(r, "EA", 75);
}

TEST_F(IrrigationEditing, AnIrrigationWithoutStartShowsNothingUntilTheStartIsEntered) {
    r.append();
    r.setValue("AVANCE", 1);
    r.setValue("GASTO", 20);
    r.setValue("LAMINA", 2.7);
    r.setValue("HORAS", 5);
    expectValue(r, "VOLUMEN", vacio);
    expectValue(r, "EA", vacio);
    r.post();

    r.edit();
    r.setValue("INI", kIni);
    expectValue(r, "VOLUMEN", 360);
    expectValue(r, "LAMINA_BRUTA", 3.6);
    expectValue(r, "EA", 75);
}

// ---------------------------------------------------------------- hours

struct HoursCase {
    const char* name;
    double area, lamina, eficiencia, gasto;
    double horas;
};
void PrintTo(const HoursCase& c, std::ostream* os) {
    *os << c.name;
}

const HoursCase kHoursCases[] = {
    // 5 cm gross over 2 ha is 1000 m³; at 50 lps that takes 20000 s.
    {"SchedulingExample", 2, 3.5, 70, 50, 50.0 / 9},
    {"WorkedIrrigation", 1, 2.7, 75, 20, 5},
    {"LargeField", 10, 4, 80, 100, 125.0 / 9},
    {"SmallFlow", 0.25, 1.2, 60, 2.5, 50.0 / 9},
};

class IrrigationHours : public ::testing::TestWithParam<HoursCase> {};

TEST_P(IrrigationHours, FollowTheAreaDepthEfficiencyAndFlow) {
    const HoursCase& c = GetParam();
    EXPECT_NEAR(calculos::horasDeRiego(c.area, c.lamina, c.eficiencia, c.gasto), c.horas,
                c.horas * 1e-14);
}

// An irrigation scheduled with these hours shows back the gross depth it was
// scheduled for and the sowing's efficiency.
TEST_P(IrrigationHours, ShowBackTheEfficiencyTheyWereComputedFor) {
    const HoursCase& c = GetParam();
    Riegos s;
    s.riego.append();
    s.riego.setValue("INI", kIni);
    s.riego.setValue("LAMINA", c.lamina);
    s.riego.setValue("HORAS", calculos::horasDeRiego(c.area, c.lamina, c.eficiencia, c.gasto));
    s.riego.setValue("AVANCE", c.area);
    s.riego.setValue("GASTO", c.gasto);
    s.riego.post();
    expectValue(s.riego, "LAMINA_BRUTA", c.lamina / c.eficiencia * 100);
    expectValue(s.riego, "EA", c.eficiencia);
    EXPECT_EQ(shown(s.riego, "EA"), QString::number(c.eficiencia, 'f', 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, IrrigationHours, ::testing::ValuesIn(kHoursCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IrrigationHoursDivisors, ZeroEfficiencyOrFlowGiveInfinityOrNaN) {
    struct Case {
        double area, lamina, eficiencia, gasto;
        bool nan;
    };
    const Case cases[] = {
        {2, 3.5, 0, 50, false},
        {2, 0, 0, 50, true},
        {2, 3.5, 70, 0, false},
        {0, 3.5, 70, 0, true},
    };
    for (const Case& c : cases) {
        const double h = calculos::horasDeRiego(c.area, c.lamina, c.eficiencia, c.gasto);
        SCOPED_TRACE(testing::Message() << c.area << " ha, " << c.lamina << " cm, " << c.eficiencia
                                        << " %, " << c.gasto << " lps");
        if (c.nan)
            EXPECT_TRUE(std::isnan(h)) << h;
        else
            EXPECT_TRUE(std::isinf(h)) << h;
    }
}

}  // namespace
