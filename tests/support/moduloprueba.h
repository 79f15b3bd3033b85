// Test support: a model server on loopback for a whole suite, and a data
// module connected to it as start-up leaves it (handlers wired, connection
// open, catalogues loaded), logged in when asked.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <string>

#include "data/udmData.h"
#include "testserver.h"

// Counts the sends on their way to the server, passing everything through.
struct Contador : ds::Provider {
    ds::Provider* real = nullptr;
    int envios = 0;
    QByteArray fetch(const ds::Params& p) override { return real->fetch(p); }
    QByteArray apply(const QByteArray& d, int maxErrors) override {
        ++envios;
        return real->apply(d, maxErrors);
    }
};

// Connects `dm` to the server on `puerto`, crop database `base`, and loads
// the catalogues; `estados` collects the status lines shown meanwhile.
void conectarModulo(TdmData& dm, int puerto, QStringList* estados = nullptr, int base = 0);

std::unique_ptr<TdmData> moduloConectado(Interaccion& ui, int puerto,
                                         QStringList* estados = nullptr);

namespace prueba {

// What a suite's model server holds beyond the catalogues.
enum class Con {
    Catalogos,       // nothing else
    Demo,            // the demo user, DEMO / "demo clave"
    Clima,           // the stations' weather
    DemoYClima,      // both
    DosBasesYClima,  // both, over the demo's two crop databases
};

// A model server on a free port, started.
std::unique_ptr<zt::TestServer> iniciarServidor(Con con);

// The server of the suite that is running.
inline zt::TestServer* servidor = nullptr;

// A fixture whose suite shares one model server, started before its first
// test and stopped after its last; tests reach it as `servidor`.
template <Con C = Con::Demo, class Base = ::testing::Test>
class ConServidor : public Base {
  public:
    static void SetUpTestSuite() { servidor = iniciarServidor(C).release(); }
    static void TearDownTestSuite() {
        delete servidor;
        servidor = nullptr;
    }
};

// A new user on the suite's server, named `prefijo` and a number not used
// before in this run; returns the login.
std::string nuevoLogin(const std::string& prefijo, int activo = 1,
                       const std::string& clave = "clave");

// Logs `m` in as `login`, as the login window does once the password is checked.
void entrar(TdmData& m, const std::string& login, const std::string& clave = "clave");

// Another copy of the program, connected to the suite's server and logged in.
std::unique_ptr<TdmData> moduloDe(Interaccion& ui, const std::string& login,
                                  const std::string& clave = "clave");

}  // namespace prueba
