// The model server inside a bench's own process: one SQLite database in a
// temporary folder, served on a free loopback port by a thread of its own,
// so the figures include HTTP, JSON and SQL but no process start-up.
#pragma once

#include "routes.h"
#include "service.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <thread>

struct ServidorEnProceso {
    QTemporaryDir dir;
    std::unique_ptr<zs::Service> service;
    std::unique_ptr<zs::HttpServer> http;
    std::thread thread;
    int port = 0;

    // `ajustar` sees the configuration (quiet, no weather, one database) before
    // the service opens it; the database can then be filled before serve().
    explicit ServidorEnProceso(const std::function<void(zs::ServerConfig&)>& ajustar = {}) {
        zs::ServerConfig cfg;
        cfg.log = false;
        cfg.port = 0;
        cfg.weatherDir = dir.filePath("none");
        zs::DatabaseConfig db;
        db.name = "bench";
        db.path = dir.filePath("bench.db");
        cfg.databases.push_back(db);
        if (ajustar) ajustar(cfg);
        service = std::make_unique<zs::Service>(cfg);
    }
    ~ServidorEnProceso() {
        if (!http) return;
        http->stop();
        thread.join();
    }
    ServidorEnProceso(const ServidorEnProceso&) = delete;
    ServidorEnProceso& operator=(const ServidorEnProceso&) = delete;

    zs::Database& database() { return service->database(0); }

    void serve() {
        http = std::make_unique<zs::HttpServer>(*service);
        port = http->bind("127.0.0.1", 0);
        thread = std::thread([this] { http->listen(); });
    }
};
