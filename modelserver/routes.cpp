#include "routes.h"

#include "boundedjson.h"
#include "fetch.h"
#include "frontserver.h"
#include "observe.h"
#include "service.h"
#include "sessions.h"
#include "storage.h"
#include "util.h"

#include <httplib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <QSqlDatabase>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace zs {

using nlohmann::json;

namespace {

void sendJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isBlankChar(char c) {
    return isBlank(c);
}

// Answers smaller than this go as they are: compressing them saves no time.
constexpr std::size_t kCompressFrom = 1024;
// After an answer this large the server gives its freed memory back.
constexpr std::size_t kLargeAnswer = 4u << 20;

// Whether an Accept-Encoding value takes gzip: named, or covered by "*", with
// a weight above 0 (RFC 9110, 12.5.3).
bool acceptsGzip(const std::string& accepted) {
    bool named = false, star = false, gzip = false;
    std::size_t from = 0;
    while (from <= accepted.size()) {
        std::size_t to = accepted.find(',', from);
        if (to == std::string::npos) to = accepted.size();
        std::string item = accepted.substr(from, to - from);
        from = to + 1;
        std::string coding = item.substr(0, item.find(';'));
        coding.erase(std::remove_if(coding.begin(), coding.end(), isBlankChar), coding.end());
        std::transform(coding.begin(), coding.end(), coding.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bool refused = false;
        const std::size_t q = item.find(";");
        if (q != std::string::npos) {
            std::string weight = item.substr(q + 1);
            weight.erase(std::remove_if(weight.begin(), weight.end(), isBlankChar), weight.end());
            if (weight.size() > 2 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=')
                refused = std::strtod(weight.c_str() + 2, nullptr) <= 0;
        }
        if (coding == "gzip" || coding == "x-gzip") {
            named = true;
            gzip = !refused;
        } else if (coding == "*") {
            star = !refused;
        }
    }
    return named ? gzip : star;
}

// A gzip stream for an answer, whole or in pieces.
void startGzip(z_stream& z) {
    // Level 5: nearly the size of the default level in two thirds of its time.
    if (deflateInit2(&z, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    startGzip(z);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("gzip failed");
    out.shrink_to_fit();
    return out;
}

// A route's answer, gzip-compressed for a client that asks (ours does): a
// tree of 100,000 irrigations is a fourth of its size, a long wait less on a
// slow rural link. The text is moved in, not copied.
void sendAnswer(const httplib::Request& req, httplib::Response& res, std::string body) {
    res.status = 200;
    res.set_header("Vary", "Accept-Encoding");
    if (body.size() >= kLargeAnswer) FrontServer::largeAnswer();
    if (body.size() >= kCompressFrom && acceptsGzip(req.get_header_value("Accept-Encoding"))) {
        body = gzipped(body);
        res.set_header("Content-Encoding", "gzip");
    }
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "application/json; charset=utf-8");
    res.body = std::move(body);
}

// A tree whose packet fits in this goes whole, its length announced (the
// client shows it arriving); a larger one is streamed (chunked), so a fetch of
// any size holds only a few rows per level and one piece of text.
constexpr std::size_t kStreamFrom = 256 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

// The rest of a streamed packet, gzip-compressed on the way when asked.
//
// Once the first piece is out the status cannot change: a failure after it
// (the database lost, rows out of order) cuts the stream instead. The last
// chunk and the packet's closing brackets are never sent, and the connection
// is closed, so the client sees a broken transfer, never a shorter tree taken
// for the whole one.
class TreeAnswer {
  public:
    TreeAnswer(std::shared_ptr<TreeStream> tree, std::string first, bool gzip)
        : tree_(std::move(tree)), first_(std::move(first)), gzip_(gzip) {}
    ~TreeAnswer() {
        if (deflating_) deflateEnd(&z_);
    }
    TreeAnswer(const TreeAnswer&) = delete;
    TreeAnswer& operator=(const TreeAnswer&) = delete;

    bool write(httplib::DataSink& sink) {
        try {
            if (gzip_) {
                startGzip(z_);
                deflating_ = true;
            }
            std::string text = std::move(first_);
            bool more = true;
            for (;;) {
                if (!put(sink, text, !more)) return cut("el cliente dejó de leer");
                if (!more) break;
                text.clear();
                more = tree_->next(text, kPiece);
            }
            tree_.reset();
            requestNote().bytesOut = static_cast<long long>(sent_);
            sink.done();
            return true;
        } catch (const std::exception& e) {
            logLine(Level::Error,
                    {{"msg", "respuesta cortada por un error"}, {"detail", e.what()}});
            return cut("respuesta cortada por un error");
        }
    }
    void release() { tree_.reset(); }

  private:
    bool cut(const char* why) {
        tree_.reset();
        RequestNote& n = requestNote();
        n.bytesOut = static_cast<long long>(sent_);
        n.event = why;
        n.raise(Level::Error);
        return false;
    }
    bool put(httplib::DataSink& sink, const std::string& text, bool last) {
        if (!gzip_) {
            sent_ += text.size();
            return text.empty() || sink.write(text.data(), text.size());
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        char out[32768];
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = sizeof(out);
            const int r = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) throw std::runtime_error("gzip failed");
            const std::size_t n = sizeof(out) - z_.avail_out;
            sent_ += n;
            if (n > 0 && !sink.write(out, n)) return false;
            if (last ? r == Z_STREAM_END : z_.avail_out != 0) return true;
        }
    }

    std::shared_ptr<TreeStream> tree_;
    std::string first_;
    bool gzip_;
    bool deflating_ = false;
    z_stream z_{};
    std::size_t sent_ = 0;
};

// A tree's packet: whole when small, else streamed. Its first piece is read
// here, so a database that fails at once still answers with its status.
void sendTree(const httplib::Request& req, httplib::Response& res,
              std::shared_ptr<TreeStream> tree) {
    std::string first;
    // HTTP/1.0 has no chunks: such a caller gets the packet whole.
    const std::size_t piece = req.version == "HTTP/1.0" ? std::string::npos : kStreamFrom;
    if (!tree->next(first, piece)) {
        sendAnswer(req, res, std::move(first));
        return;
    }
    // The rows read on the way are freed as they go; what the allocator keeps
    // of them is handed back once the answer is out.
    FrontServer::largeAnswer();
    const bool gzip = acceptsGzip(req.get_header_value("Accept-Encoding"));
    res.status = 200;
    res.set_header("Vary", "Accept-Encoding");
    if (gzip) res.set_header("Content-Encoding", "gzip");
    auto answer = std::make_shared<TreeAnswer>(std::move(tree), std::move(first), gzip);
    res.set_chunked_content_provider(
        "application/json; charset=utf-8",
        [answer](std::size_t, httplib::DataSink& sink) { return answer->write(sink); },
        [answer](bool) { answer->release(); });
}

void sendError(httplib::Response& res, int status, const std::string& message,
               const std::string& code = {}) {
    json body = {{"error", message}};
    if (!code.empty()) body["code"] = code;
    sendJson(res, status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The body as sent: admit() has already held Content-Length to max_body_mb,
// so the text is read into storage of exactly that size.
std::string readBody(const httplib::Request& req, const httplib::ContentReader& reader) {
    std::string body;
    body.reserve(req.get_header_value<std::uint64_t>("Content-Length"));
    if (!reader([&body](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        }))
        throw ServiceError(400, "El cuerpo de la petición llegó incompleto");
    return body;
}

json parseBody(const httplib::Request& req, const std::string& body, bool emptyIsObject) {
    if (body.empty() && emptyIsObject) return json::object();
    return parseBounded(body, JsonLimits{}, req.path);
}

// "Bearer <token>"; the scheme's case does not matter (RFC 9110) and blanks
// around the token are not part of it.
std::string bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    const std::string scheme = "bearer";
    if (h.size() <= scheme.size() || !isBlank(h[scheme.size()])) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(h[i])) != scheme[i]) return {};
    std::size_t from = scheme.size();
    while (from < h.size() && isBlank(h[from])) ++from;
    std::size_t to = h.size();
    while (to > from && isBlank(h[to - 1])) --to;
    return h.substr(from, to - from);
}

// What the decoder's exceptions mean, for the user; its own text goes to the log.
std::string jsonProblem(const json::exception& e) {
    if (dynamic_cast<const json::parse_error*>(&e))
        return "El cuerpo de la petición no es JSON válido";
    if (dynamic_cast<const json::type_error*>(&e))
        return "Datos inválidos: un valor no es del tipo esperado";
    if (dynamic_cast<const json::out_of_range*>(&e))
        return "Datos inválidos: falta un dato o está fuera de rango";
    return "Datos inválidos";
}

// The client's address: the peer's, or, when the peer is one of our reverse
// proxies, the one the proxy names. Behind a proxy every peer is the proxy,
// and the login throttle would otherwise bar all clients at once.
std::string clientAddress(const httplib::Request& req, const ServerConfig& cfg) {
    const auto& proxies = cfg.trustedProxies;
    if (proxies.empty() || std::find(proxies.begin(), proxies.end(),
                                     canonicalAddress(req.remote_addr)) == proxies.end())
        return req.remote_addr;
    std::string named = req.get_header_value("X-Real-IP");
    if (named.empty()) {
        // The proxy appends the address it saw to what the client sent.
        const std::string chain = req.get_header_value("X-Forwarded-For");
        const std::size_t comma = chain.rfind(',');
        named = comma == std::string::npos ? chain : chain.substr(comma + 1);
    }
    const std::size_t from = named.find_first_not_of(" \t");
    const std::size_t to = named.find_last_not_of(" \t");
    const std::string address = from == std::string::npos
                                    ? std::string()
                                    : canonicalAddress(named.substr(from, to - from + 1));
    return address.empty() ? req.remote_addr : address;
}

int dbIndex(const httplib::Request& req) {
    const std::string& s = req.matches[1];
    if (s.size() > 3)
        throw ServiceError(404, "La base de datos " + s + " no existe en este servidor");
    return std::stoi(s);
}

const char* const kInternal =
    "Error interno del servidor; el detalle quedó en el registro del servidor";

template <class Inner>
void answer(const httplib::Request& req, httplib::Response& res, const Inner& inner) {
    try {
        inner();
    } catch (const ServiceError& e) {
        if (e.status() == 500) {
            logLine(Level::Error,
                    {{"msg", "error interno"}, {"path", req.path}, {"detail", e.what()}});
            sendError(res, 500, kInternal);
        } else {
            sendError(res, e.status(), e.what(), e.code());
            if (e.retryAfter() > 0) res.set_header("Retry-After", std::to_string(e.retryAfter()));
        }
    } catch (const json::exception& e) {
        logLine(Level::Warning,
                {{"msg", "datos inválidos"}, {"path", req.path}, {"detail", e.what()}});
        sendError(res, 400, jsonProblem(e));
    } catch (const std::exception& e) {
        logLine(Level::Error, {{"msg", "error interno"}, {"path", req.path}, {"detail", e.what()}});
        sendError(res, 500, kInternal);
    }
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using BodyHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const std::string& body)>;

Handler guarded(Handler inner) {
    return [inner = std::move(inner)](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, [&] { onceMoreIfLost([&] { inner(req, res); }); });
    };
}

// A POST route that reads its own body, so the text is held once.
httplib::Server::HandlerWithContentReader guarded(BodyHandler inner) {
    return [inner = std::move(inner)](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        answer(req, res, [&] {
            const std::string body = readBody(req, reader);
            onceMoreIfLost([&] { inner(req, res, body); });
        });
    };
}

// Worker threads end when idle; their database connections (opened per
// thread by Database::connection(), named "zs<n>_<thread id>") end with them.
void closeThreadConnections() {
    const QString suffix =
        "_" + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (!name.startsWith(QLatin1String("zs")) || !name.endsWith(suffix)) continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

// The login route: its password check is the one costly request.
bool isLogin(std::string_view path) {
    static const std::string_view head = "/datasnap/db/", tail = "/providers/dspUser/fetch";
    if (path.size() <= head.size() + tail.size() || path.substr(0, head.size()) != head ||
        path.substr(path.size() - tail.size()) != tail)
        return false;
    const std::string_view number =
        path.substr(head.size(), path.size() - head.size() - tail.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

FrontOptions frontOptions(const Service& service, TlsContext tls) {
    const ServerConfig& cfg = service.config();
    FrontOptions o;
    // Logins wait for a password check in the front's queue, not on a worker.
    o.costly = isLogin;
    o.costlyWorkers = static_cast<std::size_t>(std::max(1, service.passwordSlots()));
    o.costlyQueue = 32 * o.costlyWorkers;
    o.costlyBusy =
        json{{"error", PasswordGate::busyText()}, {"code", PasswordGate::busyCode()}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    o.tls = std::move(tls);
    o.maxThreads = static_cast<std::size_t>(std::max(2, cfg.threads));
    o.maxBodyBytes = static_cast<std::size_t>(cfg.maxBodyBytes);
    o.maxConnections = static_cast<std::size_t>(std::max(16, cfg.maxConnections));
    o.connectionsPerAddress = static_cast<std::size_t>(std::max(0, cfg.connectionsPerAddress));
    o.bodyBudget = static_cast<std::size_t>(cfg.bodyBudgetBytes);
    o.exemptAddresses = cfg.trustedProxies;
    o.keepAlive = std::chrono::seconds(std::max(1, cfg.keepAliveSeconds));
    o.requestTimeout = std::chrono::seconds(std::max(1, cfg.requestTimeoutSeconds));
    o.log = cfg.log;
    o.onThreadExit = closeThreadConnections;
    return o;
}

}  // namespace

struct HttpServer::Impl {
    Service& service;
    FrontServer server;
};

HttpServer::HttpServer(Service& service, TlsContext tls)
    : impl_(new Impl{service, FrontServer(frontOptions(service, std::move(tls)))}) {
    FrontServer& svr = impl_->server;
    Service& s = service;
    const ServerConfig& cfg = s.config();
    svr.set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
    // Over HTTPS, browsers and other clients that honour it never fall back to plain HTTP.
    if (!cfg.tlsCert.isEmpty())
        svr.set_default_headers({{"Strict-Transport-Security", "max-age=31536000"}});

    svr.set_pre_routing_handler([&svr](const httplib::Request& req, httplib::Response& res) {
        beginRequest();
        return svr.admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
    });
    // Every request is counted; its line is written when `log` is on or it needs attention.
    svr.set_logger([&cfg](const httplib::Request& req, const httplib::Response& res) {
        finishRequest(req, res, cfg, clientAddress(req, cfg));
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            sendError(res, 413, "La petición excede el tamaño permitido");
        else if (res.status == 404)
            sendError(res, 404, "Ruta desconocida");
        else
            sendError(res, res.status, "Petición inválida");
    });

    svr.Get("/datasnap/databases",
            guarded([&s](const httplib::Request& req, httplib::Response& res) {
                sendAnswer(req, res, s.databases().dump());
            }));
    svr.Post("/datasnap/connect", guarded([&s](const httplib::Request& req, httplib::Response& res,
                                               const std::string& text) {
                 const json body = parseBody(req, text, false);
                 if (!body.is_object() || !body.contains("serverConnection") ||
                     !body["serverConnection"].is_string())
                     throw ServiceError(400, "Falta \"serverConnection\"");
                 sendAnswer(req, res, s.connect(body["serverConnection"]).dump());
             }));
    svr.Post(
        R"(/datasnap/db/(\d+)/providers/([A-Za-z]+)/fetch)",
        guarded([&s](const httplib::Request& req, httplib::Response& res, const std::string& text) {
            const json body = parseBody(req, text, true);
            if (!body.is_object()) throw ServiceError(400, "El cuerpo debe ser un objeto JSON");
            auto fetched = s.fetch(dbIndex(req), req.matches[2],
                                   body.contains("params") ? body["params"] : json(), bearer(req),
                                   clientAddress(req, s.config()));
            if (!fetched.sessionToken.empty())
                res.set_header("X-Session-Token", fetched.sessionToken);
            if (fetched.tree)
                sendTree(req, res, std::move(fetched.tree));
            else
                sendAnswer(req, res, std::move(fetched.packet));
        }));
    svr.Post(
        R"(/datasnap/db/(\d+)/providers/([A-Za-z]+)/apply)",
        guarded([&s](const httplib::Request& req, httplib::Response& res, const std::string& text) {
            const int db = dbIndex(req);
            const std::string provider = req.matches[2];
            // The session first: it is in a header, while decoding a large body is costly.
            sendAnswer(req, res,
                       s.apply(
                           db, provider, [&] { return parseBody(req, text, false); }, bearer(req)));
        }));
    svr.Post(
        R"(/datasnap/db/(\d+)/methods/([A-Za-z.]+))",
        guarded([&s](const httplib::Request& req, httplib::Response& res, const std::string& text) {
            const json body = parseBody(req, text, true);
            if (!body.is_object()) throw ServiceError(400, "El cuerpo debe ser un objeto JSON");
            sendAnswer(req, res,
                       s.method(dbIndex(req), req.matches[2],
                                body.contains("params") ? body["params"] : json(), bearer(req)));
        }));
    svr.Post(R"(/datasnap/db/(\d+)/logout)",
             guarded([&s](const httplib::Request& req, httplib::Response& res, const std::string&) {
                 s.logout(dbIndex(req), bearer(req));
                 sendJson(res, 200, "{}");
             }));
    svr.Get("/datasnap/health", [&s](const httplib::Request&, httplib::Response& res) {
        const Service::Health h = s.health();
        res.status = h.status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(h.body.dump(-1, ' ', false, json::error_handler_t::replace),
                        "application/json; charset=utf-8");
    });
    svr.Get("/metrics", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!metricsAllowed(req, s.config(), clientAddress(req, s.config()))) {
            res.status = 403;
            res.set_content(json{{"error",
                                  "Las métricas solo se atienden a las direcciones "
                                  "permitidas en [metrics] allow"}}
                                .dump(),
                            "application/json; charset=utf-8");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(
            metricsText({static_cast<long long>(FrontServer::connections()), s.openSessions()}),
            "text/plain; version=0.0.4; charset=utf-8");
    });
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
    return impl_->server.bindTo(host, port);
}

bool HttpServer::listen() {
    return impl_->server.serve();
}
void HttpServer::stop() {
    impl_->server.stop();
}

int serve(const ServerConfig& config) {
    installQtMessageHandler();
    // Signals are taken by one thread with sigwait, so stopping is not done
    // inside a signal handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Every client holds a descriptor; take all the system allows us.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // A certificate that cannot be used stops the server before any database is touched.
    TlsContext tls;
    if (!config.tlsCert.isEmpty())
        tls = serverTlsContext(config.tlsCert.toStdString(), config.tlsKey.toStdString());
    Service service(config);
    HttpServer http(service, tls);
    const int port = http.bind(config.listen.toStdString(), config.port);
    if (port < 0) {
        logMessage(Level::Error, "No se puede escuchar en " + config.listen.toStdString() + ":" +
                                     std::to_string(config.port));
        return 1;
    }
    // The first line on stdout, read by scripts and tests for the port; JSON like the rest.
    std::fputs(jsonLine(Level::Info, {{"msg", "listening " + config.listen.toStdString() + ":" +
                                                  std::to_string(port)},
                                      {"listen", config.listen.toStdString()},
                                      {"port", port}})
                   .c_str(),
               stdout);
    if (tls) logMessage(Level::Info, "HTTPS con el certificado " + config.tlsCert.toStdString());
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
