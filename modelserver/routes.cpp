#include "routes.h"

#include "util.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace zs {

using nlohmann::json;

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

void sendJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message,
               const std::string& code = {}) {
    json body = {{"error", message}};
    if (!code.empty()) body["code"] = code;
    sendJson(res, status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

json parseBody(const httplib::Request& req, bool emptyIsObject) {
    if (req.body.empty() && emptyIsObject) return json::object();
    try {
        return json::parse(req.body);
    } catch (const json::parse_error&) {
        throw ServiceError(400, "El cuerpo de la petición no es JSON válido");
    }
}

std::string bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return h.compare(0, prefix.size(), prefix) == 0 ? h.substr(prefix.size()) : std::string();
}

int dbIndex(const httplib::Request& req) {
    const std::string& s = req.matches[1];
    if (s.size() > 3)
        throw ServiceError(404, "La base de datos " + s + " no existe en este servidor");
    return std::stoi(s);
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

Handler guarded(Handler inner) {
    return [inner = std::move(inner)](const httplib::Request& req, httplib::Response& res) {
        try {
            inner(req, res);
        } catch (const ServiceError& e) {
            sendError(res, e.status(), e.what(), e.code());
            if (e.retryAfter() > 0) res.set_header("Retry-After", std::to_string(e.retryAfter()));
        } catch (const json::exception& e) {
            sendError(res, 400, std::string("Datos inválidos: ") + e.what());
        } catch (const std::exception& e) {
            sendError(res, 500, std::string("Error interno del servidor: ") + e.what());
        }
    };
}

}  // namespace

struct HttpServer::Impl {
    Service& service;
    httplib::Server server;
};

HttpServer::HttpServer(Service& service) : impl_(new Impl{service, {}}) {
    httplib::Server& svr = impl_->server;
    Service& s = service;
    const ServerConfig& cfg = s.config();
    const int threads = std::max(2, cfg.threads);
    svr.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    svr.set_payload_max_length(static_cast<size_t>(cfg.maxBodyBytes));
    svr.set_keep_alive_max_count(1000);
    svr.set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
    svr.set_read_timeout(30, 0);

    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (cfg.log) {
        svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - requestStart)
                                  .count();
            // Path only: no query, no headers, no body, so no password or token.
            std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), req.path.c_str(),
                         res.status, ms);
        });
    }
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            sendError(res, 413, "La petición excede el tamaño permitido");
        else if (res.status == 404)
            sendError(res, 404, "Ruta desconocida");
        else
            sendError(res, res.status, "Petición inválida");
    });

    svr.Get("/datasnap/databases", guarded([&s](const httplib::Request&, httplib::Response& res) {
                sendJson(res, 200, s.databases().dump());
            }));
    svr.Post("/datasnap/connect",
             guarded([&s](const httplib::Request& req, httplib::Response& res) {
                 const json body = parseBody(req, false);
                 if (!body.is_object() || !body.contains("serverConnection") ||
                     !body["serverConnection"].is_string())
                     throw ServiceError(400, "Falta \"serverConnection\"");
                 sendJson(res, 200, s.connect(body["serverConnection"]).dump());
             }));
    svr.Post(R"(/datasnap/db/(\d+)/providers/([A-Za-z]+)/fetch)",
             guarded([&s](const httplib::Request& req, httplib::Response& res) {
                 const json body = parseBody(req, true);
                 if (!body.is_object())
                     throw ServiceError(400, "El cuerpo debe ser un objeto JSON");
                 auto fetched = s.fetch(dbIndex(req), req.matches[2],
                                        body.contains("params") ? body["params"] : json(),
                                        bearer(req), req.remote_addr);
                 if (!fetched.sessionToken.empty())
                     res.set_header("X-Session-Token", fetched.sessionToken);
                 sendJson(res, 200, fetched.packet);
             }));
    svr.Post(R"(/datasnap/db/(\d+)/providers/([A-Za-z]+)/apply)",
             guarded([&s](const httplib::Request& req, httplib::Response& res) {
                 const int db = dbIndex(req);
                 const std::string provider = req.matches[2];
                 sendJson(res, 200, s.apply(db, provider, parseBody(req, false), bearer(req)));
             }));
    svr.Post(R"(/datasnap/db/(\d+)/methods/([A-Za-z.]+))",
             guarded([&s](const httplib::Request& req, httplib::Response& res) {
                 const json body = parseBody(req, true);
                 if (!body.is_object())
                     throw ServiceError(400, "El cuerpo debe ser un objeto JSON");
                 sendJson(res, 200,
                          s.method(dbIndex(req), req.matches[2],
                                   body.contains("params") ? body["params"] : json(), bearer(req)));
             }));
    svr.Post(R"(/datasnap/db/(\d+)/logout)",
             guarded([&s](const httplib::Request& req, httplib::Response& res) {
                 s.logout(dbIndex(req), bearer(req));
                 sendJson(res, 200, "{}");
             }));
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
    if (port == 0) return impl_->server.bind_to_any_port(host);
    return impl_->server.bind_to_port(host, port) ? port : -1;
}

bool HttpServer::listen() {
    return impl_->server.listen_after_bind();
}
void HttpServer::stop() {
    impl_->server.stop();
}

int serve(const ServerConfig& config) {
    // Signals are taken by one thread with sigwait, so stopping is not done
    // inside a signal handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(config);
    HttpServer http(service);
    const int port = http.bind(config.listen.toStdString(), config.port);
    if (port < 0) {
        std::fprintf(stderr, "No se puede escuchar en %s:%d\n", qPrintable(config.listen),
                     config.port);
        return 1;
    }
    std::printf("listening %s:%d\n", qPrintable(config.listen), port);
    std::fflush(stdout);
    std::atomic<bool> stopping{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&set, &sig);
        stopping = true;
        http.stop();
    });
    const bool ok = http.listen();
    // Wake the waiter when listening ended for another reason.
    if (!stopping.exchange(true)) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}

}  // namespace zs
