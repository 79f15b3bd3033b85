// The server methods as the client calls them, once on SQLite and once on PostgreSQL, with the
// station weather imported and "today" at 2020-06-15: the plot's rain gauge in the forecast,
// and the messages a grower reads. Stations the demo seeds without weather are given copies
// of the Maricopa record (changed where a case needs it) and Maricopa's settings, so their
// answers can be compared with Maricopa's.
#include "testserver.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace zt;

namespace {

const char* kMaricopaCsv = ZANJETA_WEATHER_DATA "/azmet-maricopa/maricopa_daily_2003_2020.csv";

// Each row of the Maricopa record, its cells by column name.
void forEachRow(const std::function<void(std::map<QString, QString>&)>& visit,
                QStringList* header = nullptr) {
    QFile in(QString::fromUtf8(kMaricopaCsv));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream r(&in);
    const QStringList names = r.readLine().split(',');
    if (header) *header = names;
    while (!r.atEnd()) {
        const QStringList cells = r.readLine().split(',');
        std::map<QString, QString> row;
        for (int i = 0; i < names.size(); ++i) row[names[i]] = cells.value(i);
        visit(row);
    }
}

// The Maricopa record with each row passed through `change`, written to `path`.
QString writeWeather(const QString& path,
                     const std::function<void(std::map<QString, QString>&)>& change) {
    QStringList lines, header;
    forEachRow(
        [&](auto& row) {
            change(row);
            QStringList line;
            for (const QString& h : header) line << row[h];
            lines << line.join(',');
        },
        &header);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
    out.write((header.join(',') + '\n' + lines.join('\n') + '\n').toUtf8());
    return path;
}

// Station rain of the Maricopa record between two dates, as gauge readings would hold it.
std::vector<std::pair<QDate, double>> stationRain(QDate from, QDate to) {
    std::vector<std::pair<QDate, double>> out;
    forEachRow([&](auto& row) {
        const QDate d = QDate::fromString(row["date"], Qt::ISODate);
        const double mm = row["rain_mm"].toDouble();
        if (d >= from && d <= to && mm > 0) out.emplace_back(d, mm);
    });
    return out;
}

std::string day(QDate d) {
    return d.toString(Qt::ISODate).toStdString() + "T00:00:00";
}

const QDate kSown(2020, 3, 2);
const QDate kStorm(2020, 6, 1);  // 150 mm in the cases that have it

// A server per backend with a grower, three stations made from the Maricopa record and a
// gauge of another grower.
struct World {
    std::unique_ptr<TestServer> server;
    std::unique_ptr<Client> client;
    std::string foreignGauge;
    long long next = 100;  // delta row ids

    explicit World(Backend backend) {
        ServerOptions o;
        o.backend = backend;
        o.weather = true;
        server = std::make_unique<TestServer>(o);
        server->start();
        // 202: Maricopa with the storm; 203: Maricopa without rain; 102: 25 °C colder;
        // 103: March 2020 only. All with Maricopa's settings.
        QSqlQuery q(server->sql());
        EXPECT_TRUE(
            q.exec("UPDATE estacion SET LATITUD = 33.069, ALTITUD = 361,"
                   " ALTURA_ANEMOMETRO = 3, COSTERA = 0, METODO_ETO = 'ASCE'"
                   " WHERE ID_ESTACION IN (202, 203, 102, 103)"));
        const auto load = [&](int station, const QString& file) {
            EXPECT_EQ(server->cli({"weather-import", QString::number(station), file}), 0);
        };
        load(202, writeWeather(server->path("storm.csv"), [](auto& row) {
                 if (row["date"] == kStorm.toString(Qt::ISODate))
                     row["rain_mm"] = QString::number(row["rain_mm"].toDouble() + 150);
             }));
        load(203, writeWeather(server->path("dry.csv"), [](auto& row) { row["rain_mm"] = "0"; }));
        load(102, writeWeather(server->path("cold.csv"), [](auto& row) {
                 for (const char* t : {"tmax_c", "tmin_c", "tdew_c"})
                     row[t] = QString::number(row[t].toDouble() - 25);
             }));
        load(103, writeWeather(server->path("march.csv"), [](auto& row) {
                 if (row["date"].startsWith("2020-03")) return;
                 for (auto& [column, cell] : row)
                     if (column != "date") cell.clear();
             }));

        server->addUser("OTRO", "clave");
        Client other(server->port());
        other.login("OTRO", "clave");
        foreignGauge = gauge(other, {{kStorm, 150}});

        server->addUser("GROWER", "clave");
        client = std::make_unique<Client>(server->port());
        client->login("GROWER", "clave");
    }

    // A new gauge of `c` with its readings; returns its key.
    std::string gauge(Client& c, const std::vector<std::pair<QDate, double>>& readings) {
        const std::string id = guid();
        json lluvias = json::array();
        for (const auto& [d, mm] : readings)
            lluvias.push_back(
                insert(++next, {{"ID_LLUVIA", guid()}, {"FECHA", day(d)}, {"PP", mm}}));
        const json delta = {{"rows",
                             {none(0, {{"ID_USUARIO", c.userId}},
                                   {{"dtsPluviometros",
                                     {insert(++next, {{"ID_PLUVIOMETRO", id}, {"NOMBRE", "P"}},
                                             {{"dtsLluvias", lluvias}})}}})}}};
        EXPECT_TRUE(c.apply(delta)["committed"]);
        return id;
    }

    std::string tipo(const char* nombre) {
        QSqlQuery q(server->sql());
        q.prepare("SELECT ID_TIPO FROM tipo WHERE NOMBRE = ?");
        q.addBindValue(QString::fromUtf8(nombre));
        EXPECT_TRUE(q.exec() && q.next()) << nombre;
        return q.value(0).toString().toStdString();
    }

    struct Plot {
        const char* station = "301";
        std::string gauge;  // ID_PLUVIOMETRO, empty for none
        const char* tipo = "Maíz grano ciclo intermedio";
        QDate sown = kSown;
        // The demo's maize irrigations: 12 cm at sowing, 9 cm on 14 April, 2 and 20 May.
        std::vector<std::pair<QDate, double>> riegos = {
            {kSown, 12}, {QDate(2020, 4, 14), 9}, {QDate(2020, 5, 2), 9}, {QDate(2020, 5, 20), 9}};
        int humedad = 70;
    };
    std::string lastPlot;  // ID_PARCELA of the plot sowing() made last

    // A new plot with one sowing of the grower; returns the sowing's key.
    std::string sowing(const Plot& p) {
        const std::string id = guid();
        json riegos = json::array();
        for (const auto& [d, cm] : p.riegos)
            riegos.push_back(
                insert(++next, {{"ID_RIEGO", guid()},
                                {"INI", d.toString(Qt::ISODate).toStdString() + "T07:00:00"},
                                {"LAMINA", cm}}));
        lastPlot = guid();
        json plot = {{"ID_PARCELA", lastPlot},   {"NOMBRE", "Lote"},   {"ID_ESTADO", 3},
                     {"ID_ESTACION", p.station}, {"SUPERFICIE", 24.5}, {"HA", 0.14}};
        const json delta = {{"rows",
                             {none(0, {{"ID_USUARIO", client->userId}},
                                   {{"dtsParcelas",
                                     {insert(++next, plot,
                                             {{"dtsSiembras",
                                               {insert(++next,
                                                       {{"ID_SIEMBRA", id},
                                                        {"ID_TIPO", tipo(p.tipo)},
                                                        {"FECHA", day(p.sown)},
                                                        {"SUPERFICIE", 22.5},
                                                        {"GASTO", 120.0},
                                                        {"HUMEDAD", p.humedad},
                                                        {"EFICIENCIA", 65.0}},
                                                       {{"dtsRiegos", riegos}})}}})}}})}}};
        EXPECT_TRUE(client->apply(delta)["committed"]);
        // The gauge is linked behind the server's back: an apply refuses another
        // grower's gauge, but a plot stored before that refusal may still name one.
        if (!p.gauge.empty()) {
            QSqlQuery q(server->sql());
            q.prepare("UPDATE parcela SET ID_PLUVIOMETRO = ? WHERE ID_PARCELA = ?");
            q.addBindValue(QString::fromStdString(p.gauge));
            q.addBindValue(QString::fromStdString(lastPlot));
            EXPECT_TRUE(q.exec());
        }
        return id;
    }

    RawReply call(const std::string& method, const json& params) {
        return rawPost(server->port(), "/datasnap/db/0/methods/TsmModulo." + method,
                       json{{"params", params}}.dump(),
                       client->connection.sessionToken().toStdString());
    }

    // The first row of GetLamina as FECHA_RIEGO, LAMINA, DGCA and MENSAJE.
    json forecast(const std::string& sowingId, int dias = 365) {
        const RawReply r =
            call("GetLamina", {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", sowingId}},
                               {{"name", "dias"}, {"kind", "int32"}, {"value", dias}}});
        EXPECT_EQ(r.status, 200) << r.body;
        const json p = json::parse(r.body);
        const json& row = p["rows"].at(0);
        json out;
        for (const char* f : {"FECHA_RIEGO", "LAMINA", "DGCA", "MENSAJE"})
            out[f] = row[fieldIndex(p["fields"], f)];
        return out;
    }

    // A sowing method's packet (GetBalance, GetBalanceEventos, GetLamina), asserted 200.
    json packet(const std::string& method, const std::string& sowingId, int dias = 365) {
        const RawReply r =
            call(method, {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", sowingId}},
                          {{"name", "dias"}, {"kind", "int32"}, {"value", dias}}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body) : json{{"fields", {}}, {"rows", {}}};
    }

    // GetFechaCosecha's date (YYYY-MM-DD) or its error text.
    std::string harvest(const std::string& sowingId) {
        const RawReply r =
            call("GetFechaCosecha",
                 {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", sowingId}}});
        const json j = json::parse(r.body);
        if (r.status == 200) return j["result"].get<std::string>().substr(0, 10);
        return j.value("error", r.body);
    }
};

std::map<Backend, std::unique_ptr<World>> worlds;

World& worldOf(Backend backend) {
    auto& w = worlds[backend];
    if (!w) w = std::make_unique<World>(backend);
    return *w;
}

// The servers live through every suite and stop before the application object goes.
class StopServers : public testing::Environment {
  public:
    void TearDown() override { worlds.clear(); }
};
[[maybe_unused]] testing::Environment* const kStopServers =
    testing::AddGlobalTestEnvironment(new StopServers);

std::string backendPart(Backend b) {
    return backendName(b);
}

// ---- the plot's rain gauge ----------------------------------------------------------------

// Which plot a case asks about; gauges are made for the case from these readings.
struct GaugeSpec {
    enum Kind { None, Own, Foreign, Missing } kind = None;
    bool stationRain = false;  // the readings copy the station's rain of the season
    bool storm = false;        // and add 150 mm on 1 June
    const char* station = "301";
};

std::string sowingFor(World& w, const GaugeSpec& g) {
    World::Plot p;
    p.station = g.station;
    std::vector<std::pair<QDate, double>> readings;
    if (g.stationRain) readings = stationRain(kSown, QDate(2020, 6, 15));
    if (g.storm) readings.emplace_back(kStorm, 150);
    switch (g.kind) {
        case GaugeSpec::None:
            break;
        case GaugeSpec::Own:
            p.gauge = w.gauge(*w.client, readings);
            break;
        case GaugeSpec::Foreign:
            p.gauge = w.foreignGauge;
            break;
        case GaugeSpec::Missing:
            p.gauge = guid();
            break;
    }
    return w.sowing(p);
}

struct GaugeCase {
    const char* name;
    GaugeSpec asked, compared;
    bool same;  // the two forecasts agree; otherwise they must differ
    // What the asked forecast's MENSAJE adds to the compared one's: the station's storm
    // on a day the gauge has no reading for. Empty: nothing.
    const char* warning = "";
};

class GaugeRain : public testing::TestWithParam<std::tuple<Backend, GaugeCase>> {};

TEST_P(GaugeRain, IsThePlotsRain) {
    const auto& [backend, c] = GetParam();
    World& w = worldOf(backend);
    json asked = w.forecast(sowingFor(w, c.asked));
    const json compared = w.forecast(sowingFor(w, c.compared));
    const std::string mensaje = asked["MENSAJE"];
    if (*c.warning) {
        ASSERT_GE(mensaje.size(), std::strlen(c.warning)) << mensaje;
        EXPECT_EQ(mensaje.substr(mensaje.size() - std::strlen(c.warning)), c.warning);
        std::string rest = mensaje.substr(0, mensaje.size() - std::strlen(c.warning));
        if (!rest.empty() && rest.back() == ' ') rest.pop_back();
        asked["MENSAJE"] = rest;
    } else {
        EXPECT_EQ(mensaje.find("pluviómetro no tiene lectura"), std::string::npos) << mensaje;
    }
    if (c.same) {
        EXPECT_EQ(asked, compared);
    } else {
        EXPECT_NE(asked, compared);
    }
}

using G = GaugeSpec;

INSTANTIATE_TEST_SUITE_P(
    Backends, GaugeRain,
    testing::Combine(
        testing::Values(Backend::Sqlite, Backend::Postgres),
        testing::Values(
            // Readings that copy the station's rain, storm included, give its answer.
            GaugeCase{"ReadingsLikeTheStation",
                      {G::Own, true, true, "202"},
                      {G::None, false, false, "202"},
                      true},
            // A storm read on the plot's gauge counts as the same storm in the station's
            // record would...
            GaugeCase{
                "AStormOnTheGauge", {G::Own, true, true}, {G::None, false, false, "202"}, true},
            // ...and it changes the forecast.
            GaugeCase{"TheStormMatters", {G::Own, true, true}, {G::None}, false},
            // With a gauge, a day without a reading is dry: the station's storm is not used,
            // and the grower is asked to check the gauge.
            GaugeCase{"DaysWithoutReadingsAreDry",
                      {G::Own, false, false, "202"},
                      {G::None, false, false, "203"},
                      true,
                      "La estación registró 150 mm el 01/06 y su pluviómetro no tiene lectura "
                      "ese día; revíselo."},
            GaugeCase{"TheStationsStormIsNotUsed",
                      {G::Own, false, false, "202"},
                      {G::None, false, false, "202"},
                      false,
                      "La estación registró 150 mm el 01/06 y su pluviómetro no tiene lectura "
                      "ese día; revíselo."},
            // A key that names no gauge of the grower leaves the plot without one.
            GaugeCase{"AnotherGrowersGauge", {G::Foreign}, {G::None}, true},
            GaugeCase{"AGaugeThatDoesNotExist", {G::Missing}, {G::None}, true})),
    [](const auto& info) {
        return backendPart(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---- messages -----------------------------------------------------------------------------

struct MessageCase {
    const char* name;
    std::function<void(World::Plot&)> plot;
    const char* mensaje;  // GetLamina's, exactly
    const char* fecha;    // GetLamina's FECHA_RIEGO day, or nullptr for none
    const char* harvest;  // GetFechaCosecha's day or error text, or nullptr: not checked
};

class Messages : public testing::TestWithParam<std::tuple<Backend, MessageCase>> {};

TEST_P(Messages, SayWhatAGrowerNeedsToKnow) {
    const auto& [backend, c] = GetParam();
    World& w = worldOf(backend);
    World::Plot p;
    c.plot(p);
    const std::string id = w.sowing(p);
    const json f = w.forecast(id);
    EXPECT_EQ(f["MENSAJE"], c.mensaje);
    if (c.fecha) {
        EXPECT_EQ(f["FECHA_RIEGO"], std::string(c.fecha) + "T00:00:00");
    } else {
        EXPECT_TRUE(f["FECHA_RIEGO"].is_null()) << f.dump();
    }
    if (c.harvest) {
        EXPECT_EQ(w.harvest(id), c.harvest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, Messages,
    testing::Combine(
        testing::Values(Backend::Sqlite, Backend::Postgres),
        testing::Values(
            // The demo's maize on 15 June: its readily available water ran out on 22 May.
            MessageCase{"Overdue", [](World::Plot&) {},
                        "El riego está atrasado: el agua fácilmente aprovechable del suelo se "
                        "agotó el 22/05/2020. Riegue cuanto antes una lámina neta de 135 mm.",
                        "2020-06-15", "2020-07-05"},
            // Refilled on 1 July; it ripens on 5 July, before it needs water again.
            MessageCase{"MaturityAhead",
                        [](World::Plot& p) {
                            p.riegos.push_back({QDate(2020, 7, 1), 30});
                        },
                        "El cultivo llega a la madurez el 05/07/2020, antes de necesitar otro "
                        "riego",
                        nullptr, "2020-07-05"},
            // The demo's durum, sown on 5 December, is ripe by 15 June.
            MessageCase{"AlreadyMature",
                        [](World::Plot& p) {
                            p.tipo = "Trigo cristalino";
                            p.sown = QDate(2019, 12, 5);
                            p.riegos = {{p.sown, 12},
                                        {QDate(2020, 1, 17), 9},
                                        {QDate(2020, 2, 4), 9},
                                        {QDate(2020, 2, 22), 9}};
                        },
                        "El cultivo llegó a la madurez el 10/05/2020 y ya no necesita riego",
                        nullptr, "2020-05-10"},
            MessageCase{"SowingBeyondTheHorizon",
                        [](World::Plot& p) {
                            p.sown = QDate(2021, 7, 1);
                            p.riegos.clear();
                        },
                        "La siembra del 01/07/2021 es posterior al horizonte del pronóstico, "
                        "que llega al 15/06/2021",
                        nullptr, nullptr},
            MessageCase{"TypeWithoutParameters", [](World::Plot& p) { p.tipo = "Sorgo grano"; },
                        "El tipo de cultivo «Sorgo grano» no tiene parámetros de cálculo", nullptr,
                        "El tipo de cultivo «Sorgo grano» no tiene parámetros de cálculo"},
            // A station with March 2020 only: its climatology reaches to 3 April.
            MessageCase{"FirstMissingDate", [](World::Plot& p) { p.station = "103"; },
                        "Faltan datos meteorológicos de la estación para el 04/04/2020", nullptr,
                        "Faltan datos meteorológicos de la estación para el 04/04/2020"},
            // Harvest and forecast agree on a station too cold for the crop.
            MessageCase{"ColdStation", [](World::Plot& p) { p.station = "102"; },
                        "El cultivo no llega a la madurez en dos años", nullptr,
                        "El cultivo no llega a la madurez en dos años"})),
    [](const auto& info) {
        return backendPart(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The calendar asks with last year's date; rows that lie beyond the station's record say
// from which date, moved a year ahead like the rows, the weather is the station's
// climatology.
TEST(Plan, RowsBeyondTheRecordNameTheDateOfTheClimatology) {
    World& w = worldOf(Backend::Sqlite);
    const RawReply r =
        w.call("GetPlan",
               {{{"name", "idTipo"},
                 {"kind", "widetext"},
                 {"value", w.tipo("Maíz grano ciclo intermedio")}},
                {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", "301"}},
                {{"name", "fechaSiembra"}, {"kind", "datetime"}, {"value", "2020-09-01T00:00:00"}},
                {{"name", "ha"}, {"kind", "double"}, {"value", 0.14}},
                {{"name", "humedad"}, {"kind", "double"}, {"value", 100.0}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json p = json::parse(r.body);
    const int fecha = fieldIndex(p["fields"], "FECHA_RIEGO"),
              mensaje = fieldIndex(p["fields"], "MENSAJE");
    ASSERT_GT(p["rows"].size(), 1u);
    int noted = 0;
    for (const json& row : p["rows"]) {
        const std::string when = row[fecha];
        SCOPED_TRACE(when);
        if (when < "2022-01-01") {
            EXPECT_EQ(row[mensaje], "");
        } else {
            EXPECT_EQ(row[mensaje],
                      "Fecha estimada con el clima promedio de la estación a partir "
                      "del 01/01/2022.");
            ++noted;
        }
    }
    EXPECT_GT(noted, 0);
}

// The climate of a type without parameters needs both thresholds; without them the error
// names the type.
TEST(Clima, ATypeWithoutParametersIsNamed) {
    World& w = worldOf(Backend::Sqlite);
    const RawReply r = w.call(
        "GetClima", {{{"name", "idTipo"}, {"kind", "widetext"}, {"value", w.tipo("Sorgo grano")}},
                     {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", "301"}},
                     {{"name", "ini"}, {"kind", "datetime"}, {"value", "2020-03-01T00:00:00"}},
                     {{"name", "fin"}, {"kind", "datetime"}, {"value", "2020-03-31T00:00:00"}},
                     {{"name", "tmin"}, {"kind", "double"}, {"value", nullptr}},
                     {{"name", "tmax"}, {"kind", "double"}, {"value", nullptr}}});
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(json::parse(r.body).value("error", ""),
              "El tipo de cultivo «Sorgo grano» no tiene parámetros de cálculo");
}

// Days past the station's record (it ends on 31/12/2020) come from its climatology and
// say so; the days it observed do not.
TEST(Clima, DaysBeyondTheRecordAreMarkedEstimated) {
    World& w = worldOf(Backend::Sqlite);
    const RawReply r = w.call(
        "GetClima", {{{"name", "idTipo"},
                      {"kind", "widetext"},
                      {"value", w.tipo("Maíz grano ciclo intermedio")}},
                     {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", "301"}},
                     {{"name", "ini"}, {"kind", "datetime"}, {"value", "2020-12-30T00:00:00"}},
                     {{"name", "fin"}, {"kind", "datetime"}, {"value", "2021-01-02T00:00:00"}},
                     {{"name", "tmin"}, {"kind", "double"}, {"value", nullptr}},
                     {{"name", "tmax"}, {"kind", "double"}, {"value", nullptr}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json p = json::parse(r.body);
    const int fecha = fieldIndex(p["fields"], "FECHA"),
              estimado = fieldIndex(p["fields"], "ESTIMADO");
    ASSERT_EQ(p["rows"].size(), 4u);
    const bool esperado[] = {false, false, true, true};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(p["rows"][i][estimado].get<bool>(), esperado[i]) << p["rows"][i][fecha];
}

// The server's today, the configured one here, is what a client ends its ranges on.
TEST(Hoy, IsTheConfiguredToday) {
    World& w = worldOf(Backend::Sqlite);
    const RawReply r = w.call("GetHoy", json::array());
    ASSERT_EQ(r.status, 200) << r.body;
    const json v = json::parse(r.body);
    EXPECT_EQ(v["kind"], "datetime");
    EXPECT_EQ(v["result"], "2020-06-15T00:00:00");
}

// What a fresh database is seeded with: Kent Town with the Angström coefficients its
// published series was computed with, and crop types whose parameters carry the crop
// heights the climatic Kc needs, with the root depths docs/model.md lists.
TEST(Seed, StationsAndCropTypesAsDocumented) {
    World& w = worldOf(Backend::Sqlite);
    QSqlQuery q(w.server->sql());
    ASSERT_TRUE(q.exec("SELECT ANGSTROM_A, ANGSTROM_B FROM estacion WHERE ID_ESTACION = 501"));
    ASSERT_TRUE(q.next());
    EXPECT_DOUBLE_EQ(q.value(0).toDouble(), 0.23);
    EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 0.50);

    struct Type {
        const char* name;
        double prmax;
        std::optional<double> height;  // empty: no model parameters
    };
    for (const Type& t :
         {Type{"Maíz grano ciclo intermedio", 1.0, 2.0}, Type{"Maíz grano precoz", 0.9, 2.0},
          Type{"Trigo harinero", 1.2, 1.0}, Type{"Trigo cristalino", 1.2, 1.0},
          Type{"Frijol azufrado", 0.6, 0.4}, Type{"Sorgo grano", 1.2, std::nullopt}}) {
        SCOPED_TRACE(t.name);
        q.prepare("SELECT PRMAX, PARAMETROS FROM tipo WHERE NOMBRE = ?");
        q.addBindValue(QString::fromUtf8(t.name));
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_DOUBLE_EQ(q.value(0).toDouble(), t.prmax);
        if (!t.height) {
            EXPECT_TRUE(q.value(1).toString().isEmpty());
            continue;
        }
        const json params = json::parse(q.value(1).toString().toStdString());
        EXPECT_DOUBLE_EQ(params.at("height").get<double>(), *t.height);
    }
}

// ---- the balance behind the forecast --------------------------------------------------------

// A packet's rows as objects by field name.
std::vector<json> rowsOf(const json& p) {
    std::vector<json> out;
    for (const json& row : p["rows"]) {
        json o;
        for (size_t i = 0; i < p["fields"].size(); ++i) o[p["fields"][i]["name"]] = row[i];
        out.push_back(o);
    }
    return out;
}

// The day an overdue MENSAJE says the readily available water ran out; invalid otherwise.
QDate ranOutIn(const json& mensaje) {
    const QString m = QString::fromStdString(mensaje.get<std::string>());
    const QString lead = QString::fromUtf8("se agotó el ");
    if (!m.startsWith(QString::fromUtf8("El riego está atrasado"))) return {};
    return QDate::fromString(m.mid(m.indexOf(lead) + lead.size(), 10), "dd/MM/yyyy");
}

QDate dateOf(const json& v) {
    return QDate::fromString(QString::fromStdString(v.get<std::string>()).left(10), Qt::ISODate);
}

struct BalanceCase {
    const char* name;
    std::function<void(World&, World::Plot&)> plot;
};

class Balance : public testing::TestWithParam<std::tuple<Backend, BalanceCase>> {};

// The day GetLamina names is the balance's first forecast day whose depletion reaches RAW,
// with that depletion as its depth; the events' first row says the same in words.
TEST_P(Balance, AgreesWithGetLamina) {
    const auto& [backend, c] = GetParam();
    World& w = worldOf(backend);
    World::Plot p;
    c.plot(w, p);
    const std::string id = w.sowing(p);
    const json lamina = rowsOf(w.packet("GetLamina", id)).at(0);
    const std::vector<json> days = rowsOf(w.packet("GetBalance", id));
    const std::vector<json> events = rowsOf(w.packet("GetBalanceEventos", id));

    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days.front()["FECHA"], day(p.sown));
    for (size_t i = 1; i < days.size(); ++i)
        ASSERT_EQ(days[i]["FECHA"],
                  day(QDate::fromString(QString::fromStdString(days[i - 1]["FECHA"]).left(10),
                                        Qt::ISODate)
                          .addDays(1)));
    QDate searchFrom = std::max(p.sown, QDate(2020, 6, 15));
    for (const auto& r : p.riegos) searchFrom = std::max(searchFrom, r.first.addDays(1));
    int flagged = 0;
    for (const json& d : days) {
        const QDate when =
            QDate::fromString(QString::fromStdString(d["FECHA"]).left(10), Qt::ISODate);
        EXPECT_EQ(d["PRONOSTICO"], when >= QDate(2020, 6, 15)) << d.dump();
        if (d["PROXIMO"]) {
            ++flagged;
            EXPECT_EQ(d["FECHA"], lamina["FECHA_RIEGO"]);
            EXPECT_DOUBLE_EQ(d["AGOTAMIENTO"].get<double>(), lamina["LAMINA"].get<double>());
            EXPECT_GE(d["AGOTAMIENTO"].get<double>(), d["AFA"].get<double>());
        } else if (when >= searchFrom && flagged == 0 && !lamina["FECHA_RIEGO"].is_null()) {
            EXPECT_LT(d["AGOTAMIENTO"].get<double>(), d["AFA"].get<double>()) << d.dump();
        }
    }
    EXPECT_EQ(flagged, lamina["FECHA_RIEGO"].is_null() ? 0 : 1);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["TIPO"], "pronostico");
    EXPECT_EQ(events[0]["INI"], lamina["FECHA_RIEGO"]);
    if (lamina["MENSAJE"] != "") {
        EXPECT_EQ(events[0]["TEXTO"], lamina["MENSAJE"]);
    }
    // Overdue, the events move the day the water ran out (or the depth), not today.
    const QDate ranOut = ranOutIn(lamina["MENSAJE"]);
    for (size_t i = 1; i < events.size(); ++i) {
        const json& e = events[i];
        const QDate sin =
            QDate::fromString(QString::fromStdString(e["FECHA_SIN"]).left(10), Qt::ISODate);
        const QDate con =
            ranOut.isValid()
                ? ranOut
                : QDate::fromString(QString::fromStdString(lamina["FECHA_RIEGO"]).left(10),
                                    Qt::ISODate);
        EXPECT_EQ(e["DIAS"], sin.daysTo(con)) << e.dump();
        if (!ranOut.isValid()) {
            EXPECT_NE(e["DIAS"], 0) << e.dump();
        }
        if (i > 1) {
            EXPECT_LE(std::abs(e["DIAS"].get<int>()), std::abs(events[i - 1]["DIAS"].get<int>()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Balance,
                         testing::Combine(
                             testing::Values(Backend::Sqlite, Backend::Postgres),
                             testing::Values(BalanceCase{"DemoMaizeOverdue",
                                                         [](World&, World::Plot&) {}},
                                             BalanceCase{
                                                 "MaturityAhead",
                                                 [](World&, World::Plot& p) {
                                                     p.riegos.push_back({QDate(2020, 7, 1), 30});
                                                 }},
                                             BalanceCase{
                                                 "RefilledOnTheEve",
                                                 [](World&, World::Plot& p) {
                                                     p.riegos.push_back({QDate(2020, 6, 14), 14});
                                                 }},
                                             BalanceCase{
                                                 "StormOnTheGauge",
                                                 [](World& w, World::Plot& p) {
                                                     p.gauge = w.gauge(*w.client, {{kStorm, 150}});
                                                 }},
                                             BalanceCase{"AlreadyMature",
                                                         [](World&, World::Plot& p) {
                                                             p.tipo = "Trigo cristalino";
                                                             p.sown = QDate(2019, 12, 5);
                                                             p.riegos = {{p.sown, 12}};
                                                         }})),
                         [](const auto& info) {
                             return backendPart(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Without recorded irrigations the balance's first crossing of RAW is the plan's first
// irrigation (the plan is asked a year back, as the calendar asks), at the same depth.
TEST(BalanceAndPlan, CrossRawOnTheSameDay) {
    World& w = worldOf(Backend::Sqlite);
    World::Plot p;
    p.riegos.clear();
    const std::vector<json> days = rowsOf(w.packet("GetBalance", w.sowing(p)));
    const RawReply r =
        w.call("GetPlan", {{{"name", "idTipo"},
                            {"kind", "widetext"},
                            {"value", w.tipo("Maíz grano ciclo intermedio")}},
                           {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", "301"}},
                           {{"name", "fechaSiembra"}, {"kind", "datetime"}, {"value", day(kSown)}},
                           {{"name", "ha"}, {"kind", "double"}, {"value", 0.14}},
                           {{"name", "humedad"}, {"kind", "double"}, {"value", 70.0}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json plan = rowsOf(json::parse(r.body)).at(0);
    const auto first = std::find_if(days.begin(), days.end(), [](const json& d) {
        return d["AGOTAMIENTO"].get<double>() >= d["AFA"].get<double>();
    });
    ASSERT_NE(first, days.end());
    const QDate planned =
        QDate::fromString(QString::fromStdString(plan["FECHA_RIEGO"]).left(10), Qt::ISODate)
            .addMonths(-12);
    EXPECT_EQ((*first)["FECHA"], day(planned));
    EXPECT_NEAR((*first)["AGOTAMIENTO"].get<double>(), 10 * plan["LAMINA"].get<double>(), 1e-9);
}

// A 150 mm storm on the plot's gauge the day before "today" is what holds the demo's
// maize back: without it the irrigation is overdue today, as it is on the station's rain.
TEST(BalanceEvents, NameTheStormOnTheGauge) {
    World& w = worldOf(Backend::Sqlite);
    World::Plot p;
    const QDate storm(2020, 6, 14);
    p.gauge = w.gauge(*w.client, {{storm, 150}});
    const std::vector<json> events = rowsOf(w.packet("GetBalanceEventos", w.sowing(p)));
    ASSERT_GE(events.size(), 2u) << events[0].dump();
    EXPECT_EQ(events[0]["TEXTO"].get<std::string>().rfind("El próximo riego toca el ", 0), 0u)
        << events[0].dump();
    EXPECT_EQ(events[1]["TIPO"], "lluvia");
    EXPECT_EQ(events[1]["INI"], day(storm));
    EXPECT_EQ(events[1]["MM"], 150.0);
    EXPECT_GT(events[1]["DIAS"].get<int>(), 0);
    EXPECT_EQ(events[1]["FECHA_SIN"], day(QDate(2020, 6, 15)));
    EXPECT_EQ(events[1]["TEXTO"], "Sin la lluvia de 150 mm del 14/06 el riego tocaría el 15/06.");
}

// A plot saved before its station was chosen: every method that needs the station says so,
// instead of calling an empty key invalid or blaming the station's record.
TEST(Station, APlotWithoutOneIsToldSo) {
    World& w = worldOf(Backend::Sqlite);
    World::Plot p;
    p.station = "";
    const std::string sowing = w.sowing(p);
    const std::string said = "La parcela no tiene estación meteorológica";
    EXPECT_EQ(w.harvest(sowing), said);
    EXPECT_EQ(w.forecast(sowing)["MENSAJE"], said);
    const RawReply balance =
        w.call("GetBalance", {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", sowing}},
                              {{"name", "dias"}, {"kind", "int32"}, {"value", 10}}});
    EXPECT_EQ(balance.status, 422) << balance.body;
    EXPECT_EQ(json::parse(balance.body).value("error", ""), said);
    for (const char* station : {"", "  "}) {
        const RawReply clima = w.call(
            "GetClima", {{{"name", "idTipo"},
                          {"kind", "widetext"},
                          {"value", w.tipo("Maíz grano ciclo intermedio")}},
                         {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", station}},
                         {{"name", "ini"}, {"kind", "datetime"}, {"value", day(kSown)}},
                         {{"name", "fin"}, {"kind", "datetime"}, {"value", day(kSown.addDays(9))}},
                         {{"name", "tmin"}, {"kind", "double"}, {"value", 10.0}},
                         {{"name", "tmax"}, {"kind", "double"}, {"value", 30.0}}});
        EXPECT_EQ(clima.status, 400) << clima.body;
        EXPECT_EQ(json::parse(clima.body).value("error", ""), said);
    }
}

// The balance keeps the sowing methods' rules: the session's own sowings only, a horizon
// of at least a day.
TEST(Balance, RefusesWhatGetLaminaRefuses) {
    World& w = worldOf(Backend::Sqlite);
    const std::string own = w.sowing(World::Plot{});
    Client other(w.server->port());
    other.login("OTRO", "clave");
    struct Case {
        const char* what;
        std::string sowing;
        int dias;
        int status;
        const char* error;
    };
    for (const char* method : {"GetBalance", "GetBalanceEventos"}) {
        for (const Case& c :
             {Case{"unknown", guid(), 10, 404, nullptr},
              Case{"no horizon", own, 0, 400, "El parámetro dias debe ser un entero positivo"},
              Case{"negative", own, -3, 400, "El parámetro dias debe ser un entero positivo"}}) {
            SCOPED_TRACE(std::string(method) + " " + c.what);
            const RawReply r =
                w.call(method, {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", c.sowing}},
                                {{"name", "dias"}, {"kind", "int32"}, {"value", c.dias}}});
            EXPECT_EQ(r.status, c.status) << r.body;
            if (c.error) {
                EXPECT_EQ(json::parse(r.body).value("error", ""), c.error);
            }
        }
        SCOPED_TRACE(std::string(method) + " of another grower");
        const RawReply r =
            rawPost(w.server->port(), "/datasnap/db/0/methods/TsmModulo." + std::string(method),
                    json{{"params",
                          {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", own}},
                           {{"name", "dias"}, {"kind", "int32"}, {"value", 10}}}}}
                        .dump(),
                    other.connection.sessionToken().toStdString());
        EXPECT_EQ(r.status, 403) << r.body;
    }
}

// ---- round three: the overdue run, what moved it, the subsoil, the harvest and the plan ------

std::vector<json> balanceOf(World& w, const World::Plot& p) {
    return rowsOf(w.packet("GetBalance", w.sowing(p)));
}

const json& dayIn(const std::vector<json>& days, QDate d) {
    for (const json& r : days)
        if (r["FECHA"] == day(d)) return r;
    throw std::runtime_error("no day " + day(d));
}

// The demo's maize with 1 cm more on 1 June. The depletion stood at 107 mm that day against
// a RAW of 42 mm, and the 1 cm left it at 101 mm: the run of days past RAW that began on 22
// May goes on, so the water ran out on 22 May, as without the 1 cm.
TEST(Overdue, ATinyIrrigationDoesNotRestartTheRun) {
    World& w = worldOf(Backend::Sqlite);
    World::Plot p;
    p.humedad = 100;  // the profile at field capacity: the figures
    p.riegos.push_back({QDate(2020, 6, 1), 1});
    const std::vector<json> days = balanceOf(w, p);
    const json& june1 = dayIn(days, QDate(2020, 6, 1));
    EXPECT_NEAR(dayIn(days, QDate(2020, 5, 31))["AGOTAMIENTO"].get<double>(), 107, 0.5);
    EXPECT_DOUBLE_EQ(june1["RIEGO"].get<double>(), 10);
    EXPECT_NEAR(june1["AGOTAMIENTO"].get<double>(), 101, 0.5);
    EXPECT_NEAR(june1["AFA"].get<double>(), 42, 0.5);
    EXPECT_LT(dayIn(days, QDate(2020, 5, 21))["AGOTAMIENTO"].get<double>(),
              dayIn(days, QDate(2020, 5, 21))["AFA"].get<double>());
    for (QDate d(2020, 5, 22); d <= QDate(2020, 6, 15); d = d.addDays(1)) {
        const json& r = dayIn(days, d);
        EXPECT_GE(r["AGOTAMIENTO"].get<double>(), r["AFA"].get<double>()) << r.dump();
    }
    const json& today = dayIn(days, QDate(2020, 6, 15));
    const json f = w.forecast(w.sowing(p));
    EXPECT_EQ(f["FECHA_RIEGO"], day(QDate(2020, 6, 15)));
    EXPECT_DOUBLE_EQ(f["LAMINA"].get<double>(), today["AGOTAMIENTO"].get<double>());
    EXPECT_EQ(f["MENSAJE"],
              "El riego está atrasado: el agua fácilmente aprovechable del suelo se agotó el "
              "22/05/2020. Riegue cuanto antes una lámina neta de " +
                  std::to_string(qRound(today["AGOTAMIENTO"].get<double>())) + " mm.");
}

// Overdue, "what moved the date" names what moved the run-out day or the depth. Without the
// event the plot is the demo's maize, whose water ran out on 22 May with 135 mm to apply
// today (Messages/Overdue): each sentence must give exactly that.
TEST(Overdue, EventsNameWhatMovedTheRunOutDayOrTheDepth) {
    World& w = worldOf(Backend::Sqlite);
    const json plain = w.forecast(w.sowing(World::Plot{}));
    ASSERT_EQ(ranOutIn(plain["MENSAJE"]), QDate(2020, 5, 22));
    const int depth = qRound(plain["LAMINA"].get<double>());
    ASSERT_EQ(depth, 135);
    struct Case {
        const char* name;
        std::function<void(World::Plot&)> plot;
        const char* tipo;
        QDate ini;
        double mm;
        const char* event;
    };
    const Case cases[] = {
        {"1 cm on 1 June only moves the depth",
         [](World::Plot& p) {
             p.riegos.push_back({QDate(2020, 6, 1), 1});
         },
         "riego", QDate(2020, 6, 1), 10, "Sin el riego de 10 mm del 01/06"},
        {"150 mm on 5 June refilled the soil: it ran out again later",
         [&](World::Plot& p) {
             p.gauge = w.gauge(*w.client, {{QDate(2020, 6, 5), 150}});
         },
         "lluvia", QDate(2020, 6, 5), 150, "Sin la lluvia de 150 mm del 05/06"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World::Plot p;
        c.plot(p);
        const std::string id = w.sowing(p);
        const json f = w.forecast(id);
        const QDate ranOut = ranOutIn(f["MENSAJE"]);
        ASSERT_TRUE(ranOut.isValid()) << f.dump();
        const std::vector<json> events = rowsOf(w.packet("GetBalanceEventos", id));
        const auto e = std::find_if(events.begin(), events.end(), [&](const json& x) {
            return x["TIPO"] == c.tipo && x["INI"] == day(c.ini);
        });
        ASSERT_NE(e, events.end()) << events.size();
        EXPECT_EQ((*e)["MM"], c.mm);
        EXPECT_EQ((*e)["FECHA_SIN"], day(QDate(2020, 5, 22)));
        EXPECT_EQ((*e)["DIAS"], QDate(2020, 5, 22).daysTo(ranOut));
        EXPECT_EQ((*e)["TEXTO"], std::string(c.event) +
                                     " el agua fácilmente aprovechable se habría agotado el "
                                     "22/05 y la lámina sería de 135 mm.");
    }
}

// The subsoil through a real server: a sowing at HUMEDAD h on a rainless station, never
// irrigated. Until water first drains past the roots, each day's depletion grows by the crop's
// ET plus the subsoil the roots grew into, at (1 - h) of its available water:
// Dr = Dr(yesterday) + (1 - h) 1000 HA dZr + ETa. At 100 % that share is 0 (FAO-56).
TEST(Subsoil, RootsTakeOverItsDepletionThroughTheServer) {
    World& w = worldOf(Backend::Sqlite);
    for (int h : {40, 100}) {
        SCOPED_TRACE(h);
        World::Plot p;
        p.station = "203";
        p.riegos.clear();
        p.humedad = h;
        const std::vector<json> days = balanceOf(w, p);
        ASSERT_GT(days.size(), 100u);
        const double perMetre = (1 - h / 100.0) * 1000 * 0.14;
        EXPECT_NEAR(days[0]["AGOTAMIENTO"].get<double>(),
                    perMetre * 0.15 + days[0]["ETA"].get<double>(), 1e-9);
        int grown = 0;
        for (size_t i = 1; i < days.size(); ++i) {
            const json &y = days[i - 1], &d = days[i];
            const double dz = d["RAIZ"].get<double>() - y["RAIZ"].get<double>();
            if (dz > 0) ++grown;
            EXPECT_EQ(d["PERCOLACION"], 0.0) << d.dump();
            EXPECT_NEAR(
                d["AGOTAMIENTO"].get<double>(),
                std::min(y["AGOTAMIENTO"].get<double>() + perMetre * dz + d["ETA"].get<double>(),
                         d["ADT"].get<double>()),
                1e-9)
                << d.dump();
        }
        EXPECT_GT(grown, 10);
    }
}

// GetFechaCosecha keeps "result" and "kind" for older clients and adds "mensaje": maturity
// already reached before today (15 June 2020), or a date on the climatology beyond the
// record (which ends on 31 December 2020).
TEST(Harvest, SaysWhenMaturityWasReachedOrRestsOnTheClimatology) {
    World& w = worldOf(Backend::Sqlite);
    struct Case {
        const char* tipo;
        QDate sown;
        const char* result;
        const char* mensaje;
    };
    for (const Case& c :
         {Case{"Maíz grano ciclo intermedio", kSown, "2020-07-05T00:00:00", ""},
          Case{"Trigo cristalino", QDate(2019, 12, 5), "2020-05-10T00:00:00",
               "El cultivo ya llegó a la madurez el 10/05/2020."},
          Case{"Trigo cristalino", QDate(2020, 12, 1), nullptr,
               "Fecha estimada con el clima promedio de la estación a partir del 01/01/2021."}}) {
        SCOPED_TRACE(c.sown.toString(Qt::ISODate).toStdString());
        World::Plot p;
        p.tipo = c.tipo;
        p.sown = c.sown;
        p.riegos = {{c.sown, 12}};
        const RawReply r =
            w.call("GetFechaCosecha",
                   {{{"name", "idSiembra"}, {"kind", "widetext"}, {"value", w.sowing(p)}}});
        ASSERT_EQ(r.status, 200) << r.body;
        const json j = json::parse(r.body);
        EXPECT_EQ(j["kind"], "datetime");
        if (c.result) {
            EXPECT_EQ(j["result"], c.result);
        } else {
            EXPECT_GT(dateOf(j["result"]), QDate(2020, 12, 31));
        }
        EXPECT_EQ(j["mensaje"], c.mensaje);
    }
}

// GetPlan with the plot: a gauged plot's calendar takes the gauge's rain, with the
// forecast's rule. Without idParcela (older clients) or for a plot without a gauge it is the
// station's calendar; a gauge that copies the station's rain gives the same; a storm on the
// gauge changes it; another grower's plot is refused.
TEST(Plan, AGaugedPlotUsesItsGauge) {
    World& w = worldOf(Backend::Sqlite);
    const auto planFor = [&](const std::optional<std::string>& parcela, const char* station) {
        json params = {{{"name", "idTipo"},
                        {"kind", "widetext"},
                        {"value", w.tipo("Maíz grano ciclo intermedio")}},
                       {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", station}},
                       {{"name", "fechaSiembra"}, {"kind", "datetime"}, {"value", day(kSown)}},
                       {{"name", "ha"}, {"kind", "double"}, {"value", 0.14}},
                       {{"name", "humedad"}, {"kind", "double"}, {"value", 70.0}}};
        if (parcela)
            params.push_back({{"name", "idParcela"}, {"kind", "widetext"}, {"value", *parcela}});
        return w.call("GetPlan", params);
    };
    const auto rows = [](const RawReply& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body)["rows"] : json();
    };
    // A plot on station 202 (the storm of 1 June in its record), with a gauge holding these
    // readings, or none.
    const auto plotWith = [&](std::optional<std::vector<std::pair<QDate, double>>> readings) {
        World::Plot p;
        p.station = "202";
        if (readings) p.gauge = w.gauge(*w.client, *readings);
        w.sowing(p);
        return w.lastPlot;
    };
    // Up to the server's today: a reading dated later is refused.
    const auto season = stationRain(kSown, QDate(2020, 6, 15));  // without the storm
    auto withStorm = season;
    withStorm.emplace_back(kStorm, 150);
    const json station = rows(planFor(std::nullopt, "202"));
    ASSERT_GT(station.size(), 3u);
    EXPECT_EQ(rows(planFor(plotWith(std::nullopt), "202")), station);
    EXPECT_EQ(rows(planFor(plotWith(withStorm), "202")), station);
    EXPECT_EQ(rows(planFor(plotWith(std::vector<std::pair<QDate, double>>{{kSown, 0}}), "202")),
              rows(planFor(std::nullopt, "203")))
        << "a gauge read in the season and dry";
    EXPECT_EQ(rows(planFor(plotWith(std::vector<std::pair<QDate, double>>{}), "202")), station)
        << "a gauge never read in the season says nothing about it";
    EXPECT_NE(rows(planFor(plotWith(season), "202")), station)
        << "the station's storm is not the plot's";

    Client other(w.server->port());
    other.login("OTRO", "clave");
    const std::string mine = plotWith(std::nullopt);
    const RawReply unknown = planFor(guid(), "301");
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    const RawReply r =
        rawPost(w.server->port(), "/datasnap/db/0/methods/TsmModulo.GetPlan",
                json{{"params",
                      {{{"name", "idTipo"},
                        {"kind", "widetext"},
                        {"value", w.tipo("Maíz grano ciclo intermedio")}},
                       {{"name", "idEstacion"}, {"kind", "widetext"}, {"value", "301"}},
                       {{"name", "fechaSiembra"}, {"kind", "datetime"}, {"value", day(kSown)}},
                       {{"name", "ha"}, {"kind", "double"}, {"value", 0.14}},
                       {{"name", "humedad"}, {"kind", "double"}, {"value", 70.0}},
                       {{"name", "idParcela"}, {"kind", "widetext"}, {"value", mine}}}}}
                    .dump(),
                other.connection.sessionToken().toStdString());
    EXPECT_EQ(r.status, 403) << r.body;
}

}  // namespace
