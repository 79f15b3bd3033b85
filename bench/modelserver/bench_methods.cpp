// The model methods through HTTP on a demo database with real weather
// (AZMET Maricopa 2003-2020): GetLamina for a demo sowing (a season of observed
// weather plus the forecast), GetClima over ten years, GetPlan over a season,
// and the balance behind a forecast (GetBalance) with what moved its date
// (GetBalanceEventos), for the demo's maize and for a sowing ten years old.
// The model's own time, without HTTP and SQL, is in bench/model.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <thread>

#include "connection.h"
#include "enproceso.h"
#include "remoteprovider.h"
#include "routes.h"
#include "seed.h"
#include "servermethod.h"
#include "service.h"
#include "util.h"

namespace {

using nlohmann::json;

struct Fixture {
    ServidorEnProceso server{[](zs::ServerConfig& cfg) {
        cfg.today = QDate(2020, 6, 15);
        cfg.weatherDir = QStringLiteral(ZANJETA_WEATHER_DIR);
        cfg.demoLogin = "DEMO";
        cfg.demoPassword = "clave";
        cfg.demoName = "Demostración";
    }};
    std::unique_ptr<remote::Connection> c;
    QString sowing, tipo, estacion;
    QString oldSowing;  // the demo's other sowing, moved ten years back

    Fixture() {
        {
            QSqlDatabase db = server.database().connection();
            QSqlQuery q(db);
            q.prepare(
                QString::fromStdString("UPDATE siembra SET FECHA = " + server.database().tsParam() +
                                       " WHERE NOMBRE = 'Siembra de invierno 2019-2020'"));
            q.addBindValue(zs::canonicalTimestamp(QStringLiteral("2010-06-15T00:00:00")));
            q.exec();
            q.exec("SELECT ID_SIEMBRA FROM siembra WHERE NOMBRE = 'Siembra de invierno 2019-2020'");
            if (q.next()) oldSowing = q.value(0).toString();
            // Rain on the demo's gauge every third day of the month before "today", so the
            // events of GetBalanceEventos have nine rains to take out one by one.
            q.exec("SELECT ID_PLUVIOMETRO FROM pluviometro");
            const QVariant gauge = q.next() ? q.value(0) : QVariant();
            for (int i = 0; i < 9; ++i) {
                q.prepare(QString::fromStdString(
                    "INSERT INTO lluvia (ID_LLUVIA, FECHA, ID_PLUVIOMETRO, PP) VALUES (?, " +
                    server.database().tsParam() + ", ?, ?)"));
                q.addBindValue(QStringLiteral("{BENCH-LLUVIA-%1}").arg(i));
                q.addBindValue(zs::canonicalTimestamp(
                    QDate(2020, 5, 18).addDays(3 * i).toString(Qt::ISODate) + "T00:00:00"));
                q.addBindValue(gauge);
                q.addBindValue(6.0 + i);
                q.exec();
            }
        }
        server.serve();
        const int port = server.port;

        c = std::make_unique<remote::Connection>();
        c->setParam("HostName", "127.0.0.1");
        c->setParam("Port", QString::number(port));
        c->setParam("ServerConnection", "TsmModulo.GetConnectionData0");
        remote::RemoteProvider user(*c, "dspUser");
        const json u = json::parse(user.fetch({{"LOGIN", ds::Param::Kind::Text, "DEMO"},
                                               {"PASSWORD", ds::Param::Kind::Text, "clave"}})
                                       .toStdString());
        const std::string id = u["rows"][0][0];
        remote::RemoteProvider tree(*c, "dspUsuario");
        const json t = json::parse(
            tree.fetch({{"ID_USUARIO", ds::Param::Kind::Text, QString::fromStdString(id)}})
                .toStdString());
        // The first plot with a station and a sowing with a crop type.
        for (const json& plot : t["rows"][0][5]) {
            if (plot[2].is_null() || plot[7].empty()) continue;
            estacion = QString::fromStdString(plot[2].get<std::string>());
            sowing = QString::fromStdString(plot[7][0][0].get<std::string>());
            tipo = QString::fromStdString(plot[7][0][5].get<std::string>());
            break;
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using Kind = ds::Param::Kind;

void run(benchmark::State& state, const char* method, const ds::Params& params) {
    remote::ServerMethod m(*fixture().c, method);
    m.setParams(params);
    size_t rows = 0;
    for (auto _ : state) {
        const auto r = m.execute();
        rows = size_t(r.packet.count("],["));
        benchmark::DoNotOptimize(r.packet.constData());
    }
    state.counters["rows"] = double(rows + 1);
}

void BM_GetLamina(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetLamina",
        {{"idSiembra", Kind::WideText, f.sowing}, {"dias", Kind::Int32, 365}});
}
BENCHMARK(BM_GetLamina)->Unit(benchmark::kMillisecond);

void BM_GetClimaTenYears(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetClima",
        {{"idTipo", Kind::WideText, f.tipo},
         {"idEstacion", Kind::WideText, f.estacion},
         {"ini", Kind::DateTime, QDateTime(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC)},
         {"fin", Kind::DateTime, QDateTime(QDate(2019, 12, 31), QTime(0, 0), Qt::UTC)},
         {"tmin", Kind::Double, 10.0},
         {"tmax", Kind::Double, 30.0}});
}
BENCHMARK(BM_GetClimaTenYears)->Unit(benchmark::kMillisecond);

void BM_GetPlanSeason(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetPlan",
        {{"idTipo", Kind::WideText, f.tipo},
         {"idEstacion", Kind::WideText, f.estacion},
         {"fechaSiembra", Kind::DateTime, QDateTime(QDate(2019, 3, 1), QTime(0, 0), Qt::UTC)},
         {"ha", Kind::Double, 0.14},
         {"humedad", Kind::Double, 100.0}});
}
BENCHMARK(BM_GetPlanSeason)->Unit(benchmark::kMillisecond);

void BM_GetBalanceDemoMaize(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetBalance",
        {{"idSiembra", Kind::WideText, f.sowing}, {"dias", Kind::Int32, 365}});
}
BENCHMARK(BM_GetBalanceDemoMaize)->Unit(benchmark::kMillisecond);

// Sown on 15 June 2010, asked on 15 June 2020: its whole season to maturity.
void BM_GetBalanceTenYearOldSowing(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetBalance",
        {{"idSiembra", Kind::WideText, f.oldSowing}, {"dias", Kind::Int32, 365}});
}
BENCHMARK(BM_GetBalanceTenYearOldSowing)->Unit(benchmark::kMillisecond);

// The demo's maize is overdue on 15 June: each rain and irrigation of the last 30 days and
// each spell is taken out and the forecast run again.
void BM_GetBalanceEventosDemoMaize(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetBalanceEventos",
        {{"idSiembra", Kind::WideText, f.sowing}, {"dias", Kind::Int32, 365}});
}
BENCHMARK(BM_GetBalanceEventosDemoMaize)->Unit(benchmark::kMillisecond);

void BM_GetBalanceEventosTenYearOldSowing(benchmark::State& state) {
    Fixture& f = fixture();
    run(state, "TsmModulo.GetBalanceEventos",
        {{"idSiembra", Kind::WideText, f.oldSowing}, {"dias", Kind::Int32, 365}});
}
BENCHMARK(BM_GetBalanceEventosTenYearOldSowing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
