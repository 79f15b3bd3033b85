// The scheduling commands against a real model server with the station
// weather imported (its "today" is 2020-06-15): what they ask, what they add
// or change in the irrigations of the current sowing, and what reaches the
// server.
#include <gtest/gtest.h>

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>

#include "data/programacion.h"
#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/values.h"
#include "guion.h"
#include "moduloprueba.h"
#include "testserver.h"

// GoogleTest finds PrintTo by argument-dependent lookup, and QString belongs to the global
// namespace, so this function has to stay outside the unnamed namespace below. With it, a failed
// comparison shows the quoted text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace prueba;
using State = ds::Dataset::State;
using zt::json;

// The question ConfirmarCambios asks. Tests compare the whole list of questions with a list
// holding just this one, so a second, unexpected question fails them as well.
const QString kGuardar = QStringLiteral("¿Desea guardar los cambios?");

// The scripted person, also keeping what the input box was shown and how
// deep the hourglass went.
struct GuionProg : Guion {
    QStringList propuestas;  // "titulo|etiqueta|valor"
    // The deepest hourglass nesting seen since nuevaSiembra last reset it: 0 means the command
    // showed no hourglass, 1 that it showed one without nesting another inside it.
    int cursorMaximo = 0;
    // The box is recorded before the scripted answer is fetched, so a proposal is kept even when
    // the answer is Cancel.
    std::optional<QString> entrada(const QString& t, const QString& e, const QString& v) override {
        propuestas << t + '|' + e + '|' + v;
        return Guion::entrada(t, e, v);
    }
    // The base call comes first because the maximum is taken from the depth it leaves in cursor.
    // After a matched on and off, cursor is back at 0 while cursorMaximo still says 1.
    void cursorEspera(bool activo) override {
        Guion::cursorEspera(activo);
        cursorMaximo = std::max(cursorMaximo, cursor);
    }
};

// Rewrites the forecast packet on its way from the server.
class Reescritura : public ds::Provider {
  public:
    // The real provider is held by plain pointer and not owned, so it has to outlive this wrapper.
    // The change function is moved in and kept, and whatever it captures by reference must still
    // be alive at each fetch.
    Reescritura(ds::Provider* real, std::function<void(json&)> cambio)
        : real_(real), cambio_(std::move(cambio)) {}
    // Parses the real provider's packet, lets the change function edit it in place and serializes
    // it again, so the dataset decodes the altered answer as if the server had sent it. An
    // exception from the real fetch passes straight through, before any change is made.
    QByteArray fetch(const ds::Params& params) override {
        json p = json::parse(real_->fetch(params).toStdString());
        cambio_(p);
        return QByteArray::fromStdString(p.dump());
    }
    QByteArray apply(const QByteArray& d, int maxErrors) override {
        return real_->apply(d, maxErrors);
    }

  private:
    ds::Provider* real_;
    std::function<void(json&)> cambio_;
};

// What a test's sowing differs in.
struct Datos {
    // Tests fill this struct with designated initializers, which C++ requires in declaration
    // order, so moving a member breaks those calls. The QVariant members can be left null, to
    // stand for a value the person did not enter.
    QVariant ha = 0.14;  // of the plot
    double superficie = 2;
    QVariant gasto = 50.0;
    QVariant eficiencia = 70.0;
    const char* tipo = "Maíz grano ciclo intermedio";
    QDate fecha = QDate(2020, 3, 2);  // of the sowing
};

// Sown on the server's "today": the first irrigation falls due two days later. A sowing of
// 2 March never irrigated is long overdue by then, and the server says so instead.
const QDate kHoy(2020, 6, 15);

// One server with the station weather for the whole file; each test logs in
// as a fresh user and builds its own plot and sowing.
class Programa : public ConServidor<Con::Clima> {
  protected:
    // Static because it runs in the default initializer of dm, while the fixture is still being
    // constructed and before SetUp logs in.
    static std::unique_ptr<TdmData> nuevoModulo(Interaccion& ui) {
        return moduloConectado(ui, servidor->port());
    }

    void SetUp() override { entrar(*dm, nuevoLogin("PROG")); }

    // Puts cdsCultivo and cdsTipo on the named crop type, as the main
    // window's type lookup does for the current sowing.
    void irATipo(const char* nombre) {
        // Tries the name under one crop after another, moving cdsCultivo until cdsTipo can locate
        // it. Returning at the match leaves both sets on it, which is where nuevaSiembra then
        // reads the crop and type keys.
        for (dm->cdsCultivo.first(); !dm->cdsCultivo.eof(); dm->cdsCultivo.next())
            if (dm->cdsTipo.locate(campos::tipo::NOMBRE, QString::fromUtf8(nombre))) return;
        // FAIL returns from this helper alone: the failure is recorded, but the calling function
        // goes on.
        FAIL() << "no crop type " << nombre;
    }

    // A plot at the Maricopa station and a sowing of 2 March 2020, both on
    // the server, current and browsing.
    void nuevaSiembra(const Datos& d = {}) {
        dm->cdsParcela.append();
        dm->cdsParcela.setValue(campos::parcela::NOMBRE,
                                "Parcela " + QString::number(dm->cdsParcela.recordCount()));
        dm->cdsParcela.setValue(campos::parcela::ID_ESTADO, 3);
        dm->cdsParcela.setValue(campos::parcela::ID_ESTACION, "301");
        dm->cdsParcela.setValue(campos::parcela::SUPERFICIE, 10.0);
        dm->cdsParcela.setValue(campos::parcela::HA, d.ha);
        dm->cdsParcela.post();
        // Has to come before the crop and type keys are copied below, since they are read from the
        // current rows of cdsCultivo and cdsTipo.
        irATipo(d.tipo);
        dm->cdsSiembra.append();
        dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Siembra de prueba");
        dm->cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(d.fecha));
        dm->cdsSiembra.setValue(campos::siembra::ID_CULTIVO,
                                dm->cdsCultivo.value(campos::cultivo::ID_CULTIVO));
        dm->cdsSiembra.setValue(campos::siembra::ID_TIPO, dm->cdsTipo.value(campos::tipo::ID_TIPO));
        dm->cdsSiembra.setValue(campos::siembra::SUPERFICIE, d.superficie);
        dm->cdsSiembra.setValue(campos::siembra::GASTO, d.gasto);
        dm->cdsSiembra.setValue(campos::siembra::EFICIENCIA, d.eficiencia);
        dm->cdsSiembra.setValue(campos::siembra::HUMEDAD, 70);
        dm->cdsSiembra.post();
        // Posting leaves the plot and the sowing waiting in memory; this call sends them. The
        // check that follows looks at cdsUsuario because changes in the nested sets count as
        // changes of the user set at the top.
        dm->cdsAfterPost(dm->cdsSiembra);
        ASSERT_FALSE(dm->cdsUsuario.hasChanges()) << ui.errores.join('\n').toStdString();
        // Forgets what the setup itself showed, so that a test's checks on messages and hourglass
        // see just the command it runs.
        ui.mensajes.clear();
        ui.cursorMaximo = 0;
    }

    // Adds an irrigation to the current sowing and sends it, so that the server can count it in
    // its next calculation. The values are given by the test and may differ from the sowing's own
    // area and flow, which lets a later rewrite be noticed.
    void registrarRiego(const QDateTime& ini, double lamina, double horas, double avance,
                        double gasto) {
        ds::Dataset& r = dm->cdsRiego;
        r.append();
        r.setValue(campos::riego::INI, ini);
        r.setValue(campos::riego::LAMINA, lamina);
        r.setValue(campos::riego::HORAS, horas);
        r.setValue(campos::riego::AVANCE, avance);
        r.setValue(campos::riego::GASTO, gasto);
        r.post();
        dm->cdsAfterPost(r);
        ASSERT_FALSE(dm->cdsUsuario.hasChanges()) << ui.errores.join('\n').toStdString();
    }

    // Reads the key by position: it suits a set whose first field is its key, which is how the
    // tests use it for plots and sowings.
    static std::string clave(ds::Dataset& d) { return d.field(0).asString().toStdString(); }
    // Counts the rows stored for the current sowing, so irrigations that are unposted, or posted
    // but not yet sent, do not show here.
    long long riegosEnServidor() {
        return servidor->count("SELECT COUNT(*) FROM riego WHERE ID_SIEMBRA = '" +
                               clave(dm->cdsSiembra) + "'");
    }

    // Puts the rewriting wrapper between cdsLamina and the provider it has at this moment. Call it
    // before the command that fetches, and at most once per test, because the wrapper keeps a
    // plain pointer to the provider found here.
    void reescribirLamina(std::function<void(json&)> cambio) {
        reescritura = std::make_unique<Reescritura>(dm->cdsLamina.provider(), std::move(cambio));
        dm->cdsLamina.setProvider(reescritura.get());
    }

    // The order of these members matters: dm is built with ui and prog with *dm, so each must come
    // after what it refers to. Destruction runs the other way round, so ui is still there while dm
    // is torn down.
    GuionProg ui;
    std::unique_ptr<TdmData> dm = nuevoModulo(ui);
    std::unique_ptr<Reescritura> reescritura;
    Programacion prog{*dm};
};

// ---------------------------------------------------------------- forecast

struct CasoPronostico {
    const char* nombre;
    double eficiencia;
    const char* ea;
};

class Pronostico : public Programa, public ::testing::WithParamInterface<CasoPronostico> {};

TEST_P(Pronostico, AddsTheServersIrrigationUnpostedWithTheSowingsEfficiencyAsEA) {
    nuevaSiembra({.eficiencia = GetParam().eficiencia, .fecha = kHoy});
    // The count before the command, compared at the end to show that the new irrigation exists in
    // memory alone.
    const long long enServidor = riegosEnServidor();
    prog.actPronosticarExecute();

    EXPECT_TRUE(ui.preguntas.isEmpty()) << "nothing was pending";
    EXPECT_TRUE(ui.mensajes.isEmpty()) << ui.mensajes.join('\n').toStdString();
    EXPECT_EQ(ui.cursor, 0);
    EXPECT_EQ(ui.cursorMaximo, 1) << "the hourglass while the server works";
    ds::Dataset& r = dm->cdsRiego;
    ASSERT_EQ(r.recordCount(), 1);
    EXPECT_EQ(r.state(), State::Insert);
    // Inserting into the nested irrigations puts the plot above them in editing as well, which is
    // why other tests look at the plot's state to tell whether a command touched anything.
    EXPECT_EQ(dm->cdsParcela.state(), State::Edit);

    ds::Dataset& lam = dm->cdsLamina;
    const double l = lam.field(campos::lamina::LAMINA).asFloat();
    ASSERT_GT(l, 0);
    EXPECT_EQ(r.field(campos::riego::INI).asDateTime(),
              lam.field(campos::lamina::FECHA_RIEGO).asDateTime());
    EXPECT_GE(r.field(campos::riego::INI).asDateTime().date(), QDate(2020, 6, 15))
        << "not before today";
    // The server gives the depth in millimetres and the irrigation keeps centimetres, hence the
    // division by 10.
    EXPECT_DOUBLE_EQ(r.field(campos::riego::LAMINA).asFloat(), l / 10);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::AVANCE).asFloat(), 2.0);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::GASTO).asFloat(), 50.0);
    // Net depth over efficiency gives gross depth, times hectares and over litres per second. One
    // centimetre on one hectare is 100 m³, or 100000 litres, and dividing by 3600 seconds gives
    // the factor 1000/36. At 70 % each net centimetre on 2 ha at 50 lps takes about 1.587 hours.
    EXPECT_DOUBLE_EQ(r.field(campos::riego::HORAS).asFloat(),
                     l / 10 / GetParam().eficiencia * 100 * 2 / 50 * (1000.0 / 36));
    const ds::Field ea = r.field(campos::riego::EA);
    // Compared as displayed text, through the field's own definition and in the C locale, so the
    // two decimals and the point are part of what is checked.
    EXPECT_EQ(ds::displayText(ea.def(), ea.value(), QLocale::c()), GetParam().ea);
    EXPECT_EQ(riegosEnServidor(), enServidor) << "the command sends nothing";
}

// The last argument names each instance after its case. GoogleTest accepts just letters, digits
// and underscores there, and the names must differ, so nombre carries no spaces or accents.
INSTANTIATE_TEST_SUITE_P(Casos, Pronostico,
                         ::testing::Values(CasoPronostico{"Setenta", 70, "70.00"},
                                           CasoPronostico{"SetentaYCinco", 75, "75.00"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Programa, ASecondForecastAsksToSaveTheFirstAndYesSendsIt) {
    nuevaSiembra({.fecha = kHoy});
    prog.actPronosticarExecute();
    const QDateTime primero = dm->cdsRiego.field(campos::riego::INI).asDateTime();
    ui.respuestas = {true};
    prog.actPronosticarExecute();
    EXPECT_EQ(ui.preguntas, QStringList{kGuardar});
    // One and not two: the first irrigation went out before the new forecast was asked for, and
    // the second is still an unposted insert.
    EXPECT_EQ(riegosEnServidor(), 1) << "Yes sent the first irrigation";
    ASSERT_EQ(dm->cdsRiego.recordCount(), 2);
    EXPECT_EQ(dm->cdsRiego.state(), State::Insert);
    EXPECT_GT(dm->cdsRiego.field(campos::riego::INI).asDateTime(), primero)
        << "the server counted the first one";
}

TEST_F(Programa, NoToTheSaveQuestionDropsThePendingForecast) {
    nuevaSiembra({.fecha = kHoy});
    prog.actPronosticarExecute();
    const QDateTime primero = dm->cdsRiego.field(campos::riego::INI).asDateTime();
    const double lamina = dm->cdsRiego.field(campos::riego::LAMINA).asFloat();
    ui.respuestas = {false};
    prog.actPronosticarExecute();
    EXPECT_EQ(ui.preguntas, QStringList{kGuardar});
    EXPECT_EQ(riegosEnServidor(), 0);
    ASSERT_EQ(dm->cdsRiego.recordCount(), 1) << "the first was dropped, the second added";
    // Same start and, below, same depth: the first irrigation did not reach the server, so the
    // second forecast is worked out from the same stored data.
    EXPECT_EQ(dm->cdsRiego.field(campos::riego::INI).asDateTime(), primero);
    EXPECT_DOUBLE_EQ(dm->cdsRiego.field(campos::riego::LAMINA).asFloat(), lamina);
}

TEST_F(Programa, TheServersMessageIsShownAndNothingIsAdded) {
    nuevaSiembra({.ha = QVariant()});  // a plot without available water
    prog.actPronosticarExecute();
    EXPECT_EQ(ui.mensajes, QStringList{"La parcela no tiene humedad aprovechable"});
    EXPECT_TRUE(dm->cdsRiego.isEmpty());
    // The plot still browses, so a refused forecast leaves no open edit that would later bring up
    // the save question.
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_EQ(ui.cursor, 0);
}

// The server's own message for an irrigation that is overdue: shown as it comes, with the
// day the readily available water ran out, and nothing added.
TEST_F(Programa, AnOverdueIrrigationIsToldAndNotAdded) {
    nuevaSiembra();  // 2 March, never irrigated
    prog.actPronosticarExecute();
    ASSERT_EQ(ui.mensajes.size(), 1);
    // Just the beginning is compared, because the day that follows is worked out by the model.
    EXPECT_TRUE(ui.mensajes[0].startsWith(QString::fromUtf8(
        "El riego está atrasado: el agua fácilmente aprovechable del suelo se agotó el ")))
        << ui.mensajes[0].toStdString();
    EXPECT_TRUE(dm->cdsRiego.isEmpty());
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_EQ(ui.cursor, 0);
}

// The server's answer rewritten on its way in, for answers the model does not
// give on demand.
struct CasoRespuesta {
    const char* nombre;
    QVariant lamina;  // mm; invalid: the answer has no rows
    const char* mensaje;
    const char* mostrado;  // empty when the irrigation is added
};

class Respuesta : public Programa, public ::testing::WithParamInterface<CasoRespuesta> {};

TEST_P(Respuesta, DecidesBetweenAddingAndTelling) {
    const CasoRespuesta& c = GetParam();
    // This sowing of 2 March is overdue, but that does not matter here: the rewriting replaces the
    // server's message as well as its depth, or removes the row altogether.
    nuevaSiembra({.superficie = 2, .gasto = 50, .eficiencia = 70});
    reescribirLamina([&](json& p) {
        // Without rows there is nothing to write into, so this case must leave before rows[0] is
        // touched below.
        if (!c.lamina.isValid()) {
            p["rows"] = json::array();
            return;
        }
        // Rows in the packet are arrays ordered like its field list, so the column is looked up by
        // name rather than fixed by number.
        p["rows"][0][zt::fieldIndex(p["fields"], "LAMINA")] = c.lamina.toDouble();
        p["rows"][0][zt::fieldIndex(p["fields"], "MENSAJE")] = c.mensaje;
    });
    prog.actPronosticarExecute();
    if (*c.mostrado) {
        EXPECT_EQ(ui.mensajes, QStringList{QString::fromUtf8(c.mostrado)});
        EXPECT_TRUE(dm->cdsRiego.isEmpty());
        EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    } else {
        EXPECT_TRUE(ui.mensajes.isEmpty());
        ASSERT_EQ(dm->cdsRiego.recordCount(), 1);
        EXPECT_DOUBLE_EQ(dm->cdsRiego.field(campos::riego::LAMINA).asFloat(),
                         c.lamina.toDouble() / 10);
    }
    EXPECT_EQ(ui.cursor, 0);
}

// A positive depth is not enough when the server also sends a message: 35 mm with "Estación sin
// datos" adds nothing and shows that text. A zero depth, a negative one and an answer without rows
// all end in the same fallback message.
INSTANTIATE_TEST_SUITE_P(
    Casos, Respuesta,
    ::testing::Values(
        CasoRespuesta{"LaminaPositiva", 35.0, "", ""},
        CasoRespuesta{"MensajeYLamina", 35.0, "Estación sin datos", "Estación sin datos"},
        CasoRespuesta{"LaminaCero", 0.0, "", "No existen suficientes datos para el calculo"},
        CasoRespuesta{"LaminaNegativa", -2.5, "", "No existen suficientes datos para el calculo"},
        CasoRespuesta{"SinFilas", QVariant(), "", "No existen suficientes datos para el calculo"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Programa, ThirtyFiveMillimetresAtSeventyPercentOnTwoHectaresAtFiftyLps) {
    // Unlike in the cases above, the sowing date matters: the rewriting below replaces the depth
    // alone, so a sowing of 2 March would keep the server's overdue message and nothing would be
    // added.
    nuevaSiembra({.superficie = 2, .gasto = 50, .eficiencia = 70, .fecha = kHoy});
    reescribirLamina([](json& p) { p["rows"][0][zt::fieldIndex(p["fields"], "LAMINA")] = 35.0; });
    prog.actPronosticarExecute();
    ds::Dataset& r = dm->cdsRiego;
    EXPECT_DOUBLE_EQ(r.field(campos::riego::LAMINA).asFloat(), 3.5);
    // 35 mm is 3.5 cm net, and 3.5 / 0.70 is 5 cm gross. On 2 ha that is 0.05 m over 20000 m², or
    // 1000 m³. A flow of 50 lps is 180 m³ per hour, and 1000 / 180 equals 50 / 9, about 5.56
    // hours.
    EXPECT_DOUBLE_EQ(r.field(campos::riego::HORAS).asFloat(), 50.0 / 9);  // 1000 m³ at 50 lps
    EXPECT_NEAR(r.field(campos::riego::LAMINA_BRUTA).asFloat(), 5.0, 1e-12);
    EXPECT_NEAR(r.field(campos::riego::VOLUMEN).asFloat(), 1000.0, 1e-9);
}

TEST_F(Programa, AFailingServerCallEndsTheCommandWithTheCursorBack) {
    nuevaSiembra();
    // Gives the sowing a new key in memory without calling cdsAfterPost, so the server is asked
    // about a sowing it does not have and the call fails.
    dm->cdsSiembra.edit();
    dm->cdsSiembra.setValue(campos::siembra::ID_SIEMBRA,
                            TdmData::GenerarClave());  // unknown to the server
    dm->cdsSiembra.post();
    EXPECT_THROW(prog.actPronosticarExecute(), ds::DataError);
    // The hourglass must be taken down while the exception is on its way out, otherwise it would
    // stay up after the failure. The harvest command further down is held to the same rule.
    EXPECT_EQ(ui.cursor, 0);
    EXPECT_TRUE(dm->cdsRiego.isEmpty());
    EXPECT_THROW(prog.actCosechaExecute(), ds::DataError);
    EXPECT_EQ(ui.cursor, 0);
}

// ---------------------------------------------------------------- recalculation

TEST_F(Programa, RecalculatingRewritesOnlyTheLastIrrigationAndKeepsItsStart) {
    // These values differ on purpose from the 2.5 ha and 100 lps given to the irrigations below,
    // so a rewritten AVANCE or GASTO can be told from one left as it was.
    nuevaSiembra({.superficie = 3, .gasto = 60, .eficiencia = 80});
    // The command is unavailable while the sowing has no irrigations and becomes available once
    // some are registered.
    EXPECT_FALSE(prog.actRecalcularUpdate());
    const QDateTime inicios[] = {ds::wallClock(QDate(2020, 3, 2), QTime(7, 0)),
                                 ds::wallClock(QDate(2020, 4, 20), QTime(6, 30)),
                                 ds::wallClock(QDate(2020, 5, 25), QTime(8, 0))};
    for (const QDateTime& ini : inicios) registrarRiego(ini, 9.0, 10.0, 2.5, 100.0);
    EXPECT_TRUE(prog.actRecalcularUpdate());

    prog.actRecalcularExecute();
    EXPECT_TRUE(ui.mensajes.isEmpty()) << ui.mensajes.join('\n').toStdString();
    EXPECT_TRUE(ui.preguntas.isEmpty());
    ds::Dataset& r = dm->cdsRiego;
    ASSERT_EQ(r.recordCount(), 3);
    // Record numbers start at 0, so 2 is the third and latest irrigation.
    EXPECT_EQ(r.recNo(), 2);
    EXPECT_EQ(r.state(), State::Edit);
    const double l = dm->cdsLamina.field(campos::lamina::LAMINA).asFloat();
    ASSERT_GT(l, 0);
    EXPECT_EQ(r.field(campos::riego::INI).asDateTime(), inicios[2]);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::LAMINA).asFloat(), l / 10);
    // The same formula with this sowing's figures: at 80 %, 3 ha and 60 lps, each net centimetre
    // takes 1 / 0.80 × 3 / 60 × 1000/36, about 1.736 hours.
    EXPECT_DOUBLE_EQ(r.field(campos::riego::HORAS).asFloat(),
                     l / 10 / 80 * 100 * 3 / 60 * (1000.0 / 36));
    EXPECT_DOUBLE_EQ(r.field(campos::riego::AVANCE).asFloat(), 3.0);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::GASTO).asFloat(), 60.0);
    for (int i = 0; i < 2; ++i) {
        const int lamina = r.fieldIndex(campos::riego::LAMINA),
                  horas = r.fieldIndex(campos::riego::HORAS),
                  ini = r.fieldIndex(campos::riego::INI);
        // valueAt reads by row and column without moving the current record, so the open edit on
        // the last irrigation is not disturbed by looking at the earlier ones.
        EXPECT_DOUBLE_EQ(r.valueAt(i, lamina).toDouble(), 9.0) << i;
        EXPECT_DOUBLE_EQ(r.valueAt(i, horas).toDouble(), 10.0) << i;
        EXPECT_EQ(r.valueAt(i, ini).toDateTime(), inicios[i]) << i;
        // The earlier irrigations were sent when they were registered, so any change made to them
        // by the recalculation would show in this status.
        EXPECT_EQ(r.updateStatusAt(i), ds::UpdateStatus::Unmodified) << i;
    }
}

TEST_F(Programa, RecalculatingWithoutIrrigationsShowsTheServersMessage) {
    nuevaSiembra();
    // Runs the command directly, although its update check reports false for a sowing without
    // irrigations, so the explanation shown is the one the server gives.
    prog.actRecalcularExecute();
    EXPECT_EQ(ui.mensajes, QStringList{"No hay riegos registrados para recalcular"});
    EXPECT_TRUE(dm->cdsRiego.isEmpty());
}

// ---------------------------------------------------------------- initial irrigation

struct CasoInicial {
    const char* nombre;
    const char* locale;
    // Together with the crop type this decides the proposed depth: 0.15 gives 18 cm for the wheat,
    // a depth of 120 cm of soil, and 0.14 gives 12.6 cm for the early maize, a depth of 90 cm.
    // With no available water the proposal is 0.
    double ha;
    const char* tipo;
    const char* propuesta;
    std::optional<QString> tecleado;  // nullopt: Cancel
    double lamina;
};

class RiegoInicial : public Programa, public ::testing::WithParamInterface<CasoInicial> {
  protected:
    // The default locale belongs to the whole process. Resetting it here rather than at the end of
    // the test covers the early return on Cancel and a failed ASSERT too, so later tests do not
    // inherit it.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(RiegoInicial, ProposesTheRootZonesWaterAndTakesWhatIsTyped) {
    const CasoInicial& c = GetParam();
    // Set before the command runs, because both the proposed text and the reading of what is typed
    // follow the default locale.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    nuevaSiembra({.ha = c.ha, .superficie = 2, .gasto = 50, .eficiencia = 70, .tipo = c.tipo});
    ui.entradas = {c.tecleado};
    prog.actAgregarRiegoInicialExecute();
    ASSERT_EQ(ui.propuestas.size(), 1);
    EXPECT_EQ(ui.propuestas[0],
              QStringLiteral("Mensaje|Lamina (cm)|") + QString::fromUtf8(c.propuesta));
    // The proposal is worked out from data already in memory, without asking the server.
    EXPECT_EQ(ui.cursorMaximo, 0) << "no hourglass";
    ds::Dataset& r = dm->cdsRiego;
    if (!c.tecleado) {  // Cancelar: nothing is added, nothing is left to save
        EXPECT_EQ(r.recordCount(), 0);
        EXPECT_FALSE(dm->HayCambios());
        EXPECT_EQ(riegosEnServidor(), 0);
        return;
    }
    ASSERT_EQ(r.recordCount(), 1);
    EXPECT_EQ(r.state(), State::Insert);
    // The start is left for the person to fill in, and until then EA stays empty too, although the
    // hours are already calculated.
    EXPECT_TRUE(r.field(campos::riego::INI).isNull());
    EXPECT_DOUBLE_EQ(r.field(campos::riego::LAMINA).asFloat(), c.lamina);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::AVANCE).asFloat(), 2.0);
    EXPECT_DOUBLE_EQ(r.field(campos::riego::GASTO).asFloat(), 50.0);
    // With 18 cm typed: 18 / 0.70 is about 25.71 cm gross, times 2 ha over 50 lps and times
    // 1000/36 gives about 28.57 hours.
    EXPECT_DOUBLE_EQ(r.field(campos::riego::HORAS).asFloat(),
                     c.lamina / 70 * 100 * 2 / 50 * (1000.0 / 36));
    EXPECT_TRUE(r.field(campos::riego::EA).isNull()) << "no start, no gross depth";
    EXPECT_EQ(riegosEnServidor(), 0);
}

// Typed text may have spaces around it, and a point is accepted as decimal separator even where
// the locale uses a comma. Typing 0 still adds an irrigation, unlike a forecast, where a depth of
// zero is turned into a message.
INSTANTIATE_TEST_SUITE_P(
    Casos, RiegoInicial,
    ::testing::Values(
        CasoInicial{"CancelarNoAgrega", "es_MX", 0.15, "Trigo harinero", "18", std::nullopt, 0},
        CasoInicial{"Aceptar18", "es_MX", 0.15, "Trigo harinero", "18", QString("18"), 18},
        CasoInicial{"Tecleado", "es_MX", 0.15, "Trigo harinero", "18", QString(" 12.5 "), 12.5},
        CasoInicial{"ComaDecimal", "de_DE", 0.14, "Maíz grano precoz", "12,6", QString("12,5"),
                    12.5},
        CasoInicial{"PuntoDecimal", "en_US", 0.14, "Maíz grano precoz", "12.6", QString("12.6"),
                    12.6},
        CasoInicial{"PuntoEnLocalDeComa", "de_DE", 0.14, "Maíz grano precoz", "12,6",
                    QString("12.5"), 12.5},
        CasoInicial{"SinHumedad", "es_MX", 0.0, "Trigo harinero", "0", QString("0"), 0}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------- missing inputs change nothing

struct CasoFalta {
    const char* nombre;
    QVariant eficiencia, gasto;
    const char* mensaje;
};

class FaltaDato : public Programa, public ::testing::WithParamInterface<CasoFalta> {};

TEST_P(FaltaDato, NoCommandAddsOrChangesAnIrrigation) {
    const CasoFalta& c = GetParam();
    nuevaSiembra({.gasto = c.gasto, .eficiencia = c.eficiencia});
    // An irrigation must already exist, so that recalculating has a row it could spoil and an
    // unwanted addition would raise the count to 2.
    registrarRiego(ds::wallClock(QDate(2020, 5, 1), QTime(7, 0)), 8.0, 12.0, 2.0, 90.0);
    const QString esperado = QString::fromUtf8(c.mensaje);
    const std::pair<const char*, std::function<void()>> comandos[] = {
        {"agregar", [&] { prog.actAgregarRiegoInicialExecute(); }},
        {"pronosticar", [&] { prog.actPronosticarExecute(); }},
        {"recalcular", [&] { prog.actRecalcularExecute(); }},
    };
    // The three commands run one after another on the same data, which works because each has to
    // leave it exactly as it found it.
    for (const auto& [nombre, comando] : comandos) {
        ui.mensajes.clear();
        comando();
        EXPECT_EQ(ui.mensajes, QStringList{esperado}) << nombre;
        // The missing value must be noticed before the input box opens, and likewise before the
        // server is called or the plot enters editing, as the checks below show.
        EXPECT_TRUE(ui.propuestas.isEmpty()) << nombre;
        EXPECT_EQ(ui.cursorMaximo, 0) << nombre << ": the server was not asked";
        ASSERT_EQ(dm->cdsRiego.recordCount(), 1) << nombre;
        EXPECT_EQ(dm->cdsRiego.state(), State::Browse) << nombre;
        EXPECT_DOUBLE_EQ(dm->cdsRiego.field(campos::riego::LAMINA).asFloat(), 8.0) << nombre;
        EXPECT_EQ(dm->cdsParcela.state(), State::Browse) << nombre;
        EXPECT_FALSE(dm->cdsUsuario.hasChanges()) << nombre;
    }
    EXPECT_TRUE(ui.preguntas.isEmpty());
}

// Zero and null count alike as missing, since efficiency and flow are both divisors in the hours
// formula. When both are missing, one message names the two rather than one message each.
INSTANTIATE_TEST_SUITE_P(
    Casos, FaltaDato,
    ::testing::Values(
        CasoFalta{"EficienciaCero", 0.0, 50.0,
                  "La siembra no tiene eficiencia (%); no se puede calcular el riego"},
        CasoFalta{"EficienciaVacia", QVariant(), 50.0,
                  "La siembra no tiene eficiencia (%); no se puede calcular el riego"},
        CasoFalta{"GastoCero", 70.0, 0.0,
                  "La siembra no tiene gasto (lps); no se puede calcular el riego"},
        CasoFalta{"GastoVacio", 70.0, QVariant(),
                  "La siembra no tiene gasto (lps); no se puede calcular el riego"},
        CasoFalta{
            "Ambos", 0.0, QVariant(),
            "La siembra no tiene eficiencia (%) ni gasto (lps); no se puede calcular el riego"}),
    [](const auto& info) { return std::string(info.param.nombre); });

class LaminaTecleada : public Programa, public ::testing::WithParamInterface<const char*> {};

TEST_P(LaminaTecleada, ThatIsNotANumberRaisesTheConversionErrorAndDropsTheIrrigation) {
    // Fixes the point as the decimal separator, which the expected error names. Under this locale
    // "1,5" has to be refused and not read as 15 with a grouping comma.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    nuevaSiembra();
    const QString tecleado = QString::fromUtf8(GetParam());
    ui.entradas = {tecleado};
    try {
        prog.actAgregarRiegoInicialExecute();
        // ADD_FAILURE does not return, so the locale below is restored even when the expected
        // error does not come.
        ADD_FAILURE() << "no error for " << GetParam();
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("'%1' no es un número válido (el separador decimal es '.')")
                      .arg(tecleado));
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(dm->cdsRiego.isEmpty());
    EXPECT_EQ(dm->cdsRiego.state(), State::Browse);
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_FALSE(dm->cdsUsuario.hasChanges());
    // This sowing is overdue, so the forecast itself adds nothing. It is run to show that the
    // command finds nothing to ask about after the failed entry.
    prog.actPronosticarExecute();
    EXPECT_TRUE(ui.preguntas.isEmpty()) << "nothing was left pending";
}

INSTANTIATE_TEST_SUITE_P(Casos, LaminaTecleada,
                         ::testing::Values("abc", "", "1,5", "12,5.0", "3 cm"));

// ---------------------------------------------------------------- the save prompt

TEST_F(Programa, TheSavePromptAsksOnlyWhenSomethingIsPending) {
    nuevaSiembra();
    prog.ConfirmarCambios();
    EXPECT_TRUE(ui.preguntas.isEmpty());

    // Edits that changed nothing, or were undone, leave the masters in editing
    // with nothing to save: no question, and the masters browse again.
    dm->cdsSiembra.edit();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, dm->cdsSiembra.value(campos::siembra::NOMBRE));
    dm->cdsRiego.append();
    dm->cdsRiego.cancel();
    // Makes sure the case is the intended one: the plot really is in editing, though no value
    // differs, before the prompt is called.
    ASSERT_EQ(dm->cdsParcela.state(), State::Edit);
    prog.ConfirmarCambios();
    EXPECT_TRUE(ui.preguntas.isEmpty());
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_EQ(dm->cdsSiembra.state(), State::Browse);

    dm->cdsSiembra.edit();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Renombrada");
    ui.respuestas = {true};
    // The new name has not been posted yet, so Yes has to post the open edit and then send it. The
    // count on the server further down shows that both happened.
    prog.ConfirmarCambios();
    EXPECT_EQ(ui.preguntas, QStringList{kGuardar});
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_FALSE(dm->cdsUsuario.hasChanges());
    EXPECT_EQ(servidor->count("SELECT COUNT(*) FROM siembra WHERE NOMBRE = 'Renombrada'"), 1);
}

// The case holds both kinds of pending change at once: an irrigation already posted and a sowing
// name still being typed. Answering No cancels the second and leaves the first waiting in memory,
// still unsent.
TEST_F(Programa, NoDropsUnpostedEditsAndKeepsPostedOnes) {
    nuevaSiembra();
    dm->cdsRiego.append();
    dm->cdsRiego.setValue(campos::riego::INI, QDateTime(QDate(2020, 3, 2), QTime(7, 0)));
    dm->cdsRiego.setValue(campos::riego::HORAS, 4.0);
    dm->cdsRiego.post();  // posted, waiting for a send
    dm->cdsSiembra.edit();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Sin guardar");
    ui.respuestas = {false};
    prog.ConfirmarCambios();
    EXPECT_EQ(ui.preguntas, QStringList{kGuardar});
    EXPECT_EQ(dm->cdsParcela.state(), State::Browse);
    EXPECT_NE(dm->cdsSiembra.value(campos::siembra::NOMBRE).toString(), "Sin guardar");
    EXPECT_EQ(dm->cdsRiego.recordCount(), 1);
    // The irrigation still counts as a pending change of the user set, so it can be sent later.
    EXPECT_TRUE(dm->cdsUsuario.hasChanges());
    EXPECT_EQ(riegosEnServidor(), 0);
}

// ---------------------------------------------------------------- harvest

TEST_F(Programa, TheHarvestDateComesFromTheServerAsDayMonthYear) {
    // A locale whose separator is a point, so the expected date also shows that the command
    // follows the default locale.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    nuevaSiembra();
    prog.actCosechaExecute();
    QLocale::setDefault(QLocale::c());
    // Asks the server method directly, without the command, to get the expected date. The test
    // thus compares the two paths and does not depend on a fixed day from the model.
    remote::ServerMethod directo(dm->cntConexion, "TsmModulo.GetFechaCosecha");
    directo.setParam("idSiembra", ds::Param::Kind::WideText,
                     dm->cdsSiembra.value(campos::siembra::ID_SIEMBRA));
    const QDate fecha = directo.execute().scalar.toDateTime().date();
    ASSERT_TRUE(fecha.isValid());
    EXPECT_GT(fecha, QDate(2020, 3, 2));
    EXPECT_EQ(ui.mensajes,
              QStringList{"Fecha estimanda de cosecha: " + fecha.toString("dd.MM.yyyy")});
    EXPECT_EQ(ui.cursor, 0);
    EXPECT_EQ(ui.cursorMaximo, 1);
}

// What the server says beside the date goes on a second line: a crop ripe before the
// server's today (15 June 2020), or a date on the station's climatology beyond its record
// (which ends on 31 December 2020).
TEST_F(Programa, TheHarvestDateCarriesTheServersNote) {
    struct Caso {
        const char* tipo;
        QDate fecha;
        QString texto;
    };
    // The wheat ripens on 10 May, before the server's 15 June, and so carries the note. The maize
    // ripens on 5 July, after that day but still inside the weather record, so its text is the
    // date alone.
    const Caso casos[] = {
        {"Trigo cristalino", QDate(2019, 12, 5),
         QString::fromUtf8("Fecha estimanda de cosecha: 10/05/2020\nEl cultivo ya llegó a la "
                           "madurez el 10/05/2020.")},
        {"Maíz grano ciclo intermedio", QDate(2020, 3, 2),
         QStringLiteral("Fecha estimanda de cosecha: 05/07/2020")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tipo);
        Datos d;
        d.tipo = c.tipo;
        d.fecha = c.fecha;
        nuevaSiembra(d);
        prog.actCosechaExecute();
        EXPECT_EQ(ui.mensajes, QStringList{c.texto});
        ui.mensajes.clear();
    }
    // Sown on 1 December 2020, this wheat grows past the end of the record, so the server goes on
    // with average weather from 1 January 2021. Just the ending is compared, since the harvest day
    // itself depends on the model.
    Datos tarde;
    tarde.tipo = "Trigo cristalino";
    tarde.fecha = QDate(2020, 12, 1);
    nuevaSiembra(tarde);
    prog.actCosechaExecute();
    ASSERT_EQ(ui.mensajes.size(), 1);
    EXPECT_TRUE(ui.mensajes[0].endsWith(QString::fromUtf8(
        "\nFecha estimada con el clima promedio de la estación a partir del 01/01/2021.")))
        << ui.mensajes[0].toStdString();
}

struct CasoFecha {
    const char* locale;
    QDate fecha;
    const char* texto;
};

// The locale lends its separator and nothing else: the order stays day, month, year. So en_US
// gives 15/10/2024 although it writes the month first, and en_CA gives 05-01-2024 although it
// starts with the year.
TEST(FechaCosecha, UsesTheLocalesDateSeparator) {
    const CasoFecha casos[] = {
        {"es_MX", QDate(2024, 10, 15), "Fecha estimanda de cosecha: 15/10/2024"},
        {"en_US", QDate(2024, 10, 15), "Fecha estimanda de cosecha: 15/10/2024"},
        {"de_DE", QDate(2024, 10, 15), "Fecha estimanda de cosecha: 15.10.2024"},
        {"nl_NL", QDate(2024, 1, 5), "Fecha estimanda de cosecha: 05-01-2024"},
        {"en_CA", QDate(2024, 1, 5), "Fecha estimanda de cosecha: 05-01-2024"},
    };
    for (const CasoFecha& c : casos)
        EXPECT_EQ(programacion::textoFechaCosecha(c.fecha, QLocale(QString::fromLatin1(c.locale))),
                  c.texto)
            << c.locale;
}

// ---------------------------------------------------------------- strata, soil and subsystem

class Dialogos : public Programa {
  protected:
    void estrato(double espesor, const QVariant& cc, const QVariant& pmp,
                 const QVariant& sat = QVariant()) {
        ds::Dataset& e = dm->cdsEstratos;
        e.append();
        e.setValue(campos::estratos::ESPESOR, espesor);
        e.setValue(campos::estratos::CC, cc);
        e.setValue(campos::estratos::PMP, pmp);
        e.setValue(campos::estratos::SATURACION, sat);
        e.post();
    }
    // The available water of the strata weighted by thickness, taken from the set's aggregate.
    // Just posted strata enter it, so a row still being inserted does not count yet.
    double haPond() {
        return ds::variantToDouble(dm->cdsEstratos.aggregateValue(campos::estratos::HA_POND));
    }
};

TEST_F(Dialogos, TheWeightedAvailableWaterGoesIntoThePlotUnposted) {
    nuevaSiembra();
    estrato(30, 0.30, 0.18);
    estrato(70, 0.28, 0.18);
    // The strata hold 0.30 - 0.18 = 0.12 and 0.28 - 0.18 = 0.10, so the weighted value is (30 ×
    // 0.12 + 70 × 0.10) / 100 = 0.106.
    EXPECT_NEAR(haPond(), 0.106, 1e-12);
    programacion::aceptarEstratos(*dm);
    EXPECT_NEAR(dm->cdsParcela.field(campos::parcela::HA).asFloat(), 0.106, 1e-12);
    EXPECT_EQ(dm->cdsParcela.state(), State::Edit);
    // The plot was sent with 0.14, so a stored value under 0.12 could come just from the new
    // 0.106. Finding none shows that the server still has the old one.
    EXPECT_EQ(servidor->count("SELECT COUNT(*) FROM parcela WHERE HA < 0.12 AND ID_PARCELA = '" +
                              clave(dm->cdsParcela) + "'"),
              0)
        << "nothing sent";
}

TEST_F(Dialogos, AStratumFilledFromASoilIsPostedAndCounted) {
    nuevaSiembra();
    ASSERT_TRUE(dm->cdsSuelo.locate(campos::suelo::NOMBRE, QStringLiteral("Franco")));
    const double cc = dm->cdsSuelo.field(campos::suelo::CC).asFloat(),
                 pmp = dm->cdsSuelo.field(campos::suelo::PMP).asFloat(),
                 sat = dm->cdsSuelo.field(campos::suelo::SATURACION).asFloat();
    ds::Dataset& e = dm->cdsEstratos;
    e.append();
    e.setValue(campos::estratos::ESPESOR, 40.0);
    programacion::aceptarSuelo(*dm);
    EXPECT_EQ(e.state(), State::Insert) << "the soil dialog posts nothing";
    EXPECT_DOUBLE_EQ(e.field(campos::estratos::CC).asFloat(), cc);
    EXPECT_DOUBLE_EQ(e.field(campos::estratos::PMP).asFloat(), pmp);
    EXPECT_DOUBLE_EQ(e.field(campos::estratos::SATURACION).asFloat(), sat);
    EXPECT_DOUBLE_EQ(e.field(campos::estratos::HA).asFloat(), cc - pmp)
        << "its own HA follows at once";
    EXPECT_FALSE(e.aggregateValue(campos::estratos::HA_POND).isValid())
        << "not counted before it is posted";
    // The stratum is still being inserted at this point, so accepting has to post it first for the
    // aggregate to include it. With a single stratum the 40 cm thickness cancels out, and the plot
    // receives that stratum's own cc - pmp.
    programacion::aceptarEstratos(*dm);
    EXPECT_EQ(e.state(), State::Browse);
    EXPECT_NEAR(dm->cdsParcela.field(campos::parcela::HA).asFloat(), cc - pmp, 1e-12);
}

TEST_F(Dialogos, AnIncompleteTextureWritesZeros) {
    nuevaSiembra();
    ASSERT_TRUE(dm->cdsSuelo.locate(campos::suelo::NOMBRE, QStringLiteral("Arcilla")));
    dm->cdsSuelo.edit();  // as typed in the soil dialog: memory only
    dm->cdsSuelo.setValue(campos::suelo::DA, QVariant());
    // Confirms that clearing DA empties the calculated CC, which is the incomplete texture the
    // test is about.
    ASSERT_TRUE(dm->cdsSuelo.field(campos::suelo::CC).isNull());
    // Starts from values other than zero, so the zeros found below must have been written by
    // aceptarSuelo.
    estrato(25, 0.3, 0.2, 0.5);
    programacion::aceptarSuelo(*dm);
    namespace es = campos::estratos;
    for (const QString& campo : {es::CC, es::PMP, es::SATURACION}) {
        EXPECT_FALSE(dm->cdsEstratos.field(campo).isNull()) << campo.toStdString();
        EXPECT_EQ(dm->cdsEstratos.field(campo).asFloat(), 0.0) << campo.toStdString();
    }
    // This stratum was already posted, so taking the soil reopens it in Edit, whereas the row in
    // the previous test stayed in Insert. In neither case does aceptarSuelo post it.
    EXPECT_EQ(dm->cdsEstratos.state(), State::Edit);
}

TEST_F(Dialogos, TheStrataStayForTheNextPlot) {
    nuevaSiembra();
    estrato(30, 0.30, 0.18);
    estrato(70, 0.28, 0.18);
    programacion::aceptarEstratos(*dm);
    const int primera = dm->cdsParcela.recNo();
    const std::string idPrimera = clave(dm->cdsParcela);
    // The second plot starts with 0.2, so finding 0.106 in it afterwards proves that the strata
    // entered for the first plot were applied again.
    nuevaSiembra({.ha = 0.2});  // posts the first plot, with its new HA
    ASSERT_NE(dm->cdsParcela.recNo(), primera);
    programacion::aceptarEstratos(*dm);
    EXPECT_NEAR(dm->cdsParcela.field(campos::parcela::HA).asFloat(), 0.106, 1e-12);
    // Looks for a narrow range instead of an exact value, because 0.106 is the result of
    // floating-point arithmetic.
    EXPECT_EQ(
        servidor->count(
            "SELECT COUNT(*) FROM parcela WHERE HA > 0.1059 AND HA < 0.1061 AND ID_PARCELA = '" +
            idPrimera + "'"),
        1)
        << "the first plot went out with it";
}

TEST_F(Dialogos, AnEmptyStrataTableRaisesTheConversionErrorWithThePlotInEditing) {
    nuevaSiembra({.ha = 0.14});
    try {
        programacion::aceptarEstratos(*dm);
        ADD_FAILURE() << "no error";
    } catch (const ds::DataError& e) {
        // With no strata the aggregate has no value, and turning it into a number is what raises
        // this error. By then the plot has already entered editing, but its HA keeps the 0.14 it
        // had.
        EXPECT_EQ(e.message(), "Falta un valor numérico");
    }
    EXPECT_EQ(dm->cdsParcela.state(), State::Edit);
    EXPECT_DOUBLE_EQ(dm->cdsParcela.field(campos::parcela::HA).asFloat(), 0.14);
}

struct CasoSistema {
    const char* tipo;
    const char* sistema;
};

TEST_F(Dialogos, TheSubsystemListIsTheCropTypesSystemAndElegirTakesItsMaximum) {
    nuevaSiembra();
    const CasoSistema casos[] = {{"Maíz grano ciclo intermedio", "Gravedad"},
                                 {"Maíz grano precoz", "Aspersión"},
                                 {"Frijol azufrado", "Gravedad"}};
    for (const CasoSistema& c : casos) {
        irATipo(c.tipo);
        programacion::localizarSistema(*dm);
        EXPECT_EQ(dm->cdsSistema.value(campos::sistema::NOMBRE).toString(),
                  QString::fromUtf8(c.sistema))
            << c.tipo;
        ASSERT_FALSE(dm->cdsSubsistema.isEmpty());
        // The subsystems on offer must belong to the system just located: the list follows
        // cdsSistema's current row.
        EXPECT_EQ(dm->cdsSubsistema.value(campos::subsistema::ID_SISTEMA),
                  dm->cdsSistema.value(campos::sistema::ID_SISTEMA));
    }
    // "Elegir" with no choice made takes the current subsystem.
    dm->cdsSubsistema.last();
    const double maximo = dm->cdsSubsistema.field(campos::subsistema::MAXIMO).asFloat();
    programacion::elegirSubsistema(*dm);
    EXPECT_DOUBLE_EQ(dm->cdsSiembra.field(campos::siembra::EFICIENCIA).asFloat(), maximo);
    EXPECT_EQ(dm->cdsSiembra.state(), State::Edit);
    EXPECT_TRUE(ui.mensajes.isEmpty());
}

TEST_F(Dialogos, ASubsystemWithMaximum85Gives85) {
    nuevaSiembra();
    irATipo("Maíz grano ciclo intermedio");
    programacion::localizarSistema(*dm);
    // A subsystem added to the catalogue behind the server's back (the
    // catalogues are read-only to clients), then read back.
    QSqlQuery q(servidor->sql());
    // The three figures are all different, 70, 85 and 80, so the 85 expected below can come from
    // MAXIMO alone.
    q.prepare(
        "INSERT INTO subsistema (ID_SUBSISTEMA, NOMBRE, PROMEDIO, MAXIMO, UD, ID_SISTEMA)"
        " VALUES (?, 'Compuertas', 70, 85, 80, ?)");
    q.addBindValue(TdmData::GenerarClave());
    q.addBindValue(dm->cdsSistema.value(campos::sistema::ID_SISTEMA));
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    // Closing and opening fetches the catalogue again with the new row. Moving to the last system
    // afterwards means localizarSistema has to find the right one itself instead of relying on
    // where the cursor was left.
    dm->cdsSistema.close();
    dm->cdsSistema.open();
    dm->cdsSistema.last();
    programacion::localizarSistema(*dm);
    ASSERT_TRUE(dm->cdsSubsistema.locate(campos::subsistema::NOMBRE, QStringLiteral("Compuertas")));
    programacion::elegirSubsistema(*dm);
    EXPECT_DOUBLE_EQ(dm->cdsSiembra.field(campos::siembra::EFICIENCIA).asFloat(), 85.0);
    ui.respuestas = {true};
    // elegirSubsistema leaves the sowing in editing, so the efficiency reaches the server just
    // through this Yes, and the count below checks that it did.
    prog.ConfirmarCambios();
    EXPECT_EQ(
        servidor->count("SELECT COUNT(*) FROM siembra WHERE EFICIENCIA = 85 AND ID_SIEMBRA = '" +
                        clave(dm->cdsSiembra) + "'"),
        1);
}

TEST_F(Dialogos, ATypeWithAnUnknownSystemLeavesTheSystemWhereItWas) {
    nuevaSiembra();
    // Starts on row 1 rather than row 0, so a lookup that fell back to the first system would be
    // noticed.
    dm->cdsSistema.moveTo(1);
    dm->cdsTipo.edit();
    dm->cdsTipo.setValue(campos::tipo::ID_SISTEMA, TdmData::GenerarClave());
    programacion::localizarSistema(*dm);
    EXPECT_EQ(dm->cdsSistema.recNo(), 1);
    // Case matters: the key in lower case is another key.
    dm->cdsSistema.moveTo(0);
    dm->cdsTipo.setValue(campos::tipo::ID_SISTEMA,
                         dm->cdsSistema.value(campos::sistema::ID_SISTEMA).toString().toLower());
    // The lower-case key belongs to system 0 while the cursor waits on 2. A comparison that
    // ignored case would move it to 0, so staying on 2 shows that the match is exact.
    dm->cdsSistema.moveTo(2);
    programacion::localizarSistema(*dm);
    EXPECT_EQ(dm->cdsSistema.recNo(), 2);
    // Gives up the type's edit, so the made-up system key does not remain in the catalogue held in
    // memory.
    dm->cdsTipo.cancel();
    EXPECT_TRUE(ui.mensajes.isEmpty());
}

}  // namespace
