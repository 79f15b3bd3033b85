/*
 * Builds the model servers and connected data modules that the suites share. A module is wired,
 * opened and given its catalogues first, and only then logged in. The helpers that add users or
 * open further modules go through the global `servidor`, so a suite must have set it before they
 * are called.
 */
#include "moduloprueba.h"

#include "protocol/contract.h"

void conectarModulo(TdmData& dm, int puerto, QStringList* estados, int base) {
    dm.cntConexion.setParam("HostName", "127.0.0.1");
    dm.cntConexion.setParam("Port", QString::number(puerto));
    // The base number is appended to the method name: base 1 asks for the name followed by "1".
    dm.cntConexion.setParam("ServerConnection", protocol::qname(protocol::name::GetConnectionData) +
                                                    QString::number(base));
    dm.AsignarEventos();
    dm.cntConexion.open();
    dm.CargarCatalogos([estados](const QString& s) {
        if (estados) estados->append(s);
    });
}

std::unique_ptr<TdmData> moduloConectado(Interaccion& ui, int puerto, QStringList* estados) {
    auto dm = std::make_unique<TdmData>(ui);
    conectarModulo(*dm, puerto, estados);
    return dm;
}

namespace prueba {

std::unique_ptr<zt::TestServer> iniciarServidor(Con con) {
    zt::ServerOptions o;
    o.demoUser = con == Con::Demo || con == Con::DemoYClima || con == Con::DosBasesYClima;
    o.weather = con == Con::Clima || con == Con::DemoYClima || con == Con::DosBasesYClima;
    if (con == Con::DosBasesYClima) o.databases = 2;
    auto s = std::make_unique<zt::TestServer>(o);
    s->start();
    return s;
}

std::string nuevoLogin(const std::string& prefijo, int activo, const std::string& clave) {
    // One counter serves every prefix: "A" and then "B" give A1 and B2.
    static int usuarios = 0;
    const std::string login = prefijo + std::to_string(++usuarios);
    servidor->addUser(login, clave, activo);
    return login;
}

void entrar(TdmData& m, const std::string& login, const std::string& clave) {
    // A failed assertion leaves only this function, so moduloDe would still return its module, not
    // logged in.
    ASSERT_EQ(m.VerificaLogin(QString::fromStdString(login), QString::fromStdString(clave)), 1)
        << login;
    m.Login();
}

std::unique_ptr<TdmData> moduloDe(Interaccion& ui, const std::string& login,
                                  const std::string& clave) {
    auto m = moduloConectado(ui, servidor->port());
    entrar(*m, login, clave);
    return m;
}

}  // namespace prueba
