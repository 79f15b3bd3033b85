// A client that leaves posted work unsent and waits to be killed: a plot in
// editing with a sowing posted under it. Arguments: port, login, password.
// Prints "listo" once the sowing is posted.
#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "guion.h"
#include "moduloprueba.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zanjeta"));
    if (argc != 4) return 2;
    Guion ui;
    auto dm = moduloConectado(ui, QString::fromUtf8(argv[1]).toInt());
    if (dm->VerificaLogin(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3])) != 1) return 3;
    dm->Login();
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Norte");
    dm->cdsParcela.post();  // sent
    dm->cdsParcela.edit();
    dm->cdsParcela.setValue(campos::parcela::UBICACION, "Sin guardar");
    dm->cdsSiembra.append();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Sorgo");
    dm->cdsSiembra.post();  // waits for the plot
    if (dm->cdsUsuario.changeCount() != 1 || !ui.errores.isEmpty()) return 4;
    std::printf("listo\n");
    std::fflush(stdout);
    for (;;) QThread::sleep(1);
}
