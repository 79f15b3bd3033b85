// The sending object on its own, over a small user tree (the user and the
// plots) against a real model server: batches, the copy on disk and its lock,
// and a refused record left for later.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "data/envios.h"
#include "data/udmData.h"
#include "guion.h"
#include "moduloprueba.h"
#include "protocol/contract.h"
#include "testserver.h"

namespace {

using namespace prueba;

// One copy of the program: the user and plot sets wired to their own sending
// object the way the data module wires its own. The module lends only its
// connection, its login check and the layouts.
struct Arbol {
    Guion ui;
    std::unique_ptr<TdmData> modulo;
    ds::Dataset usuario{conjuntos::cdsUsuario};
    ds::Dataset parcela{conjuntos::cdsParcela};
    remote::RemoteProvider remoto;
    Contador proveedor;
    std::unique_ptr<Envios> envios;

    explicit Arbol(int puerto)
        : modulo(moduloConectado(ui, puerto)),
          remoto(modulo->cntConexion, protocol::qname(protocol::name::dspUsuario)) {
        for (int i = 0; i < modulo->cdsUsuario.fieldCount(); ++i)
            usuario.addField(modulo->cdsUsuario.fieldDef(i));
        // The nested field brings the plots' layout along.
        parcela.setMaster(&usuario, campos::usuario::dtsParcelas);
        proveedor.real = &remoto;
        usuario.setProvider(&proveedor);
        envios = std::make_unique<Envios>(modulo->cntConexion, ui, usuario,
                                          std::vector<ds::Dataset*>{&parcela, &usuario});
        parcela.onNewRecord = [](ds::Dataset& s) {
            s.setValue(campos::parcela::ID_PARCELA, TdmData::GenerarClave());
        };
        parcela.afterPost = parcela.afterDelete = [this](ds::Dataset& s) { envios->Enviar(s); };
        for (auto [set, clave] : {std::pair{&usuario, campos::usuario::ID_USUARIO},
                                  std::pair{&parcela, campos::parcela::ID_PARCELA}}) {
            set->onReconcileError =
                [this, clave = clave](ds::Dataset& s, const ds::ReconcileError& e, ds::UpdateStatus,
                                      ds::ReconcileAction&) { envios->Rechazado(s, clave, e); };
            QObject::connect(set, &ds::Dataset::posted, [this] { envios->GuardarPendientes(); });
            QObject::connect(set, &ds::Dataset::removed, [this] { envios->GuardarPendientes(); });
        }
    }

    void entrar(const std::string& login) {
        ASSERT_EQ(modulo->VerificaLogin(QString::fromStdString(login), "clave"), 1);
        usuario.close();
        usuario.setParam(campos::usuario::ID_USUARIO,
                         modulo->cdsUser.value(campos::user::ID_USUARIO));
        usuario.open();
        envios->AbrirSesion();
    }

    void nuevaParcela(const QString& nombre) {
        parcela.append();
        parcela.setValue(campos::parcela::NOMBRE, nombre);
        parcela.post();
    }

    QByteArray copia() const {
        QFile f(envios->ArchivoPendientes());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

class EnviosTest : public ConServidor<> {
  protected:
    static std::string nuevoUsuario() { return nuevoLogin("ENVIOS"); }
    static long long parcelasDe(const std::string& login, const std::string& nombre) {
        return servidor->count(
            "SELECT COUNT(*) FROM parcela p JOIN usuario u ON u.ID_USUARIO = p.ID_USUARIO "
            "WHERE u.LOGIN = '" +
            login + "' AND p.NOMBRE = '" + nombre + "'");
    }
};

// Posts inside nested batches send nothing and reach the disk only when the
// outermost batch ends; the save then carries them all in one call and
// leaves no copy behind.
TEST_F(EnviosTest, ABatchWaitsForItsOutermostEndThenTheSaveSendsItOnce) {
    Arbol a(servidor->port());
    const std::string login = nuevoUsuario();
    a.entrar(login);
    {
        Envios::Diferido lote(*a.envios);
        a.nuevaParcela("Uno");
        {
            Envios::Diferido dentro(*a.envios);
            a.nuevaParcela("Dos");
        }
        EXPECT_FALSE(QFile::exists(a.envios->ArchivoPendientes())) << "not while the batch lives";
        a.nuevaParcela("Tres");
    }
    EXPECT_EQ(a.proveedor.envios, 0);
    EXPECT_EQ(a.envios->CambiosSinEnviar(), 3);
    EXPECT_TRUE(a.envios->HayCambios());
    const QByteArray copia = a.copia();
    for (const char* nombre : {"Uno", "Dos", "Tres"}) EXPECT_TRUE(copia.contains(nombre)) << nombre;

    EXPECT_TRUE(a.envios->GuardarSesion());
    EXPECT_EQ(a.proveedor.envios, 1);
    EXPECT_FALSE(a.envios->HayCambios());
    EXPECT_FALSE(QFile::exists(a.envios->ArchivoPendientes()));
    for (const char* nombre : {"Uno", "Dos", "Tres"}) EXPECT_EQ(parcelasDe(login, nombre), 1);
    EXPECT_TRUE(a.ui.errores.isEmpty()) << a.ui.errores.join('\n').toStdString();
}

// Two copies of the program for one user: each keeps its own file, the second
// never offers the first's live changes; once the first is gone, the next
// session offers them, sends them and removes the file.
TEST_F(EnviosTest, ALiveSessionsCopyIsNeverOfferedAndAnEndedOnesIs) {
    const std::string login = nuevoUsuario();
    auto primera = std::make_unique<Arbol>(servidor->port());
    primera->entrar(login);
    {
        Envios::Diferido sinEnviar(*primera->envios);
        primera->nuevaParcela("Pendiente");
    }
    const QString suya = primera->envios->ArchivoPendientes();
    ASSERT_TRUE(QFile::exists(suya));

    {
        Arbol segunda(servidor->port());
        segunda.entrar(login);
        EXPECT_TRUE(segunda.ui.preguntas.isEmpty())
            << segunda.ui.preguntas.join('\n').toStdString();
        EXPECT_NE(segunda.envios->ArchivoPendientes(), suya);
        EXPECT_TRUE(QFile::exists(suya)) << "the live session's copy is left alone";
    }

    primera.reset();  // as if that program had ended with the change unsent
    Arbol tercera(servidor->port());
    tercera.ui.respuestas = {true};
    tercera.entrar(login);
    ASSERT_EQ(tercera.ui.preguntas.size(), 1);
    EXPECT_EQ(tercera.ui.preguntas[0],
              "Hay 1 cambio sin enviar de la sesión anterior. ¿Desea enviarlo?");
    EXPECT_EQ(parcelasDe(login, "Pendiente"), 1);
    EXPECT_EQ(tercera.envios->CambiosSinEnviar(), 0);
    EXPECT_FALSE(QFile::exists(suya));
    EXPECT_TRUE(tercera.ui.errores.isEmpty()) << tercera.ui.errores.join('\n').toStdString();
}

// A record changed meanwhile by another client is refused: named in its box,
// left for later by the person, kept on disk, and not in the way of the next
// change. Dropping the session drops it and its copy.
TEST_F(EnviosTest, ARefusalLeftForLaterWaitsOnDiskWithoutHoldingBackTheRest) {
    const std::string login = nuevoUsuario();
    Arbol a(servidor->port());
    a.entrar(login);
    a.nuevaParcela("Compartida");
    ASSERT_EQ(parcelasDe(login, "Compartida"), 1);

    Arbol otro(servidor->port());
    otro.entrar(login);
    otro.parcela.edit();
    otro.parcela.setValue(campos::parcela::NOMBRE, "Del otro");
    otro.parcela.post();
    ASSERT_TRUE(otro.ui.errores.isEmpty());

    a.parcela.edit();
    a.parcela.setValue(campos::parcela::NOMBRE, "Mia");
    a.parcela.post();  // the choice's harmless way out is "Decidir después"
    ASSERT_EQ(a.ui.errores.size(), 1);
    EXPECT_TRUE(a.ui.errores[0].endsWith("Registro: la parcela «Mia»"))
        << a.ui.errores[0].toStdString();
    ASSERT_EQ(a.ui.opciones.size(), 1);
    EXPECT_TRUE(a.ui.opciones[0].contains("«Mia», el del servidor «Del otro»"))
        << a.ui.opciones[0].toStdString();
    EXPECT_EQ(a.envios->CambiosEnEspera(), 1);
    EXPECT_TRUE(a.envios->SoloEnEspera());
    EXPECT_TRUE(a.copia().contains("Mia")) << "kept on disk";

    a.nuevaParcela("Otra");
    EXPECT_EQ(parcelasDe(login, "Otra"), 1) << "the waiting record holds nothing back";
    EXPECT_EQ(a.envios->CambiosSinEnviar(), 1);
    EXPECT_EQ(a.ui.errores.size(), 1) << "what waits is not sent again";

    a.envios->DescartarSesion();
    EXPECT_FALSE(a.envios->HayCambios());
    EXPECT_FALSE(QFile::exists(a.envios->ArchivoPendientes()));
    EXPECT_EQ(parcelasDe(login, "Del otro"), 1);
}

// How the boxes name a record of the user's tree.
TEST(DescribirRegistro, NamesTheRecordByItsNameOrDate) {
    Guion ui;
    TdmData dm(ui);
    auto valores = [](ds::Dataset& set, const QString& campo, const QVariant& v) {
        std::vector<QVariant> r(size_t(set.fieldCount()));
        r[size_t(set.fieldIndex(campo))] = v;
        return r;
    };
    const QDateTime ini(QDate(2020, 3, 1), QTime(7, 30));
    const QString hora = QLocale().toString(QTime(7, 30), QLocale::ShortFormat);
    const QString dia = QLocale().toString(QDate(2020, 3, 1), QLocale::ShortFormat);
    struct Caso {
        ds::Dataset* set;
        QString campo;
        QVariant valor;
        QString esperado;
    } casos[] = {
        {&dm.cdsParcela, campos::parcela::NOMBRE, "NORTE", "la parcela «NORTE»"},
        {&dm.cdsParcela, campos::parcela::NOMBRE, "  ", "la parcela sin nombre"},
        {&dm.cdsSiembra, campos::siembra::NOMBRE, "MAIZ", "la siembra «MAIZ»"},
        {&dm.cdsPluviometro, campos::pluviometro::NOMBRE, QVariant(), "el pluviómetro sin nombre"},
        {&dm.cdsRiego, campos::riego::INI, ini, "el riego del " + dia + " " + hora},
        {&dm.cdsRiego, campos::riego::INI, QDateTime(QDate(2020, 3, 1), QTime(0, 0)),
         "el riego del " + dia},
        {&dm.cdsRiego, campos::riego::INI, QVariant(), "el riego sin fecha"},
        {&dm.cdsLluvia, campos::lluvia::FECHA, ini, "la lluvia del " + dia},
        {&dm.cdsCiclo, campos::ciclo::NOMBRE, "OI", ""},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(Envios::DescribirRegistro(*c.set, valores(*c.set, c.campo, c.valor)), c.esperado)
            << c.set->name().toStdString() << " " << c.valor.toString().toStdString();
}

}  // namespace
