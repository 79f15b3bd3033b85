#include "ajustes.h"

#include <ini.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "data/configuracion.h"
#include "dataset/dataerror.h"

namespace {

std::mutex candado;
smtp::Settings instalados;

}  // namespace

smtp::Settings LeerAjustesCorreo(const QString& archivo) {
    const QByteArray texto = TextoDeConfiguracion(archivo);
    struct Entradas {
        QString host, port, user, sender, caFile;
        bool hayPuerto = false;
    } e;
    const int rc = ini_parse_string(
        texto.constData(),
        [](void* datos, const char* seccion, const char* nombre, const char* valor) -> int {
            auto* e = static_cast<Entradas*>(datos);
            if (QString::fromUtf8(seccion).compare(QLatin1String("mail"), Qt::CaseInsensitive))
                return 1;
            const QString n = QString::fromUtf8(nombre).toLower();
            const QString v = QString::fromUtf8(valor).trimmed();
            if (n == QLatin1String("host"))
                e->host = v;
            else if (n == QLatin1String("port"))
                e->port = v, e->hayPuerto = true;
            else if (n == QLatin1String("user"))
                e->user = v;
            else if (n == QLatin1String("sender"))
                e->sender = v;
            else if (n == QLatin1String("ca_file"))
                e->caFile = v;
            return 1;
        },
        &e);
    if (rc != 0)
        throw ds::DataError(
            QStringLiteral("El archivo de configuración %1 tiene un error en la línea %2")
                .arg(archivo)
                .arg(rc));
    smtp::Settings s;
    s.host = e.host;
    s.user = e.user;
    s.sender = e.sender;
    if (e.hayPuerto) {
        bool ok = false;
        const int p = e.port.toInt(&ok);
        if (!ok || p < 1 || p > 65535)
            throw ds::DataError(
                QStringLiteral("El archivo de configuración %1 tiene un puerto de correo "
                               "inválido en [mail] port: «%2»")
                    .arg(archivo, e.port));
        s.port = p;
    }
    if (!e.caFile.isEmpty())
        s.caFile = QFileInfo(e.caFile).isAbsolute()
                       ? e.caFile
                       : QFileInfo(archivo).absoluteDir().filePath(e.caFile);
    return s;
}

void InstalarAjustesCorreo(const smtp::Settings& ajustes) {
    std::lock_guard l(candado);
    instalados = ajustes;
    instalados.password.clear();
}

smtp::Settings AjustesCorreo() {
    std::lock_guard l(candado);
    return instalados;
}
