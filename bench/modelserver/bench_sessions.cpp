// Login figures on SQLite: a login alone, and a login while an apply of
// 100,000 new irrigations holds the crop file's write lock (sessions are kept in
// a file of their own, so the second should cost about the first). The server
// runs in this process on a loopback port; requests go over HTTP.
#include "enproceso.h"
#include "routes.h"
#include "seed.h"
#include "service.h"
#include "util.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using nlohmann::json;

struct Fixture {
    ServidorEnProceso server{[](zs::ServerConfig& cfg) { cfg.maxBodyBytes = 256LL << 20; }};
    const int& port = server.port;
    std::string bigUser, bigToken;

    Fixture() {
        zs::Database& d = server.database();
        bigUser = zs::addUser(d, "GRANDE", "Usuario grande", "clave", 1);
        zs::addUser(d, "BENCH", "Usuario de medición", "clave", 1);
        server.serve();
        bigToken = login("GRANDE")->get_header_value("X-Session-Token");
    }

    httplib::Result post(const std::string& path, const json& body,
                         const std::string& token = {}) const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(600, 0);
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        return c.Post(path, h, body.dump(), "application/json");
    }
    httplib::Result login(const char* name) const {
        return post("/datasnap/db/0/providers/dspUser/fetch",
                    {{"params",
                      {{{"name", "LOGIN"}, {"kind", "text"}, {"value", name}},
                       {{"name", "PASSWORD"}, {"kind", "text"}, {"value", "clave"}}}}});
    }

    // A new plot of one sowing with n irrigations under the big user.
    json bigApply(int n) const {
        json riegos = json::array();
        for (int i = 0; i < n; ++i)
            riegos.push_back({{"id", 10 + i},
                              {"op", "insert"},
                              {"values",
                               {{"ID_RIEGO", zs::newGuid()},
                                {"INI", "2020-06-01T07:00:00"},
                                {"LAMINA", 8.0},
                                {"HORAS", 10.0}}}});
        json sowing = {{"id", 3},
                       {"op", "insert"},
                       {"values", {{"ID_SIEMBRA", zs::newGuid()}, {"NOMBRE", "Maíz"}}},
                       {"nested", {{"dtsRiegos", riegos}}}};
        json plot = {{"id", 2},
                     {"op", "insert"},
                     {"values", {{"ID_PARCELA", zs::newGuid()}, {"NOMBRE", "Grande"}}},
                     {"nested", {{"dtsSiembras", {sowing}}}}};
        json root = {{"id", 1},
                     {"op", "none"},
                     {"original", {{"ID_USUARIO", bigUser}}},
                     {"nested", {{"dtsParcelas", {plot}}}}};
        return {{"maxErrors", 0}, {"delta", {{"rows", {root}}}}};
    }

    // Whether some connection holds the crop file's write lock.
    bool writing() const {
        const QString name = "bench_probe";
        bool busy = false;
        {
            QSqlDatabase db = QSqlDatabase::contains(name)
                                  ? QSqlDatabase::database(name)
                                  : QSqlDatabase::addDatabase("QSQLITE", name);
            if (!db.isOpen()) {
                db.setDatabaseName(server.dir.filePath("bench.db"));
                db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
                db.open();
            }
            QSqlQuery q(db);
            busy = !q.exec("BEGIN IMMEDIATE");
            if (!busy) q.exec("ROLLBACK");
        }
        return busy;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoginAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto r = f.login("BENCH");
        if (!r || r->status != 200) state.SkipWithError("login refused");
    }
}
BENCHMARK(BM_LoginAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoginDuringApply100k(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const json body = f.bigApply(100000);
        std::atomic<bool> applied{false};
        auto apply = std::async(std::launch::async, [&] {
            auto r = f.post("/datasnap/db/0/providers/dspUsuario/apply", body, f.bigToken);
            applied = true;
            return r ? r->status : 0;
        });
        while (!applied && !f.writing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto begin = std::chrono::steady_clock::now();
        auto r = f.login("BENCH");
        const auto took = std::chrono::steady_clock::now() - begin;
        const bool overlapped = !applied;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (apply.get() != 200) state.SkipWithError("apply refused");
        if (!r || r->status != 200) state.SkipWithError("login refused");
        if (!overlapped) state.SkipWithError("the apply ended before the login was answered");
    }
}
BENCHMARK(BM_LoginDuringApply100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
