// The longest stall of the interface thread while each of the program's server
// calls is out on a slow link: a relay in front of a real model server holds
// every answer 2 s, a heartbeat timer ticks every 5 ms in the interface
// thread, and the widest gap between two ticks during the call is its stall.
// Each call is measured as the windows make it (waiting in an event loop) and
// as it was made before (blocking the thread). Prints a table; the goal is
// under 50 ms each.
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "data/calendario.h"
#include "data/programacion.h"
#include "data/udmData.h"
#include "moduloprueba.h"
#include "proxy.h"
#include "testserver.h"
#include "ui/interaccionqt.h"

namespace {

constexpr int kRetencionMs = 2000;
// A grower with a long history: the tree that arrives at login is large.
constexpr int kParcelasGrandes = 10;
constexpr int kRiegosPorParcela = 1000;

// The application's waits without its boxes: nobody is there to close them.
struct SinCajas : InteraccionQt {
    QStringList errores;
    void mensaje(const QString&) override {}
    void error(const QString&, const QString& t) override { errores << t; }
    bool pregunta(const QString&) override { return false; }
    Respuesta preguntaCancelable(const QString&) override { return Respuesta::No; }
    int elegir(const QString&, const QStringList& o) override { return int(o.size()) - 1; }
    std::optional<QString> entrada(const QString&, const QString&, const QString& v) override {
        return v;
    }
    std::optional<QString> contrasena(const QString&) override { return std::nullopt; }
};

// The widest gap between heartbeats while `llamada` runs; `error` gets what it raised.
qint64 pausaMasLarga(const std::function<void()>& llamada, QString& error) {
    QElapsedTimer reloj;
    qint64 ultimo = 0, mayor = 0;
    QTimer latido;
    latido.setTimerType(Qt::PreciseTimer);
    latido.setInterval(5);
    QObject::connect(&latido, &QTimer::timeout, [&] {
        const qint64 ahora = reloj.elapsed();
        mayor = std::max(mayor, ahora - ultimo);
        ultimo = ahora;
    });
    reloj.start();
    latido.start();
    try {
        llamada();
    } catch (const ds::DataError& e) {
        error = e.message();
    }
    // The gap up to the end of the call counts too.
    mayor = std::max(mayor, reloj.elapsed() - ultimo);
    return mayor;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    zt::ServerOptions o;
    o.demoUser = true;
    o.weather = true;
    zt::TestServer servidor(o);
    servidor.start();
    zt::LossyRelay relay(servidor.port());
    {
        servidor.addUser("GRANDE", "clave grande");
        zt::Client c(servidor.port());
        c.login("GRANDE", "clave grande");
        for (int i = 0; i < kParcelasGrandes; ++i)
            c.apply(zt::newPlotDelta(c.userId, "Lote " + std::to_string(i + 1), kRiegosPorParcela));
    }

    SinCajas ui;
    TdmData dm(ui);
    Programacion programacion(dm);
    QLabel ventana(QStringLiteral("Zanjeta"));  // the window the status line goes to
    ventana.resize(640, 400);
    ventana.show();

    struct Fila {
        const char* llamada;
        std::function<void()> hacer;
        qint64 conEspera = -1, bloqueando = -1;
        QString error = {};
    };
    std::vector<Fila> filas = {
        {"Iniciar sesión", [&] { dm.VerificaLogin("DEMO", "demo clave"); }},
        {"Abrir las parcelas", [&] { dm.Login(); }},
        {"Guardar",
         [&] {
             dm.cdsParcela.edit();
             dm.cdsParcela.setValue(
                 campos::parcela::UBICACION,
                 QStringLiteral("Banco %1").arg(QDateTime::currentMSecsSinceEpoch()));
             dm.cdsParcela.post();
         }},
        {"Balance hídrico", [&] { dm.ConsultarBalance(); }},
        {"Clima",
         [&] {
             dm.ConsultarClima(QDateTime(QDate(2020, 3, 2), QTime(0, 0)),
                               QDateTime(QDate(2020, 6, 15), QTime(0, 0)));
         }},
        {"Consultar riegos", [&] { dm.ConsultarRiegos(); }},
        {"Plan de riegos",
         [&] {
             Calendario c(dm);
             c.Llenar();
         }},
        {"Pronosticar riego", [&] { programacion.actPronosticarExecute(); }},
        {"Fecha de cosecha", [&] { programacion.actCosechaExecute(); }},
        {"Sesión grande", [&] { dm.VerificaLogin("GRANDE", "clave grande"); }},
        {"10 000 riegos", [&] { dm.Login(); }},
    };

    int rc = 0;
    QTimer::singleShot(0, [&] {
        try {
            conectarModulo(dm, relay.port());
            dm.VerificaLogin("DEMO", "demo clave");
            dm.Login();
            dm.cdsParcela.locate(campos::parcela::NOMBRE, QStringLiteral("Lote Norte"));
        } catch (const ds::DataError& e) {
            std::fprintf(stderr, "no se pudo preparar: %s\n", qPrintable(e.message()));
            rc = 1;
            QApplication::exit(1);
            return;
        }
        relay.holdAnswers(kRetencionMs);
        QString ignorado;
        for (Fila& f : filas) {
            ui.errores.clear();
            f.conEspera = pausaMasLarga(f.hacer, f.error);
            if (f.error.isEmpty() && !ui.errores.isEmpty()) f.error = ui.errores.first();
        }
        dm.cntConexion.setWaiter({});
        for (Fila& f : filas) f.bloqueando = pausaMasLarga(f.hacer, ignorado);
        relay.holdAnswers(0);
        QApplication::exit(0);
    });
    app.exec();
    if (rc) return rc;

    std::printf("Longest stall of the interface thread, answers held %d ms (goal < 50 ms)\n",
                kRetencionMs);
    std::printf("%-22s %14s %14s  %s\n", "call", "waiting (ms)", "blocking (ms)", "answer");
    bool bien = true;
    for (const Fila& f : filas) {
        std::printf("%-22s %14lld %14lld  %s\n", f.llamada, static_cast<long long>(f.conEspera),
                    static_cast<long long>(f.bloqueando),
                    f.error.isEmpty() ? "ok" : qPrintable(f.error));
        bien = bien && f.conEspera < 50;
    }
    std::printf("%s\n", bien ? "every call under 50 ms" : "some call stalled 50 ms or more");
    return 0;
}
