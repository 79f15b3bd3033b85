#include "configuracion.h"

#include <QFile>
#include <QFileInfo>

#include "dataset/dataerror.h"

QByteArray TextoDeConfiguracion(const QString& path) {
    if (!QFileInfo::exists(path))
        throw ds::DataError(
            QStringLiteral("No se encontró el archivo de configuración %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ds::DataError(
            QStringLiteral("No se pudo leer el archivo de configuración %1").arg(path));
    QByteArray texto;
    for (const QByteArray& linea : file.readAll().split('\n')) {
        qsizetype i = 0;
        while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
        texto += QByteArrayView(linea).sliced(i);
        texto += '\n';
    }
    return texto;
}
