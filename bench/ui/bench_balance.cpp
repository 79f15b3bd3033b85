// Draws the water balance window offscreen on the longest season the model
// answers (two years of days, 732 rows, with rain and irrigations) and times
// it: the chart, the events and the table from the record sets as a
// consultation leaves them, each run painted. Prints the times.
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../callado.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "ui/ufrmBalance.h"

namespace {

// A season's packets as GetBalance and GetBalanceEventos return them.
std::pair<QByteArray, QByteArray> temporada(TdmData& dm, int dias) {
    namespace b = campos::balance;
    namespace e = campos::balanceEventos;
    ds::Dataset& s = dm.cdsBalance;
    s.close();
    s.createDataSet();
    const QDate siembra(2020, 3, 2), hoy(2020, 6, 15);
    double agot = 0;
    for (int i = 0; i < dias; ++i) {
        const QDate d = siembra.addDays(i);
        const double eto = 5 + 3 * std::sin(i / 58.0), kc = std::min(1.2, 0.3 + i / 80.0);
        const double adt = 140 * std::min(1.0, 0.15 + i / 90.0), afa = 0.55 * adt;
        const double lluvia = i % 23 == 5 ? 12.0 : 0, riego = i % 17 == 0 ? 90.0 : 0;
        agot = std::clamp(agot + kc * eto - lluvia - riego, 0.0, adt);
        s.append();
        s.setValue(b::FECHA, QDateTime(d, QTime(0, 0), Qt::UTC));
        s.setValue(b::ETO, eto);
        s.setValue(b::KC, kc);
        s.setValue(b::KS, 1.0);
        s.setValue(b::ETC, kc * eto);
        s.setValue(b::ETA, kc * eto);
        s.setValue(b::LLUVIA, lluvia);
        s.setValue(b::FUENTE_LLUVIA, QStringLiteral("estacion"));
        s.setValue(b::RIEGO, riego);
        s.setValue(b::RAIZ, adt / 140);
        s.setValue(b::ADT, adt);
        s.setValue(b::AFA, afa);
        s.setValue(b::AGOTAMIENTO, agot);
        s.setValue(b::PERCOLACION, 0.0);
        s.setValue(b::ETAPA, QStringLiteral("Desarrollo"));
        s.setValue(b::PRONOSTICO, d >= hoy);
        s.setValue(b::PROXIMO, d == hoy.addDays(6));
        s.post();
    }
    ds::Dataset& ev = dm.cdsBalanceEventos;
    ev.close();
    ev.createDataSet();
    for (int i = 0; i < 6; ++i) {
        ev.append();
        ev.setValue(e::TIPO, i == 0 ? QStringLiteral("pronostico") : QStringLiteral("lluvia"));
        ev.setValue(e::TEXTO, QStringLiteral("Sin la lluvia de 12 mm del 10/06 el riego tocaría "
                                             "el 15/06."));
        ev.post();
    }
    return {s.packet(), ev.packet()};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QIcon::setThemeName(QStringLiteral("breeze"));
    Callado ui;
    TdmData dm(ui);
    const auto [dias, eventos] = temporada(dm, 732);
    dm.cdsBalance.close();
    dm.cdsBalanceEventos.close();

    QElapsedTimer t;
    t.start();
    auto* frm = new TfrmBalance(dm);
    frm->resize(1100, 900);
    frm->show();
    QCoreApplication::processEvents();  // its consultation finds no sowing and says so
    frm->repaint();
    std::printf("balance window opened and painted in %lld ms\n", t.elapsed());

    std::vector<double> veces;
    for (int i = 0; i < 10; ++i) {
        t.restart();
        dm.cdsBalance.close();
        dm.cdsBalanceEventos.close();
        dm.cdsBalance.openPacket(dias);
        dm.cdsBalanceEventos.openPacket(eventos);
        frm->repaint();
        QCoreApplication::processEvents();
        veces.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(veces.begin(), veces.end());
    std::printf(
        "%d days drawn (chart, events, table) and painted: median %.1f ms, worst %.1f ms "
        "over %zu runs\n",
        dm.cdsBalance.recordCount(), veces[veces.size() / 2], veces.back(), veces.size());
    delete frm;
    return 0;
}
