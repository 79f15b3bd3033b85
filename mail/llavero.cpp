#include "llavero.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <memory>

namespace {

// Runs a keyring job to its end. The keyring answers through the event loop;
// the person's input waits meanwhile, so nothing re-enters the window that asked.
void esperar(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a plain-text copy when no keyring runs
    QEventLoop espera;
    bool hecho = false;
    QObject::connect(&job, &QKeychain::Job::finished, &espera, [&] {
        hecho = true;
        espera.quit();
    });
    job.start();
    if (!hecho) espera.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

QString Llavero::Cuenta(const QString& usuario, const QString& servidor, int puerto) {
    return usuario + QLatin1Char('@') + servidor + QLatin1Char(':') + QString::number(puerto);
}

Llavero::Lectura Llavero::leer(const QString& cuenta) const {
    QKeychain::ReadPasswordJob job(servicio_);
    job.setKey(cuenta);
    esperar(job);
    switch (job.error()) {
        case QKeychain::NoError:
            return {Estado::Guardada, job.textData()};
        case QKeychain::EntryNotFound:
            return {Estado::NoGuardada, {}};
        default:
            return {Estado::SinServicio, {}};
    }
}

bool Llavero::guardar(const QString& cuenta, const QString& clave) const {
    QKeychain::WritePasswordJob job(servicio_);
    job.setKey(cuenta);
    job.setTextData(clave);
    esperar(job);
    return job.error() == QKeychain::NoError;
}

void Llavero::olvidar(const QString& cuenta) const {
    QKeychain::DeletePasswordJob job(servicio_);
    job.setKey(cuenta);
    esperar(job);
}
