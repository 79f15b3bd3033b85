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

// The widest gap between heartbeats while `llamada` runs.
qint64 pausaMasLarga(const std::function<void()>& llamada) {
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
        std::fprintf(stderr, "error: %s\n", qPrintable(e.message()));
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

    InteraccionQt ui;
    TdmData dm(ui);
    Programacion programacion(dm);
    QLabel ventana(QStringLiteral("Zanjeta"));  // the window the status line goes to
    ventana.resize(640, 400);
    ventana.show();

    struct Fila {
        const char* llamada;
        std::function<void()> hacer;
        qint64 conEspera = -1, bloqueando = -1;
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
        for (Fila& f : filas) f.conEspera = pausaMasLarga(f.hacer);
        dm.cntConexion.setWaiter({});
        for (Fila& f : filas) f.bloqueando = pausaMasLarga(f.hacer);
        relay.holdAnswers(0);
        QApplication::exit(0);
    });
    app.exec();
    if (rc) return rc;

    std::printf("Longest stall of the interface thread, answers held %d ms (goal < 50 ms)\n",
                kRetencionMs);
    std::printf("%-22s %14s %14s\n", "call", "waiting (ms)", "blocking (ms)");
    bool bien = true;
    for (const Fila& f : filas) {
        std::printf("%-22s %14lld %14lld\n", f.llamada, static_cast<long long>(f.conEspera),
                    static_cast<long long>(f.bloqueando));
        bien = bien && f.conEspera < 50;
    }
    std::printf("%s\n", bien ? "every call under 50 ms" : "some call stalled 50 ms or more");
    return 0;
}
