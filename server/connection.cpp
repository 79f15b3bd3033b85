/*
 * Carries JSON requests to the model server over HTTP or HTTPS and turns each failure into a typed
 * exception with a Spanish message. A post opens the connection if needed, then passes through
 * send, which judges the HTTP status and may renew the session, and through the inner post, which
 * runs the exchange. Without a waiter that exchange runs on the caller. With one, a worker thread
 * runs it and shares a Call::State with the calling thread: the worker fills in the result and
 * then sets done, and the caller reads the result after seeing done.
 */
#include "connection.h"

#include "dataset/dataerror.h"

#include <httplib.h>
#include <openssl/x509_vfy.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QStringList>

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

namespace remote {

using nlohmann::json;

// Held by shared_ptr from both the worker and the waiting side, so an abandoned exchange can still
// write here after the caller has left. The mutex guards wake and pairs with the condition
// variable; the atomics can be polled without it.
struct Call::State {
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> wake;
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{0};
    // Filled by the worker before `done`.
    httplib::Result result{nullptr, httplib::Error::Unknown};
    qint64 elapsedMs = 0;
    std::exception_ptr readError;  // what the answer's reader raised
    std::string body;              // the answer's body as it arrives (worker only)

    // Sets done under the mutex so that a thread in wait() cannot test its condition, miss the
    // notification and sleep on. wake also runs with the mutex held, so it must not call cancel(),
    // wait() or onFinished() on the same call, which would deadlock; finished() and cancelled()
    // take no lock.
    void finish() {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
        if (wake) wake();
    }
};

bool Call::finished() const {
    return state_->done;
}
// Raises the flag and wakes the waiting side, without stopping the transfer itself. That ends when
// a progress or content callback next sees the flag and returns false, or when post() stops the
// client after the waiter returns.
void Call::cancel() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->cancelled = true;
    state_->cv.notify_all();
    if (state_->wake) state_->wake();
}
bool Call::cancelled() const {
    return state_->cancelled;
}
qint64 Call::received() const {
    return state_->received;
}
qint64 Call::total() const {
    return state_->total;
}
// Storing wake and testing the flags under one lock leaves no gap: either finish() finds the new
// function or this call sees done and runs it here, on the caller's thread. Clearing it with
// nullptr blocks while a wake is running, so once this returns the old function will not be called
// again.
void Call::onFinished(std::function<void()> wake) {
    std::unique_lock<std::mutex> lock(state_->m);
    state_->wake = std::move(wake);
    if (state_->wake && (state_->done || state_->cancelled)) state_->wake();
}
void Call::wait() {
    std::unique_lock<std::mutex> lock(state_->m);
    // Cancellation also ends the wait, so returning from here does not mean that the result has
    // been filled in; post() tests done for that.
    state_->cv.wait(lock, [this] { return state_->done || state_->cancelled; });
}

struct Connection::Impl {
    QList<QPair<QString, QString>> params;
    // Shared with the worker of an exchange: a cancelled exchange keeps its
    // client until it ends, and the connection goes on with a new one.
    std::shared_ptr<httplib::ClientImpl> client;
    // Not an owner: it points into client, so whatever replaces or resets client must update this
    // too. Null for plain http.
    httplib::SSLClient* tls = nullptr;  // the same client when the protocol is https
    QString host;
    int port = 0;
    QString context;  // "/datasnap/"
    // -1 until open() has had an index from the server; isOpen() relies on it.
    int database = -1;
    QString databaseName;
    QString token;
    std::function<bool()> renew;
    // True while renew() runs, so that a 401 to one of its own calls does not start another
    // renewal.
    bool renewing = false;
    Waiter waiter;
    std::function<QString()> activity;
    // Set just while the waiter runs. Its event loop may deliver an action that posts again, and
    // this is how that second post is recognised.
    bool waiting = false;  // an exchange is being waited for
    int connectTimeout = Connection::kConnectTimeout;
    int readTimeout = Connection::kReadTimeout;
    bool https = false;
    // Exchanges still running on their own threads, abandoned or not.
    struct Worker {
        std::thread thread;
        std::shared_ptr<httplib::ClientImpl> client;
        std::shared_ptr<Call::State> state;
    };
    std::list<Worker> workers;

    // Stopping first makes a blocked send return, so the join does not have to sit out the
    // timeout. The join is needed because destroying a joinable std::thread terminates the
    // program.
    ~Impl() {
        for (Worker& w : workers) {
            w.client->stop();
            w.thread.join();
        }
    }
    void reapWorkers() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->state->done) {
                // done is set at the very end of the worker's function, so this join waits for
                // little more than the thread's exit.
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    QString caFile;  // trusted authorities instead of the system's, for a private CA

    QString where() const { return host + QLatin1Char(':') + QString::number(port); }

    // Why the server's certificate was refused. The chain is checked first;
    // a chain that verified and was still refused did not name this host.
    QString certificateProblem() const {
        // Without a TLS client the result counts as X509_V_OK and gives the host name message.
        switch (tls ? tls->get_openssl_verify_result() : X509_V_OK) {
            case X509_V_OK:
                return QStringLiteral("el certificado del servidor no corresponde al nombre %1")
                    .arg(host);
            case X509_V_ERR_CERT_HAS_EXPIRED:
                return QStringLiteral("el certificado del servidor está vencido");
            case X509_V_ERR_CERT_NOT_YET_VALID:
                return QStringLiteral(
                    "el certificado del servidor aún no es válido; revise la fecha y la hora de "
                    "este equipo");
            case X509_V_ERR_CERT_REVOKED:
                return QStringLiteral("el certificado del servidor fue revocado");
            default:
                return caFile.isEmpty()
                           ? QStringLiteral("el certificado del servidor no es de confianza")
                           : QStringLiteral(
                                 "el certificado del servidor no es de confianza: no lo firmó la "
                                 "autoridad certificadora de %1")
                                 .arg(caFile);
        }
    }

    // Gives the current activity ready to append to a message, with its leading space, or nothing.
    // Final dots and ellipses are dropped because the text lands inside a sentence: "Consultando…"
    // becomes " (Consultando)".
    QString doing() const {
        const QString a = activity ? activity() : QString();
        if (a.isEmpty()) return QString();
        QString t = a;
        while (t.endsWith(QChar(0x2026)) || t.endsWith(QLatin1Char('.'))) t.chop(1);
        return QStringLiteral(" (%1)").arg(t);
    }

    QString transportError(httplib::Error e, bool timedOut = false) const {
        QString why;
        // A wait that ran out says what it was for: on a slow link it is the
        // one failure the person can do something about (a longer wait in config.ini).
        if (timedOut)
            return QStringLiteral(
                       "Imposible conectar con el servidor %1: no respondió en %2 segundos%3")
                .arg(where())
                .arg(readTimeout)
                .arg(doing());
        switch (e) {
            case httplib::Error::Connection:
                why = QStringLiteral("no responde o rechazó la conexión");
                break;
            case httplib::Error::ConnectionTimeout:
                why = QStringLiteral("no se pudo conectar en %1 segundos%2")
                          .arg(connectTimeout)
                          .arg(doing());
                break;
            case httplib::Error::Read:
                why = QStringLiteral("la respuesta se interrumpió");
                break;
            case httplib::Error::Write:
                why = QStringLiteral("no se pudo enviar la petición");
                break;
            case httplib::Error::Canceled:
                why = QStringLiteral("la petición se canceló");
                break;
            case httplib::Error::SSLConnection:
                why = QStringLiteral(
                    "no se pudo establecer una conexión cifrada (HTTPS); compruebe que el "
                    "servidor atiende HTTPS en ese puerto");
                break;
            case httplib::Error::SSLLoadingCerts:
                why = QStringLiteral("no se pudo leer el archivo de autoridades certificadoras %1")
                          .arg(caFile);
                break;
            case httplib::Error::SSLServerVerification:
                why = certificateProblem();
                break;
            default:
                why = QString::fromStdString(httplib::to_string(e));
        }
        // The two-argument arg() fills both places in one pass, so a percent sign followed by a
        // digit in the first text is not taken for a placeholder.
        return QStringLiteral("Imposible conectar con el servidor %1: %2").arg(where(), why);
    }

    // Builds a client from the host, port, timeouts and certificate settings that open() stored,
    // so those must be set first. It already points tls at the new client, so the caller has to
    // store the result in client for the two to match.
    std::shared_ptr<httplib::ClientImpl> newClient() {
        std::shared_ptr<httplib::ClientImpl> c;
        tls = nullptr;
        if (https) {
            // The certificate is checked against the system's authorities, or
            // only against CAFile when given, and must name the host.
            auto t = std::make_shared<httplib::SSLClient>(host.toStdString(), port);
            t->enable_server_certificate_verification(true);
            if (!caFile.isEmpty()) t->set_ca_cert_path(QFile::encodeName(caFile).toStdString());
            // Taken before the move below empties t; the object itself stays where it is, now
            // owned through c.
            tls = t.get();
            c = std::move(t);
        } else {
            c = std::make_shared<httplib::ClientImpl>(host.toStdString(), port);
        }
        // The second argument is microseconds. Sending has no parameter of its own and shares the
        // read timeout.
        c->set_connection_timeout(connectTimeout, 0);
        c->set_read_timeout(readTimeout, 0);
        c->set_write_timeout(readTimeout, 0);
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true);
        return c;
    }

    // The answer's body, or the server's message as a DataError.
    httplib::Result send(const QString& path, const QByteArray& body, bool mayRenew = true,
                         const Connection::Reader& read = {}) {
        const bool hadToken = !token.isEmpty();
        auto res = post(path, body, read);
        // Dereferencing res needs no check because post() throws when no answer came. Renewal is
        // tried when the request had a token: a 401 without one is no expired session. The
        // repeated post() reads token afresh and so carries the new one; a second 401 falls
        // through to SessionError.
        if (res->status == 401 && hadToken && mayRenew && renew && !renewing) {
            bool renewed = false;
            {
                // Restores the flag even if renew() throws; left set, it would block later
                // renewals.
                QScopedValueRollback<bool> once(renewing, true);
                renewed = renew();
            }
            if (renewed) res = post(path, body, read);
        }
        if (res->status != 200) {
            // Takes the server's own text when the body is a JSON object with a string "error".
            // Otherwise the status stands in: a 502 with an HTML page fails to parse, message
            // stays empty, and the person reads "error HTTP 502".
            QString message;
            try {
                const json j = json::parse(res->body);
                if (j.is_object() && j.contains("error") && j["error"].is_string())
                    message = QString::fromStdString(j["error"].get<std::string>());
            } catch (const json::exception&) {
            }
            if (message.isEmpty())
                message = QStringLiteral("El servidor %1 respondió con el error HTTP %2")
                              .arg(where())
                              .arg(res->status);
            if (res->status == 401) throw SessionError(message);
            throw ds::DataError(message);
        }
        return res;
    }

    // Hands a successful answer's body to `read`, without a copy.
    static void readBody(const httplib::Result& res, const Connection::Reader& read) {
        // Other statuses are left for send(), which looks for the error text in the body. The
        // QByteArray is a view of res->body that owns nothing, so a reader must copy whatever it
        // keeps after returning.
        if (res && res->status == 200 && read)
            read(QByteArray::fromRawData(res->body.data(), qsizetype(res->body.size())));
    }

    httplib::Result post(const QString& path, const QByteArray& body,
                         const Connection::Reader& read) {
        httplib::Request req;
        req.method = "POST";
        // context begins and ends with a slash and path has no leading one, giving for example
        // "/datasnap/db/0/providers/dspUser/fetch".
        req.path = (context + path).toStdString();
        if (!token.isEmpty()) req.set_header("Authorization", "Bearer " + token.toStdString());
        // Trees and tables are JSON, a fourth of the size in gzip; the library
        // inflates the answer (it does not ask by itself).
        req.set_header("Accept-Encoding", "gzip");
        req.set_header("Content-Type", "application/json");
        req.body.assign(body.constData(), size_t(body.size()));

        // With no waiter the exchange and the reader both run on the calling thread, and an
        // exception from the reader goes straight up to the caller.
        if (!waiter) {
            QElapsedTimer t;
            t.start();
            auto res = client->send(req);
            if (!res) throw TransportError(transportError(res.error(), timedOut(res, t.elapsed())));
            readBody(res, read);
            return res;
        }
        if (waiting)
            throw ds::DataError(QStringLiteral("El programa está esperando otra respuesta del "
                                               "servidor %1; espere a que llegue "
                                               "o cancélela antes de volver a intentarlo.")
                                    .arg(where()));
        // Released when this post returns or throws. A renewal started by send() can therefore
        // post in its turn, since the refused exchange has ended by then.
        QScopedValueRollback<bool> busy(waiting, true);
        reapWorkers();

        auto state = std::make_shared<Call::State>();
        req.progress = [state](uint64_t current, uint64_t total) {
            state->received = qint64(current);
            state->total = qint64(total);
            return !state->cancelled;  // false aborts the transfer
        };
        // A large tree comes chunked, with no length announced, and the
        // library reports no progress then: count what arrives here instead.
        req.content_receiver = [state](const char* data, size_t n, uint64_t, uint64_t) {
            // With a content receiver the library leaves the result's body empty, so the bytes
            // gather here, those of an error answer included, and the worker moves them into the
            // result afterwards.
            state->body.append(data, n);
            // With a known length the progress callback sets received, and adding here would count
            // bytes twice. With none, two chunks of 4096 bytes leave received at 8192 and total at
            // 0.
            if (state->total == 0) state->received += qint64(n);
            return !state->cancelled;
        };
        // A std::list keeps its elements in place, so w stays valid while the waiter runs. It ends
        // with the reapWorkers() that follows a finished exchange.
        Worker& w = workers.emplace_back();
        w.client = client;
        w.state = state;
        // Captures no this: the worker touches the shared state, its own reference to the client
        // and its copies of the request and reader. That is what lets the connection take a new
        // client while an abandoned exchange winds down.
        w.thread = std::thread([state, c = client, req = std::move(req), read] {
            QElapsedTimer t;
            t.start();
            auto res = c->send(req);
            state->elapsedMs = t.elapsed();
            if (res) res->body = std::move(state->body);
            // Nobody wants an abandoned answer read.
            if (!state->cancelled) {
                try {
                    readBody(res, read);
                } catch (...) {
                    // An exception leaving a thread's function would terminate the program, so it
                    // is kept here and raised again on the calling thread.
                    state->readError = std::current_exception();
                }
            }
            // result, elapsedMs and readError are plain fields; they must be written before
            // finish() publishes them through done.
            state->result = std::move(res);
            state->finish();
        });

        Call call(state);
        waiter(call);
        if (!state->done) {
            // Abandoned: the exchange ends on its own client, the next one takes a new one.
            state->cancelled = true;
            // stop() unblocks the worker, which remains in the list until a later reapWorkers() or
            // the destructor joins it. If the answer arrives between the test of done and this
            // point, it is simply dropped.
            w.client->stop();
            client = newClient();
            throw CancelledError(
                QStringLiteral("Se canceló la espera del servidor %1%2.").arg(where(), doing()));
        }
        httplib::Result res = std::move(state->result);
        reapWorkers();
        // A transfer aborted by its callbacks comes back as a failed result; checking the flag
        // first reports it as a cancellation and not as a network failure.
        if (state->cancelled && !res)
            throw CancelledError(
                QStringLiteral("Se canceló la espera del servidor %1%2.").arg(where(), doing()));
        if (!res)
            throw TransportError(transportError(res.error(), timedOut(res, state->elapsedMs)));
        if (state->readError) std::rethrow_exception(state->readError);
        return res;
    }

    // A read that failed after the whole answer timeout was a timeout.
    bool timedOut(const httplib::Result& res, qint64 elapsedMs) const {
        // The half second allows for timers that fire slightly early. With readTimeout at 60, a
        // failed read after 59500 ms counts as a timeout, while one after 5000 ms is reported as
        // an interrupted answer.
        return res.error() == httplib::Error::Read && elapsedMs + 500 >= qint64(readTimeout) * 1000;
    }
};

Connection::Connection() : impl_(new Impl) {
    setParam(QStringLiteral("Port"), QStringLiteral("8080"));
    setParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("http"));
    setParam(QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/"));
    setParam(QStringLiteral("Filters"), QStringLiteral("{}"));
    setParam(QStringLiteral("DSProxyPort"), QStringLiteral("211"));
}

Connection::~Connection() = default;

// Names match without regard to case, and a replaced parameter keeps its place and its first
// spelling: setting "port" to "9000" changes the existing "Port". An empty value for a name not in
// the list does nothing.
void Connection::setParam(const QString& name, const QString& value) {
    auto& list = impl_->params;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].first.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (value.isEmpty())
            list.removeAt(i);
        else
            list[i].second = value;
        return;
    }
    if (!value.isEmpty()) list.append({name, value});
}

QString Connection::param(const QString& name) const {
    for (const auto& p : impl_->params)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) return p.second;
    return QString();
}

QStringList Connection::paramNames() const {
    QStringList names;
    for (const auto& p : impl_->params) names << p.first;
    return names;
}

// Gives the fallback when the parameter is missing, and otherwise insists on a whole number from 1
// to 3600: "0", "3601" and "10s" all throw.
int Connection::timeoutParam(const QString& name, int fallback) const {
    const QString text = param(name);
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const int seconds = text.toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600)
        throw ds::DataError(QStringLiteral("Tiempo de espera inválido en %1: %2 (segundos, de 1 a "
                                           "3600)")
                                .arg(name, text));
    return seconds;
}

// Reads the parameters into Impl, creates the client and asks the server for the database index.
// Parameters changed while the connection is open take effect at the next open(), because it
// returns at once when already open.
void Connection::open() {
    if (isOpen()) return;
    Impl& d = *impl_;
    const QString protocol = param(QStringLiteral("CommunicationProtocol"));
    const bool https = protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!https && protocol.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        throw ds::DataError(
            QStringLiteral("Protocolo de comunicación no soportado: %1").arg(protocol));
    bool ok = false;
    const int port = param(QStringLiteral("Port")).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        throw ds::DataError(
            QStringLiteral("Puerto inválido: %1").arg(param(QStringLiteral("Port"))));
    const QString host = param(QStringLiteral("HostName"));
    d.host = host.isEmpty() ? QStringLiteral("localhost") : host;
    d.port = port;
    QString context = param(QStringLiteral("DatasnapContext"));
    // Both slashes are ensured because paths are appended directly: "datasnap/" becomes
    // "/datasnap/", and an empty context becomes a single "/".
    if (!context.startsWith(QLatin1Char('/'))) context.prepend(QLatin1Char('/'));
    if (!context.endsWith(QLatin1Char('/'))) context.append(QLatin1Char('/'));
    d.context = context;
    const QString serverConnection = param(QStringLiteral("ServerConnection"));
    if (serverConnection.isEmpty())
        throw ds::DataError(QStringLiteral("Falta el parámetro ServerConnection de la conexión"));

    d.caFile = param(QStringLiteral("CAFile"));
    // Checked before connecting so that a wrong path is reported as a missing file and not as a
    // failed handshake. Plain http ignores the parameter.
    if (https && !d.caFile.isEmpty() && !QFileInfo(d.caFile).isFile())
        throw ds::DataError(
            QStringLiteral("No se encontró el archivo de autoridades certificadoras %1")
                .arg(d.caFile));

    d.https = https;
    d.connectTimeout = timeoutParam(QStringLiteral("ConnectTimeout"), kConnectTimeout);
    d.readTimeout = timeoutParam(QStringLiteral("ReadTimeout"), kReadTimeout);
    d.client = d.newClient();
    try {
        const json body = {{"serverConnection", serverConnection.toStdString()}};
        const std::string text = body.dump();
        auto res = d.send(QStringLiteral("connect"), QByteArray::fromStdString(text));
        const json answer = json::parse(res->body);
        // The index is required, and at() throws a JSON exception when it is missing, which
        // becomes the invalid answer message below. The name is optional and defaults to empty.
        d.database = answer.at("database").get<int>();
        d.databaseName = QString::fromStdString(answer.value("name", std::string()));
    } catch (const json::exception&) {
        d.client.reset();
        d.tls = nullptr;
        throw ds::DataError(QStringLiteral("Respuesta inválida del servidor %1").arg(d.where()));
    } catch (...) {
        // Dropping the client makes isOpen() false, so the next post tries to open again. Errors
        // from send() go on unchanged, with their own type and message.
        d.client.reset();
        d.tls = nullptr;
        throw;
    }
}

// Ends the session if there is a token, then forgets the connection's state whether or not the
// server answered. The parameters and callbacks stay, so open() can be called again.
void Connection::close() {
    Impl& d = *impl_;
    if (d.client && !d.token.isEmpty()) {
        try {
            // The false forbids renewal: a 401 here would otherwise log in again merely to log
            // out.
            d.send(QStringLiteral("db/%1/logout").arg(d.database), "{}", false);
        } catch (const ds::DataError&) {
            // The session expires by itself on the server.
        }
    }
    d.token.clear();
    d.client.reset();
    d.tls = nullptr;
    d.database = -1;
    d.databaseName.clear();
}

bool Connection::isOpen() const {
    // Both parts are needed: during open() the client already exists while the server has not yet
    // given an index.
    return impl_->client != nullptr && impl_->database >= 0;
}
int Connection::database() const {
    return impl_->database;
}
QString Connection::databaseName() const {
    return impl_->databaseName;
}
QString Connection::sessionToken() const {
    return impl_->token;
}
void Connection::setSessionToken(const QString& token) {
    // An empty token makes later requests go without the Authorization header.
    impl_->token = token;
}
void Connection::setSessionRenewal(std::function<bool()> renew) {
    impl_->renew = std::move(renew);
}
void Connection::setWaiter(Waiter waiter) {
    impl_->waiter = std::move(waiter);
}
void Connection::setActivity(std::function<QString()> activity) {
    impl_->activity = std::move(activity);
}

Connection::Reply Connection::post(const QString& path, const QByteArray& body,
                                   const Reader& read) {
    // Must come first, since the path below contains the index that open() obtains.
    open();
    auto res = impl_->send(QStringLiteral("db/%1/").arg(impl_->database) + path, body, true, read);
    Reply r;
    // With a reader the body has already been delivered, so the Reply's stays empty and a large
    // answer is not copied.
    if (!read) r.body = QByteArray::fromStdString(res->body);
    // Empty when the answer lacks the header. It is handed back and not stored, so the caller has
    // to pass it to setSessionToken() for later requests to use it.
    r.sessionToken = QByteArray::fromStdString(res->get_header_value("X-Session-Token"));
    return r;
}

}  // namespace remote
