// Random sequences of a grower's work on the data module against a real model
// server: inserts, edits, cancels, deletes, posts, saves, records refused
// because another client changed them, and records that cannot be posted.
// After every step, nothing pending is only in memory (the disk copy holds
// the change log), and after every save that left nothing waiting, the server
// holds what the client shows. The seed is fixed and printed; ZANJETA_SEMILLA
// replays another one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <iostream>
#include <map>
#include <random>

#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "guion.h"
#include "moduloprueba.h"
#include "testserver.h"

namespace {

using namespace prueba;

// key -> "NOMBRE|UBICACION" for plots, "plot key/NOMBRE" for sowings.
using Foto = std::map<QString, QString>;

Foto foto(TdmData& m) {
    Foto f;
    ds::Dataset& p = m.cdsParcela;
    ds::Dataset& s = m.cdsSiembra;
    for (p.first(); !p.eof(); p.next()) {
        const QString kp = p.value(campos::parcela::ID_PARCELA).toString();
        f[kp] = p.value(campos::parcela::NOMBRE).toString() + '|' +
                p.value(campos::parcela::UBICACION).toString();
        for (s.first(); !s.eof(); s.next())
            f[s.value(campos::siembra::ID_SIEMBRA).toString()] =
                kp + '/' + s.value(campos::siembra::NOMBRE).toString();
    }
    return f;
}

QString texto(const Foto& f) {
    QStringList r;
    for (const auto& [k, v] : f) r << k.left(9) + '=' + v;
    return r.join(QStringLiteral(", "));
}

class Secuencias : public ConServidor<> {};

TEST_F(Secuencias, NothingPendingIsOnlyInMemoryAndTheServerHoldsWhatTheClientShows) {
    const unsigned semilla = qEnvironmentVariableIsSet("ZANJETA_SEMILLA")
                                 ? qEnvironmentVariable("ZANJETA_SEMILLA").toUInt()
                                 : 20261217u;
    std::cout << "semilla=" << semilla << std::endl;
    RecordProperty("semilla", std::to_string(semilla));
    std::mt19937 azar(semilla);
    auto uno = [&](int n) { return int(azar() % unsigned(n)); };

    servidor->addUser("AZAR", "clave");
    Guion g, go;
    auto dm = moduloDe(g, "AZAR");
    auto otro = moduloConectado(go, servidor->port());
    ASSERT_EQ(otro->VerificaLogin("AZAR", "clave"), 1);

    int nombres = 0, comparaciones = 0;
    QStringList pasos;
    auto unaParcela = [&]() -> bool {
        if (dm->cdsParcela.isEmpty()) return false;
        dm->cdsParcela.moveTo(uno(dm->cdsParcela.recordCount()));
        return true;
    };
    for (int paso = 0; paso < 200; ++paso) {
        const int op = uno(10);
        QString que;
        try {
            switch (op) {
                case 0:  // a new plot, posted: it sends
                    que = "parcela nueva";
                    dm->cdsParcela.append();
                    dm->cdsParcela.setValue(campos::parcela::NOMBRE,
                                            QStringLiteral("P%1").arg(++nombres));
                    dm->cdsParcela.post();
                    break;
                case 1:  // an edit of a plot, posted
                    que = "parcela editada";
                    if (!unaParcela()) break;
                    dm->cdsParcela.edit();
                    dm->cdsParcela.setValue(campos::parcela::UBICACION,
                                            QStringLiteral("U%1").arg(++nombres));
                    dm->cdsParcela.post();
                    break;
                case 2:  // an edit, then Cancelar
                    que = "edición cancelada";
                    if (!unaParcela()) break;
                    dm->cdsParcela.edit();
                    dm->cdsParcela.setValue(campos::parcela::NOMBRE, QStringLiteral("NUNCA"));
                    dm->cdsParcela.cancel();
                    break;
                case 3:  // a plot deleted: it sends
                    que = "parcela eliminada";
                    if (!unaParcela()) break;
                    dm->cdsParcela.remove();
                    break;
                case 4:  // a sowing posted under a plot left in editing: nothing sent yet
                    que = "siembra nueva";
                    if (!unaParcela()) break;
                    dm->cdsSiembra.append();
                    dm->cdsSiembra.setValue(campos::siembra::NOMBRE,
                                            QStringLiteral("S%1").arg(++nombres));
                    dm->cdsSiembra.post();
                    break;
                case 5:  // a sowing deleted: it sends
                    que = "siembra eliminada";
                    if (!unaParcela() || dm->cdsSiembra.isEmpty()) break;
                    dm->cdsSiembra.moveTo(uno(dm->cdsSiembra.recordCount()));
                    dm->cdsSiembra.remove();
                    break;
                case 6:  // an irrigation without its start cannot be posted
                    que = "riego sin inicio";
                    if (!unaParcela() || dm->cdsSiembra.isEmpty()) break;
                    dm->cdsRiego.append();
                    dm->cdsRiego.setValue(campos::riego::LAMINA, 3.5);
                    EXPECT_THROW(dm->cdsRiego.post(), ds::DataError);
                    dm->cdsRiego.cancel();
                    break;
                case 7: {  // another client changes a plot first: this one's edit is refused
                    que = "conflicto";
                    if (!unaParcela()) break;
                    const QVariant k = dm->cdsParcela.value(campos::parcela::ID_PARCELA);
                    otro->Login();
                    if (otro->cdsParcela.locate(campos::parcela::ID_PARCELA, k)) {
                        otro->cdsParcela.edit();
                        otro->cdsParcela.setValue(campos::parcela::UBICACION,
                                                  QStringLiteral("OTRO%1").arg(++nombres));
                        ASSERT_TRUE(otro->GuardarSesion());
                    }
                    // Take theirs, keep mine, or (less often) decide later.
                    const int eleccion = uno(6);
                    g.elecciones = {eleccion < 5 ? eleccion % 2 : 2};
                    dm->cdsParcela.edit();
                    dm->cdsParcela.setValue(campos::parcela::NOMBRE,
                                            QStringLiteral("C%1").arg(++nombres));
                    dm->cdsParcela.post();
                    break;
                }
                default:  // "Guardar"
                    que = "guardar";
                    dm->GuardarSesion();
                    break;
            }
        } catch (const ds::DataError& e) {
            que += " (" + e.message() + ")";
        }
        pasos << que;
        SCOPED_TRACE("paso " + std::to_string(paso) + ": " + que.toStdString() +
                     "; antes: " + pasos.join("; ").right(400).toStdString());

        // Nothing pending lives only in memory.
        if (dm->cdsUsuario.hasChanges()) {
            QFile f(dm->ArchivoPendientes());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the disk copy holds the pending work";
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            EXPECT_EQ(o.value("delta").toString().toUtf8(), dm->cdsUsuario.delta());
        } else {
            EXPECT_FALSE(QFile::exists(dm->ArchivoPendientes()));
        }
        // Refusals come as boxes, never as anything else.
        for (const QString& e : g.errores)
            EXPECT_TRUE(e.contains("modificado por otro usuario")) << e.toStdString();
        g.errores.clear();

        // After a save that left nothing waiting, the server holds what the client shows.
        if (que == "guardar" && !dm->cdsUsuario.hasChanges()) {
            otro->Login();
            ++comparaciones;
            const Foto aqui = foto(*dm), alla = foto(*otro);
            EXPECT_EQ(aqui, alla) << "cliente: " << texto(aqui).toStdString()
                                  << "\nservidor: " << texto(alla).toStdString();
        }
        if (HasFatalFailure()) return;
    }
    // The sequence did what it is for: saves compared, conflicts settled.
    EXPECT_GE(comparaciones, 3);
    EXPECT_GE(g.opciones.size(), 3) << "refused records offered to settle";
    EXPECT_EQ(servidor->count("SELECT COUNT(*) FROM riego WHERE INI IS NULL"), 0);
    EXPECT_EQ(servidor->count("SELECT COUNT(*) FROM parcela WHERE NOMBRE IS NULL"), 0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zanjeta"));
    QTemporaryDir datos;
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
