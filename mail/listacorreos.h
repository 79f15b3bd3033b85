// The mail window's contact list: the record set cdsCorreos, its layout, and
// the file that keeps it between sessions (the binary data-packet form, in
// the user's application-data folder). The list is the program's own, never
// the server's, so its names live here rather than in data/campos.h.
#pragma once

#include <QString>
#include <QStringList>

namespace ds {
class Dataset;
}

namespace correos {
inline const QString cdsCorreos = QStringLiteral("cdsCorreos");
inline const QString dsCoreos = QStringLiteral("dsCoreos");
inline const QString Nombre = QStringLiteral("Nombre");
inline const QString Cargo = QStringLiteral("Cargo");
inline const QString Correo = QStringLiteral("Correo");
inline const QString Enviar = QStringLiteral("Enviar");
}  // namespace correos

// Declares the four fields on an empty record set and opens it: the empty
// list a new window starts with.
void CrearListaCorreos(ds::Dataset& cdsCorreos);

// The executable's name with ".lst", in the user's application-data folder
// ("/" and the name alone when the system names no such folder).
QString ArchivoListaCorreos();

// Replaces the list with the file's. Raises ds::DataError, in Spanish and
// naming the file, when it cannot be read; the list then stays as it was.
void LeerListaCorreos(ds::Dataset& cdsCorreos, const QString& archivo);

// Writes the whole list, creating the folder if needed, through a temporary
// file renamed over the old one, so a failed write leaves the old list
// whole. Raises ds::DataError, in Spanish and naming the file.
void GuardarListaCorreos(const ds::Dataset& cdsCorreos, const QString& archivo);

// The addresses of the ticked contacts, first row to last; blank ones are left out.
QStringList Destinatarios(ds::Dataset& cdsCorreos);
