#include "listacorreos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "dataset/dataerror.h"
#include "dataset/dataset.h"

void CrearListaCorreos(ds::Dataset& cds) {
    // Sizes as every list file written so far declares them.
    cds.addField(ds::textField(correos::Nombre, 50));
    cds.addField(ds::textField(correos::Cargo, 30));
    cds.addField(ds::textField(correos::Correo, 30));
    cds.addField(ds::field(correos::Enviar, ds::FieldKind::Boolean));
    cds.createDataSet();
}

QString ArchivoListaCorreos() {
    const QString nombre = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                           QStringLiteral(".lst");
    const QString carpeta = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return carpeta + QLatin1Char('/') + nombre;
}

void LeerListaCorreos(ds::Dataset& cds, const QString& archivo) {
    try {
        cds.loadFromFile(archivo);
    } catch (const ds::DataError& e) {
        throw ds::DataError(QStringLiteral("No se pudo leer la lista de contactos %1: %2")
                                .arg(QDir::toNativeSeparators(archivo), e.message()));
    }
}

void GuardarListaCorreos(const ds::Dataset& cds, const QString& archivo) {
    try {
        QDir().mkpath(QFileInfo(archivo).absolutePath());
        cds.saveToFile(archivo);
    } catch (const ds::DataError& e) {
        throw ds::DataError(QStringLiteral("No se pudo guardar la lista de contactos %1: %2")
                                .arg(QDir::toNativeSeparators(archivo), e.message()));
    }
}

QStringList Destinatarios(ds::Dataset& cds) {
    QStringList r;
    const int enviar = cds.requireField(correos::Enviar);
    const int correo = cds.requireField(correos::Correo);
    for (int fila = 0; fila < cds.recordCount(); ++fila) {
        if (!cds.valueAt(fila, enviar).toBool()) continue;
        const QString a = cds.valueAt(fila, correo).toString().trimmed();
        if (!a.isEmpty()) r << a;
    }
    return r;
}
