// Opens the main window on a user of 1,000 plots x 5 sowings x 20
// irrigations (100,000 irrigations), offscreen, and times its opening and
// moving through the plots one by one, each step painted. Prints the times.
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../callado.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "platform/widgets/dbgrid.h"
#include "ui/ufrmMain.h"

namespace {

QString clave(char tipo, int n) {
    return QStringLiteral("{%1-0000-4000-8000-%2%3}")
        .arg(n, 8, 16, QLatin1Char('0'))
        .arg(tipo)
        .arg(n, 11, 10, QLatin1Char('0'))
        .toUpper();
}

// Fills the user tree through the record sets, then reopens it from its
// packet so every row reads as fetched from the server.
void sembrar(TdmData& dm) {
    TdmData::EnvioDiferido sinServidor(dm);  // no server here: the tree is reopened below
    dm.cdsUsuario.createDataSet();
    dm.cdsUsuario.append();
    dm.cdsUsuario.setValue("ID_USUARIO", clave('U', 1));
    dm.cdsUsuario.setValue("NOMBRE", "Usuario de prueba");
    int n = 0;
    for (int p = 0; p < 1000; ++p) {
        dm.cdsParcela.append();
        dm.cdsParcela.setValue("ID_PARCELA", clave('P', p));
        dm.cdsParcela.setValue("NOMBRE", QStringLiteral("PARCELA %1").arg(p));
        dm.cdsParcela.setValue("SUPERFICIE", 12.5);
        for (int s = 0; s < 5; ++s) {
            dm.cdsSiembra.append();
            dm.cdsSiembra.setValue("ID_SIEMBRA", clave('S', p * 5 + s));
            dm.cdsSiembra.setValue("NOMBRE", QStringLiteral("SIEMBRA %1").arg(s));
            dm.cdsSiembra.setValue("FECHA", ds::wallClock(QDate(2024, 3, 1)));
            dm.cdsSiembra.setValue("GASTO", 50.0);
            for (int r = 0; r < 20; ++r) {
                dm.cdsRiego.append();
                dm.cdsRiego.setValue("ID_RIEGO", clave('R', n++));
                dm.cdsRiego.setValue("INI",
                                     ds::wallClock(QDate(2024, 4, 1).addDays(r), QTime(7, 30)));
                dm.cdsRiego.setValue("HORAS", 5.5);
                dm.cdsRiego.setValue("AVANCE", 2.0);
                dm.cdsRiego.setValue("GASTO", 50.0);
                dm.cdsRiego.setValue("LAMINA", r % 3 ? 3.5 : 6.0);
                dm.cdsRiego.setValue("NOTAS", "riego normal");
                dm.cdsRiego.post();
            }
            dm.cdsSiembra.post();
        }
        dm.cdsParcela.post();
    }
    dm.cdsUsuario.post();
    const QByteArray paquete = dm.cdsUsuario.packet();
    dm.cdsUsuario.close();
    dm.cdsUsuario.openPacket(paquete);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QIcon::setThemeName(QStringLiteral("breeze"));
    Callado ui;
    TdmData dm(ui);
    QElapsedTimer t;
    t.start();
    sembrar(dm);
    std::printf("user tree of %d plots loaded in %lld ms\n", dm.cdsParcela.recordCount(),
                t.elapsed());

    t.restart();
    auto* frm = new TfrmMain(dm);
    frm->resize(1366, 768);
    frm->show();
    QCoreApplication::processEvents();
    frm->repaint();
    const qint64 apertura = t.elapsed();
    std::printf("main window opened and painted in %lld ms\n", apertura);

    // Moving through the plots in the list, as the arrow keys do, each step painted.
    QTableView* lista = frm->findChild<wg::DBGrid*>(QStringLiteral("grdDatos"))->view();
    auto* siembras = frm->findChild<wg::DBGrid*>(QStringLiteral("grdSiembras"));
    auto* riegos = frm->findChild<wg::DBGrid*>(QStringLiteral("grdRiegos"));
    std::vector<double> pasos;
    const int n = 500;
    for (int i = 1; i <= n; ++i) {
        QElapsedTimer p;
        p.start();
        lista->setCurrentIndex(lista->model()->index(i, 0));
        QCoreApplication::processEvents();
        siembras->repaint();
        riegos->repaint();
        pasos.push_back(p.nsecsElapsed() / 1e6);
    }
    std::sort(pasos.begin(), pasos.end());
    double suma = 0;
    for (double d : pasos) suma += d;
    std::printf(
        "moving to the next plot (%d steps): mean %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f "
        "ms\n",
        n, suma / n, pasos[n / 2], pasos[size_t(n * 0.99)], pasos.back());
    std::printf("current plot %d, its sowings %d, irrigations of the current sowing %d\n",
                dm.cdsParcela.recNo(), dm.cdsSiembra.recordCount(), dm.cdsRiego.recordCount());
    delete frm;
    return 0;
}
