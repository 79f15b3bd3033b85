// The administration commands of zanjeta-server, and the whole path a new
// grower takes: created on the command line, logged in through the client
// library, a plot with a sowing and two irrigations sent in one call.
#include "testserver.h"

#include "dataset/dataerror.h"
#include "servermethod.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zt;

namespace {

class Admin : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        ServerOptions o;
        o.backend = GetParam();
        o.databases = 2;
        server = std::make_unique<TestServer>(o);
        server->start();
    }
    std::unique_ptr<TestServer> server;
};

TEST_P(Admin, UserCreatedOnTheCommandLineKeepsAPlotWithSowingAndIrrigations) {
    const std::string id = server->addUser("MARIA", "riego seguro ");
    Client maria(server->port());
    const json user = maria.login("MARIA", "riego seguro ");
    ASSERT_EQ(user["rows"].size(), 1u);
    EXPECT_EQ(maria.userId, id);
    const json empty = maria.tree();
    EXPECT_EQ(empty["rows"].size(), 1u);

    // The delta as the record-set engine sends it: new children nested under
    // their parents, parent links left empty.
    const std::string plot = guid(), sowing = guid(), r1 = guid(), r2 = guid();
    json riegos = json::array();
    riegos.push_back(
        {{"id", 4},
         {"op", "insert"},
         {"values", {{"ID_RIEGO", r1}, {"INI", "2023-12-02T08:00:00"}, {"LAMINA", 12.0}}}});
    riegos.push_back(
        {{"id", 5},
         {"op", "insert"},
         {"values", {{"ID_RIEGO", r2}, {"INI", "2024-01-20T08:00:00"}, {"LAMINA", 8.0}}}});
    json siembra = {{"id", 3},
                    {"op", "insert"},
                    {"values",
                     {{"ID_SIEMBRA", sowing},
                      {"NOMBRE", "Trigo 2024"},
                      {"FECHA", "2023-12-01T00:00:00"},
                      {"SUPERFICIE", 18.0}}}};
    siembra["nested"]["dtsRiegos"] = riegos;
    json parcela = {{"id", 2},
                    {"op", "insert"},
                    {"values",
                     {{"ID_PARCELA", plot},
                      {"NOMBRE", "El Mezquite"},
                      {"ID_ESTADO", 1},
                      {"ID_ESTACION", "101"},
                      {"SUPERFICIE", 20.0}}}};
    parcela["nested"]["dtsSiembras"] = json::array({siembra});
    json usuario = {{"id", 1},
                    {"op", "none"},
                    {"original",
                     {{"ID_USUARIO", id},
                      {"NOMBRE", "Usuario de prueba"},
                      {"LOGIN", "MARIA"},
                      {"PASSWORD", nullptr},
                      {"ACTIVO", 1}}}};
    usuario["nested"]["dtsParcelas"] = json::array({parcela});
    const json delta = {{"rows", json::array({usuario})}};
    const json answer = maria.apply(delta);
    ASSERT_EQ(answer, json::parse(R"({"committed":true,"errors":[]})"));

    Client fresh(server->port());
    fresh.login("MARIA", "riego seguro ");
    const json tree = fresh.tree();
    const json& f = tree["fields"];
    const json& plots = tree["rows"][0][fieldIndex(f, "dtsParcelas")];
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0][0], plot);
    const json& pf = f[fieldIndex(f, "dtsParcelas")]["fields"];
    const json& sowings = plots[0][fieldIndex(pf, "dtsSiembras")];
    ASSERT_EQ(sowings.size(), 1u);
    EXPECT_EQ(sowings[0][0], sowing);
    const json& sf = pf[fieldIndex(pf, "dtsSiembras")]["fields"];
    const json& stored = sowings[0][fieldIndex(sf, "dtsRiegos")];
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0][0], r1);
    EXPECT_EQ(stored[1][0], r2);
    // The irrigation consultation sees them too.
    EXPECT_EQ(fresh
                  .fetch("dspConsultaUsuario",
                         json::array({{{"name", "ID_USUARIO"}, {"value", id}}}))["rows"]
                  .size(),
              2u);

    // Someone else's session can neither read nor change that tree.
    server->addUser("PEDRO", "otra");
    Client pedro(server->port());
    pedro.login("PEDRO", "otra");
    pedro.userId = id;
    EXPECT_THROW(pedro.tree(), ds::DataError);
    EXPECT_THROW(pedro.apply(delta, -1), ds::DataError);
    EXPECT_EQ(fresh.tree(), tree);
}

TEST_P(Admin, DeactivatingAUserEndsItsSessions) {
    server->addUser("JUAN", "clave");
    Client juan(server->port());
    juan.login("JUAN", "clave");
    ASSERT_NO_THROW(juan.tree());
    ASSERT_EQ(server->cli({"user-deactivate", "JUAN"}), 0);
    EXPECT_THROW(juan.tree(), ds::DataError);
    Client again(server->port());
    EXPECT_EQ(again.login("JUAN", "clave")["rows"][0][4], 0);
    EXPECT_TRUE(again.connection.sessionToken().isEmpty());
    ASSERT_EQ(server->cli({"user-activate", "JUAN"}), 0);
    EXPECT_EQ(again.login("JUAN", "clave")["rows"][0][4], 1);
    EXPECT_NO_THROW(again.tree());
}

// The client sends every login upper-cased, so the commands keep and look
// them up that way whatever the operator types.
TEST_P(Admin, LoginsAreKeptUpperCasedAsTheClientSendsThem) {
    server->addUser("maria", "clave");
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM usuario WHERE LOGIN = 'MARIA'"), 1);
    Client c(server->port());
    EXPECT_EQ(c.login("MARIA", "clave")["rows"].size(), 1u);

    struct Step {
        QStringList args;
        int exitCode;
        int activo;  // ACTIVO at the next login
    };
    const Step steps[] = {
        {{"user-deactivate", "Maria"}, 0, 0},
        {{"user-activate", "maria"}, 0, 1},
        {{"user-add", "MARIA", "--name", "Otra"}, 1, 1},
        {{"user-add", "mArIa", "--name", "Otra"}, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args.join(' ').toStdString());
        EXPECT_EQ(server->cli(s.args, "otra\n"), s.exitCode);
        Client again(server->port());
        EXPECT_EQ(again.login("MARIA", "clave")["rows"][0][4], s.activo);
    }
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM usuario"), 1);
    QByteArray help;
    server->cli({"--help"}, {}, &help);
    EXPECT_TRUE(help.contains("mayúsculas")) << help.toStdString();
}

// A database kept by an older server may hold logins in any case: the upgrade
// upper-cases them, and leaves (and reports) two that would become the same.
TEST_P(Admin, AnUpgradeUpperCasesTheLoginsAlreadyStored) {
    for (const char* login : {"PEDRO", "LUZ", "ROSA", "OTRA"}) server->addUser(login, "clave");
    server->stop();
    struct Rename {
        const char* from;
        const char* to;
    };
    for (const Rename& r : {Rename{"PEDRO", "pedro"}, Rename{"LUZ", "Luz"}, Rename{"ROSA", "rosa"},
                            Rename{"OTRA", "Rosa"}}) {
        QSqlQuery q(server->sql());
        q.prepare("UPDATE usuario SET LOGIN = ? WHERE LOGIN = ?");
        q.addBindValue(r.to);
        q.addBindValue(r.from);
        ASSERT_TRUE(q.exec());
    }
    // As a database from before the upgrade (its step is the last one so far).
    QSqlQuery(server->sql()).exec("DELETE FROM schema_version WHERE VERSION >= 4");
    server->start();

    for (const char* login : {"PEDRO", "LUZ"}) {
        SCOPED_TRACE(login);
        Client c(server->port());
        EXPECT_EQ(c.login(login, "clave")["rows"].size(), 1u);
    }
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM usuario WHERE LOGIN IN ('pedro', 'Luz')"), 0);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM usuario WHERE LOGIN IN ('rosa', 'Rosa')"), 2);
    const QByteArray log = server->log();
    EXPECT_TRUE(log.contains("aviso: los usuarios rosa, Rosa") ||
                log.contains("aviso: los usuarios Rosa, rosa"))
        << log.toStdString();
    // Those left as they were are still reachable from the command line, as typed.
    EXPECT_EQ(server->cli({"user-deactivate", "Rosa"}), 0);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM usuario WHERE LOGIN = 'Rosa' AND ACTIVO = 0"), 1);
}

struct CliCase {
    const char* what;
    QStringList args;
    QByteArray input;
    int exitCode;
};

TEST_P(Admin, CommandsRefuseWhatTheyCannotDo) {
    server->addUser("ANA", "x");
    const CliCase cases[] = {
        {"duplicate login", {"user-add", "ANA", "--name", "Otra"}, "y\n", 1},
        {"login too long", {"user-add", QString(31, 'A'), "--name", "N"}, "y\n", 1},
        {"missing name", {"user-add", "LUIS"}, "y\n", 1},
        {"unknown database", {"user-add", "LUIS", "--name", "L", "--db", "5"}, "y\n", 1},
        {"unknown user", {"user-activate", "NADIE"}, "", 1},
        {"unknown station", {"weather-import", "999", "x.csv"}, "", 1},
        {"unknown command", {"borrar-todo"}, "", 1},
        {"second database", {"user-add", "ANA", "--name", "Ana", "--db", "1"}, "x\n", 0},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(server->cli(c.args, c.input), c.exitCode);
    }
    QByteArray out;
    ASSERT_EQ(server->cli({"databases"}, {}, &out), 0);
    EXPECT_TRUE(out.startsWith("0\tBase 0\t")) << out.toStdString();
    EXPECT_TRUE(out.contains("\n1\tBase 1\t"));
}

TEST_P(Admin, WeatherImportReplacesTheDaysOfTheFile) {
    QTemporaryDir dir;
    const QString csv = dir.filePath("culiacan.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("date,tmax_c,tmin_c,rain_mm\n2024-05-01,38.5,21.0,0\n2024-05-02,39.0,22.5,\n");
    f.close();
    QByteArray out;
    ASSERT_EQ(server->cli({"weather-import", "101", csv}, {}, &out), 0);
    EXPECT_TRUE(out.startsWith("2 ")) << out.toStdString();
    ASSERT_EQ(server->cli({"weather-import", "101", csv}), 0);  // again: replaced, not doubled
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM clima WHERE ID_ESTACION = 101"), 2);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM clima WHERE ID_ESTACION = 101 AND RAIN IS NULL"),
              1);

    QFile bad(dir.filePath("mala.csv"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("date,tmax_c\n2024-05-03,noventa\n");
    bad.close();
    EXPECT_EQ(server->cli({"weather-import", "101", bad.fileName()}), 1);
    EXPECT_EQ(server->count("SELECT COUNT(*) FROM clima WHERE ID_ESTACION = 101"), 2);
}

// The server keeps a station's series in memory between calls; an import by
// another process (the command line) must still show in the next answer.
TEST_P(Admin, ARunningServerSeesWeatherImportedByAnotherProcess) {
    QTemporaryDir dir;
    auto importar = [&](const char* tmax) {
        QFile f(dir.filePath("clima.csv"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("date,tmax_c,tmin_c\n2024-05-01,") + tmax + ",20.0\n");
        f.close();
        EXPECT_EQ(server->cli({"weather-import", "101", f.fileName()}), 0);
    };
    server->addUser("CLIMA", "clave");
    Client c(server->port());
    c.login("CLIMA", "clave");
    const json cultivos = c.fetch("dspCultivo");
    const std::string tipo = cultivos["rows"][0][2][0][0];
    auto temperatura = [&] {
        remote::ServerMethod m(c.connection, "TsmModulo.GetClima");
        const QDateTime dia(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
        m.setParam("idTipo", ds::Param::Kind::WideText, QString::fromStdString(tipo));
        m.setParam("idEstacion", ds::Param::Kind::WideText, "101");
        m.setParam("ini", ds::Param::Kind::DateTime, dia);
        m.setParam("fin", ds::Param::Kind::DateTime, dia);
        m.setParam("tmin", ds::Param::Kind::Double, 10.0);
        m.setParam("tmax", ds::Param::Kind::Double, 30.0);
        const json p = json::parse(m.execute().packet.toStdString());
        return p["rows"][0][2].get<double>();
    };
    importar("30.0");
    EXPECT_DOUBLE_EQ(temperatura(), 25.0);
    importar("40.0");
    EXPECT_DOUBLE_EQ(temperatura(), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Backends, Admin, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(backendName(info.param)); });

}  // namespace
