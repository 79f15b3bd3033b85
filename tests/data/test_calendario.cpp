// The preliminary calendar without a window: its figures (the sowing date a
// year back, gross depth, time, the available water sent) as tables of
// cases, and the demo sowing's calendar from a real model server with the
// demo weather, its recorded irrigations laid over the first rows.
#include <gtest/gtest.h>

#include <cmath>

#include "data/calendario.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "guion.h"
#include "moduloprueba.h"
#include "testserver.h"

namespace {

using std::nullopt;
using std::optional;

struct CasoFecha {
    QDate siembra, enviada;
};

TEST(Calendario, TheSowingDateGoesBackAYearClippedToTheMonth) {
    const CasoFecha casos[] = {{QDate(2020, 2, 29), QDate(2019, 2, 28)},
                               {QDate(2024, 2, 29), QDate(2023, 2, 28)},
                               {QDate(2021, 2, 28), QDate(2020, 2, 28)},
                               {QDate(2021, 3, 31), QDate(2020, 3, 31)},
                               {QDate(2020, 1, 1), QDate(2019, 1, 1)}};
    for (const CasoFecha& c : casos)
        EXPECT_EQ(calendario::FechaSiembraPlan(ds::wallClock(c.siembra, QTime(7, 30))),
                  ds::wallClock(c.enviada, QTime(7, 30)))
            << c.siembra.toString(Qt::ISODate).toStdString();
    EXPECT_FALSE(calendario::FechaSiembraPlan(QDateTime()).isValid());
}

struct CasoBruta {
    optional<double> lamina, maximo, bruta;
};

TEST(Calendario, GrossDepthNeedsBothFiguresAndANonZeroEfficiency) {
    const CasoBruta casos[] = {{6.5, 65, 10.0},         {4, 80, 5.0},           {6.5, 0, nullopt},
                               {6.5, nullopt, nullopt}, {nullopt, 65, nullopt}, {0, 65, 0.0}};
    for (const CasoBruta& c : casos)
        EXPECT_EQ(calendario::LaminaBruta(c.lamina, c.maximo), c.bruta)
            << c.lamina.value_or(-1) << " / " << c.maximo.value_or(-1);
}

struct CasoTiempo {
    optional<double> superficie, bruta, gasto, horas;
};

TEST(Calendario, TimeCountsEmptyAreaAndDepthAsZeroAndNeedsAFlow) {
    const CasoTiempo casos[] = {{1, 3.6, 1, 100.0},
                                {22.5, 15, 120, 78.125},
                                {nullopt, 3.6, 1, 0.0},
                                {1, nullopt, 1, 0.0},
                                {1, 3.6, 0, nullopt},
                                {1, 3.6, nullopt, nullopt},
                                {nullopt, nullopt, 0, nullopt}};
    for (const CasoTiempo& c : casos) {
        const optional<double> h = calendario::Tiempo(c.superficie, c.bruta, c.gasto);
        ASSERT_EQ(h.has_value(), c.horas.has_value()) << c.gasto.value_or(-1);
        if (h) {
            EXPECT_NEAR(*h, *c.horas, 1e-12);
        }
    }
}

TEST(Calendario, ThePlotsAvailableWaterGoesBeforeTheSoils) {
    EXPECT_EQ(calendario::HumedadAprovechable(0.14, 0.2), 0.14);
    EXPECT_EQ(calendario::HumedadAprovechable(0.0, 0.2), 0.0);
    EXPECT_EQ(calendario::HumedadAprovechable(nullopt, 0.2), 0.2);
    EXPECT_EQ(calendario::HumedadAprovechable(nullopt, nullopt), nullopt);
}

// The demo user's spring sowing on "Lote Norte" (2 March 2020, four
// irrigations, station 301, Eficiencia 65, 120 lps, 22.5 ha): asked with
// 2 March 2019; its four irrigations among the rows in date order, each with
// its own day's degree days and stage as the climate series gives them; the
// gross depth and time by the sowing's efficiency and flow, whatever row the
// subsystem catalogue is on; the irrigation record set left on the last.
TEST(Calendario, TheDemoSowingsCalendarFromTheServer) {
    const auto servidor = prueba::iniciarServidor(prueba::Con::DemoYClima);
    Guion ui;
    auto dm = moduloConectado(ui, servidor->port());
    ASSERT_NO_FATAL_FAILURE(prueba::entrar(*dm, "DEMO", "demo clave"));
    ASSERT_TRUE(dm->cdsParcela.locate(campos::parcela::NOMBRE, "Lote Norte"));
    dm->cdsSiembra.first();
    ASSERT_TRUE(dm->cdsCultivo.locate(campos::cultivo::ID_CULTIVO,
                                      dm->cdsSiembra.value(campos::siembra::ID_CULTIVO)));
    ASSERT_TRUE(
        dm->cdsTipo.locate(campos::tipo::ID_TIPO, dm->cdsSiembra.value(campos::siembra::ID_TIPO)));
    ASSERT_TRUE(dm->cdsEstado.locate(campos::estado::ID_ESTADO, 3));
    ASSERT_TRUE(dm->cdsEstacion.locate(campos::estacion::ID_ESTACION, 301));
    // Another system's subsystem current, as the efficiency dialog may leave it.
    dm->cdsSubsistema.last();
    Calendario c(*dm);
    c.Llenar();
    ds::Dataset& p = c.cdsPredicciones;
    EXPECT_EQ(p.param("fechaSiembra").toDateTime(), ds::wallClock(QDate(2019, 3, 2)));
    EXPECT_EQ(p.param("idEstacion").toString(), "301");
    EXPECT_DOUBLE_EQ(p.param("ha").toDouble(), 0.14);
    EXPECT_DOUBLE_EQ(p.param("humedad").toDouble(), 70);
    // The plot, so the calendar takes the rain of its gauge ("Pluviómetro de la casa").
    EXPECT_EQ(p.param("idParcela").toString(),
              dm->cdsParcela.value(campos::parcela::ID_PARCELA).toString());
    EXPECT_FALSE(p.param("idParcela").toString().isEmpty());
    ASSERT_GT(p.recordCount(), 4);
    EXPECT_EQ(p.recNo(), 0);
    ASSERT_EQ(dm->cdsRiego.recordCount(), 4);
    EXPECT_EQ(dm->cdsRiego.recNo(), 3);
    EXPECT_EQ(c.Pie(),
              "Lámina bruta con la eficiencia de la siembra: 65 %; tiempo de riego con su "
              "gasto, 120 lps, y su superficie, 22.5 ha.");

    namespace l = campos::lamina;
    const int cFecha = p.fieldIndex(l::FECHA_RIEGO);
    for (int r = 0; r < p.recordCount(); ++r) {
        EXPECT_EQ(p.valueAt(r, p.fieldIndex(l::NUMERO_RIEGO)).toInt(), r + 1);
        if (r > 0) {
            EXPECT_LE(p.valueAt(r - 1, cFecha).toDateTime(), p.valueAt(r, cFecha).toDateTime());
        }
    }
    // Row 1 is the pre-sowing irrigation: 12 cm ÷ 0.65 = 18.4615 cm, and
    // 22.5 ha × 18.4615 cm ÷ 120 lps × 1000/36 = 96.1538 h, as the main grid.
    EXPECT_EQ(p.valueAt(0, cFecha).toDateTime(), ds::wallClock(QDate(2020, 3, 2), QTime(7, 0)));
    EXPECT_DOUBLE_EQ(p.valueAt(0, p.fieldIndex(l::LAMINA)).toDouble(), 12.0);
    EXPECT_NEAR(p.valueAt(0, p.fieldIndex("LAMINA_BRUTA")).toDouble(), 18.461538, 1e-6);
    EXPECT_NEAR(p.valueAt(0, p.fieldIndex("TIEMPO")).toDouble(), 96.153846, 1e-6);

    // Each recorded day's degree days and stage are the climate series' for that day.
    const QDate ultimo = dm->cdsRiego.field(campos::riego::INI).asDateTime().date();
    dm->ConsultarClima(ds::wallClock(QDate(2020, 3, 2)), ds::wallClock(ultimo));
    ds::Dataset& clima = dm->cdsClima;
    for (int k = 0; k < 4; ++k) {
        const QVariant ini = dm->cdsRiego.valueAt(k, dm->cdsRiego.fieldIndex(campos::riego::INI));
        int fila = -1;
        for (int r = 0; r < p.recordCount(); ++r)
            if (p.valueAt(r, cFecha) == ini) fila = r;
        ASSERT_GE(fila, 0) << ini.toString().toStdString();
        EXPECT_EQ(p.valueAt(fila, p.fieldIndex(l::LAMINA)),
                  dm->cdsRiego.valueAt(k, dm->cdsRiego.fieldIndex(campos::riego::LAMINA)));
        EXPECT_EQ(p.valueAt(fila, p.fieldIndex(l::MENSAJE)), QVariant(QString("")));
        ASSERT_TRUE(clima.locate(campos::clima::FECHA, ds::wallClock(ini.toDateTime().date())));
        EXPECT_DOUBLE_EQ(p.valueAt(fila, p.fieldIndex(l::DGCA)).toDouble(),
                         clima.field(campos::clima::ACUMULADO).asFloat());
        EXPECT_EQ(p.valueAt(fila, p.fieldIndex(l::ETAPA)).toString(),
                  clima.field(campos::clima::ETAPA).asString());
    }
    EXPECT_TRUE(ui.errores.isEmpty());
}

}  // namespace
