// The connection's exchanges off the calling thread, through a relay that
// holds every answer as a slow link does: what a waiter that cancels, gives up
// or calls again gets, the timeout that names the server and the activity, the
// bytes of a large answer as they arrive, and the connection going on after.
#include "connection.h"
#include "proxy.h"
#include "remoteprovider.h"
#include "testserver.h"

#include "dataset/dataerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace zt;

namespace {

TestServer* server = nullptr;

class Espera : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerOptions o;
        o.demoUser = true;
        server = new TestServer(o);
        server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        relay = std::make_unique<LossyRelay>(server->port());
        client = std::make_unique<Client>(relay->port());
        client->connection.open();
        client->login("DEMO", "demo clave");
        ASSERT_FALSE(client->userId.empty());
    }
    std::unique_ptr<LossyRelay> relay;
    std::unique_ptr<Client> client;
};

void dormir(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What became of a fetch of the user's tree that a waiter handled.
enum class Fin { Llego, Cancelada, Transporte, Rechazada };

struct Caso {
    const char* nombre;
    int retenerMs;     // the relay holds each answer this long
    int respuestaSeg;  // ReadTimeout; 0 leaves the default
    std::function<void(remote::Call&, remote::Connection&)> esperar;
    Fin fin;
    const char* texto;  // what the error says, %1 the relay's host:port
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

class EsperaCasos : public Espera, public ::testing::WithParamInterface<Caso> {};

TEST_P(EsperaCasos, TheCallEndsAsTheWaiterSaysAndTheConnectionGoesOn) {
    const Caso& c = GetParam();
    remote::Connection& con = client->connection;
    if (c.respuestaSeg) {
        // The timeout is read when the connection opens.
        con.setParam("ReadTimeout", QString::number(c.respuestaSeg));
        con.close();
        con.open();
        client->login("DEMO", "demo clave");
    }
    relay->holdAnswers(c.retenerMs);
    con.setActivity([] { return QStringLiteral("Consultando el clima…"); });
    con.setWaiter([&](remote::Call& call) { c.esperar(call, con); });
    const int pasadas = relay->answersPassed();
    Fin fin = Fin::Llego;
    QString texto;
    try {
        client->tree();
    } catch (const remote::CancelledError& e) {
        fin = Fin::Cancelada;
        texto = e.message();
    } catch (const remote::TransportError& e) {
        fin = Fin::Transporte;
        texto = e.message();
    } catch (const ds::DataError& e) {
        fin = Fin::Rechazada;
        texto = e.message();
    }
    EXPECT_EQ(int(fin), int(c.fin)) << texto.toStdString();
    if (fin != Fin::Llego) {
        EXPECT_EQ(texto,
                  QString::fromUtf8(c.texto).arg("127.0.0.1:" + QString::number(relay->port())));
        EXPECT_EQ(relay->answersPassed(), pasadas) << "it ended before the held answer came";
    }

    // The next call finds the connection as good as new, answer held or not.
    relay->holdAnswers(0);
    con.setWaiter([](remote::Call& call) { call.wait(); });
    EXPECT_GT(client->tree().at("rows").size(), 0u);
}

const Caso kCasos[] = {
    {"WaitedToTheEnd", 300, 0, [](remote::Call& call, remote::Connection&) { call.wait(); },
     Fin::Llego, ""},
    {"CancelledWhileHeld", 8000, 0,
     [](remote::Call& call, remote::Connection&) {
         dormir(200);
         call.cancel();
     },
     Fin::Cancelada, "Se canceló la espera del servidor %1 (Consultando el clima)."},
    // The program quitting ends the wait's loop with the call still out.
    {"GivenUpByTheWaiter", 8000, 0, [](remote::Call&, remote::Connection&) {}, Fin::Cancelada,
     "Se canceló la espera del servidor %1 (Consultando el clima)."},
    {"AnswerLaterThanTheTimeout", 8000, 3,
     [](remote::Call& call, remote::Connection&) { call.wait(); }, Fin::Transporte,
     "Imposible conectar con el servidor %1: no respondió en 3 segundos (Consultando el clima)"},
    // A second call while the first is out must not share its line.
    {"SecondCallRefused", 500, 0,
     [](remote::Call& call, remote::Connection& con) {
         remote::RemoteProvider otro(con, "dspEstado");
         try {
             otro.fetch({});
             ADD_FAILURE() << "a second call ran while the first was out";
         } catch (const ds::DataError& e) {
             EXPECT_TRUE(e.message().contains("esperando otra respuesta"))
                 << e.message().toStdString();
         }
         call.wait();
     },
     Fin::Llego, ""},
};

INSTANTIATE_TEST_SUITE_P(Casos, EsperaCasos, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nombre); });

// A record set's packet is decoded where the answer arrives: on the
// exchange's worker when there is a waiter, so a large tree costs the
// interface thread nothing to read; what the reader raises reaches the
// caller, and an abandoned answer is never read.
enum class Hilo { Trabajador, Llamador, Ninguno };

struct CasoLectura {
    const char* nombre;
    bool conEspera;     // a waiter is set (the application's case)
    bool cancelar;      // the waiter abandons the call while the answer is held
    bool lectorFalla;   // the reader raises a DataError
    Hilo leyo;          // on which thread the reader ran
    const char* error;  // what the caller gets; null: nothing
};

void PrintTo(const CasoLectura& c, std::ostream* os) {
    *os << c.nombre;
}

class Lectura : public Espera, public ::testing::WithParamInterface<CasoLectura> {};

TEST_P(Lectura, ThePacketIsReadWhereItArrives) {
    const CasoLectura& c = GetParam();
    remote::Connection& con = client->connection;
    if (c.cancelar) relay->holdAnswers(1500);
    if (c.conEspera)
        con.setWaiter([&](remote::Call& call) {
            if (!c.cancelar) return call.wait();
            dormir(100);
            call.cancel();
        });
    // Owned by the reader: an abandoned call's worker may outlive this test's frame.
    struct Visto {
        std::atomic<bool> leyo{false};
        std::thread::id hilo;
        qint64 bytes = 0;
    };
    auto visto = std::make_shared<Visto>();
    const bool falla = c.lectorFalla;
    remote::RemoteProvider usuario(con, "dspEstado");
    QString error;
    try {
        usuario.fetchInto({}, [visto, falla](const QByteArray& paquete) {
            visto->hilo = std::this_thread::get_id();
            visto->bytes = paquete.size();
            visto->leyo = true;
            if (falla) throw ds::DataError(QStringLiteral("paquete ilegible"));
        });
    } catch (const ds::DataError& e) {
        error = e.message();
    }
    if (c.cancelar) dormir(2500);  // the held answer has reached the worker by now
    EXPECT_EQ(error, c.error ? QString::fromUtf8(c.error).arg("127.0.0.1:" +
                                                              QString::number(relay->port()))
                             : QString());
    EXPECT_EQ(visto->leyo.load(), c.leyo != Hilo::Ninguno);
    if (c.leyo != Hilo::Ninguno) {
        EXPECT_GT(visto->bytes, 0);
        EXPECT_EQ(visto->hilo == std::this_thread::get_id(), c.leyo == Hilo::Llamador);
    }
    relay->holdAnswers(0);
    con.setWaiter({});
    EXPECT_GT(client->tree().at("rows").size(), 0u) << "the connection goes on";
}

const CasoLectura kLecturas[] = {
    {"WaitedOnTheWorker", true, false, false, Hilo::Trabajador, nullptr},
    {"BlockingOnTheCaller", false, false, false, Hilo::Llamador, nullptr},
    {"ItsErrorReachesTheCaller", true, false, true, Hilo::Trabajador, "paquete ilegible"},
    {"BlockingErrorReachesTheCaller", false, false, true, Hilo::Llamador, "paquete ilegible"},
    {"AbandonedNeverRead", true, true, false, Hilo::Ninguno,
     "Se canceló la espera del servidor %1."},
};

INSTANTIATE_TEST_SUITE_P(Casos, Lectura, ::testing::ValuesIn(kLecturas),
                         [](const auto& info) { return std::string(info.param.nombre); });

// A large answer on a slow line: the waiter sees the announced length and the
// bytes coming in, and a cancel in the middle stops the transfer.
TEST_F(Espera, ALargeAnswerShowsItsBytesAndCancelsHalfWay) {
    remote::Connection& con = client->connection;
    relay->limitRate(800);
    std::vector<std::pair<qint64, qint64>> vistos;
    con.setWaiter([&](remote::Call& call) {
        while (!call.finished()) {
            vistos.emplace_back(call.received(), call.total());
            dormir(20);
        }
    });
    const json arbol = client->tree();
    ASSERT_GT(arbol.at("rows").size(), 0u);
    ASSERT_FALSE(vistos.empty());
    const qint64 total = vistos.back().second;
    EXPECT_GT(total, 800) << "an answer that takes more than a second";
    bool aMedias = false;
    for (const auto& [r, t] : vistos) aMedias = aMedias || (t == total && r > 0 && r < total);
    EXPECT_TRUE(aMedias) << "bytes seen arriving";

    qint64 alCancelar = -1;
    con.setWaiter([&](remote::Call& call) {
        while (call.received() == 0 && !call.finished()) dormir(10);
        alCancelar = call.received();
        call.cancel();
    });
    EXPECT_THROW(client->tree(), remote::CancelledError);
    EXPECT_GT(alCancelar, 0);
    EXPECT_LT(alCancelar, total) << "cancelled half-way";
    relay->limitRate(0);
    con.setWaiter({});
    EXPECT_GT(client->tree().at("rows").size(), 0u);
}

// A tree too large to be sent whole comes streamed, with no length announced:
// the waiter still sees its bytes arriving, the tree arrives equal to a
// blocking fetch of it, and a cancel in the middle stops it.
TEST_F(Espera, AStreamedTreeShowsItsBytesWithoutALength) {
    server->addUser("GRANDE", "clave grande");
    Client grande(relay->port());
    grande.connection.open();
    grande.login("GRANDE", "clave grande");
    grande.apply(newPlotDelta(grande.userId, "Lote grande", 4000));
    const json entero = grande.tree();

    remote::Connection& con = grande.connection;
    relay->limitRate(60000);
    std::vector<std::pair<qint64, qint64>> vistos;
    con.setWaiter([&](remote::Call& call) {
        while (!call.finished()) {
            vistos.emplace_back(call.received(), call.total());
            dormir(20);
        }
    });
    EXPECT_EQ(grande.tree(), entero);
    ASSERT_FALSE(vistos.empty());
    bool aMedias = false;
    for (const auto& [r, t] : vistos) {
        EXPECT_EQ(t, 0) << "a streamed answer announces no length";
        aMedias = aMedias || r > 0;
    }
    EXPECT_TRUE(aMedias) << "bytes seen arriving";

    con.setWaiter([&](remote::Call& call) {
        while (call.received() == 0 && !call.finished()) dormir(10);
        call.cancel();
    });
    EXPECT_THROW(grande.tree(), remote::CancelledError);
    relay->limitRate(0);
    con.setWaiter({});
    EXPECT_EQ(grande.tree(), entero) << "the connection goes on";
}

}  // namespace
