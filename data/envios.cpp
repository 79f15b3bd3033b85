// The user's changes on their way to the model server: one send of the whole
// tree, settled record by record when the server refuses some, and a copy of
// what is still unsent on disk, written after every post and every send and
// offered again at the next login of the same user on the same crop database
// of the same server. One copy per live session, held under a lock.
#include "envios.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <functional>
#include <optional>

#include "campos.h"
#include "dataset/dataerror.h"
#include "dataset/savefile.h"
#include "dataset/values.h"
#include "server/remoteprovider.h"

namespace {

constexpr int kFormato = 1;

remote::RemoteProvider* remoto(ds::Dataset& set) {
    return dynamic_cast<remote::RemoteProvider*>(set.provider());
}

struct Copia {
    QString usuario;
    int cambios = 0;
    QByteArray delta;
    std::optional<remote::RemoteProvider::Duda> duda;
};

// Reads the copy; nullopt when there is none. Raises ds::DataError when it is unreadable.
std::optional<Copia> leer(const QString& ruta) {
    QFile f(ruta);
    if (!f.exists()) return std::nullopt;
    if (!f.open(QIODevice::ReadOnly) || f.size() > (512 << 20))
        throw ds::DataError(QStringLiteral("No se puede leer %1").arg(ruta));
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
    const QJsonObject o = doc.object();
    if (e.error != QJsonParseError::NoError ||
        o.value(QStringLiteral("formato")).toInt() != kFormato)
        throw ds::DataError(QStringLiteral("El archivo %1 está dañado").arg(ruta));
    Copia c;
    c.usuario = o.value(QStringLiteral("usuario")).toString();
    c.cambios = o.value(QStringLiteral("cambios")).toInt();
    c.delta = o.value(QStringLiteral("delta")).toString().toUtf8();
    const QJsonObject d = o.value(QStringLiteral("duda")).toObject();
    if (!d.isEmpty())
        c.duda = remote::RemoteProvider::Duda{d.value(QStringLiteral("clave")).toString(),
                                              d.value(QStringLiteral("delta")).toString().toUtf8(),
                                              d.value(QStringLiteral("maxErrors")).toInt()};
    return c;
}

QString textoDe(const ds::Dataset& set, const std::vector<QVariant>& values, const QString& campo) {
    const int i = set.fieldIndex(campo);
    if (i < 0 || size_t(i) >= values.size() || !values[size_t(i)].isValid()) return {};
    return ds::toText(values[size_t(i)]).trimmed();
}

QString fechaDe(const ds::Dataset& set, const std::vector<QVariant>& values, const QString& campo,
                bool conHora) {
    const int i = set.fieldIndex(campo);
    if (i < 0 || size_t(i) >= values.size() || !values[size_t(i)].isValid()) return {};
    const QDateTime dt = ds::toDateTime(values[size_t(i)]);
    if (!dt.isValid()) return {};
    const QLocale l;
    return conHora && dt.time() != QTime(0, 0)
               ? l.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     l.toString(dt.time(), QLocale::ShortFormat)
               : l.toString(dt.date(), QLocale::ShortFormat);
}

// The delta without the records the server refused (by their ids), nor what
// is nested under them: what a committed send with refusals carried out.
QByteArray sinRechazados(const QByteArray& delta, const QJsonArray& errores) {
    QSet<int> fuera;
    for (const QJsonValue& e : errores)
        fuera.insert(e.toObject().value(QStringLiteral("id")).toInt());
    std::function<QJsonArray(const QJsonArray&)> filtrar = [&](const QJsonArray& filas) {
        QJsonArray quedan;
        for (const QJsonValue& v : filas) {
            QJsonObject fila = v.toObject();
            if (fuera.contains(fila.value(QStringLiteral("id")).toInt())) continue;
            QJsonObject anidados = fila.value(QStringLiteral("nested")).toObject();
            for (auto it = anidados.begin(); it != anidados.end(); ++it)
                it.value() = filtrar(it.value().toArray());
            if (!anidados.isEmpty()) fila.insert(QStringLiteral("nested"), anidados);
            quedan.append(fila);
        }
        return quedan;
    };
    QJsonObject d = QJsonDocument::fromJson(delta).object();
    d.insert(QStringLiteral("rows"), filtrar(d.value(QStringLiteral("rows")).toArray()));
    return QJsonDocument(d).toJson(QJsonDocument::Compact);
}

}  // namespace

Envios::Envios(remote::Connection& conexion, Interaccion& ui, ds::Dataset& raiz,
               std::vector<ds::Dataset*> ediciones)
    : conexion_(conexion), ui_(ui), raiz_(raiz), ediciones_(std::move(ediciones)) {}

Envios::~Envios() = default;

void Envios::Enviar(ds::Dataset& set) {
    if (envioSuspendido_) return;
    if (!conexion_.isOpen()) conexion_.open();
    set.checkBrowseMode();
    ds::Dataset* root = set.root();
    if (root->changeCount() == 0) return;
    EnviarArbol(*root);
}

void Envios::EnviarPendientes() {
    if (envioSuspendido_ || !raiz_.isActive()) return;
    if (!conexion_.isOpen()) conexion_.open();
    if (raiz_.changeCount() == 0) return;
    EnviarArbol(raiz_);
}

// The server's text, and which record it is about: after a refusal the person
// must know what to look at.
void Envios::Rechazado(ds::Dataset& set, const QString& campoClave, const ds::ReconcileError& e) {
    const int k = set.fieldIndex(campoClave);
    const QString registro = DescribirRegistro(set, e.values);
    rechazos_.push_back({k >= 0 ? set.fieldDef(k).name : QString(),
                         k >= 0 && size_t(k) < e.values.size() ? e.values[size_t(k)] : QVariant(),
                         registro, e.message});
    ui_.error(
        QStringLiteral("Error"),
        registro.isEmpty() ? e.message : e.message + QStringLiteral("\n\nRegistro: ") + registro);
}

void Envios::AbrirSesion() {
    // A send in doubt belongs to the user who made it; it waits in that user's copy on disk.
    if (auto* p = remoto(raiz_)) p->setDuda(std::nullopt);
    RecuperarPendientes();
}

QString Envios::DescribirRegistro(const ds::Dataset& set, const std::vector<QVariant>& values) {
    const QString n = set.name();
    auto conNombre = [&](const char* que, const QString& campo) {
        const QString nombre = textoDe(set, values, campo);
        return nombre.isEmpty() ? QString::fromUtf8(que) + QStringLiteral(" sin nombre")
                                : QString::fromUtf8(que) + QStringLiteral(" «%1»").arg(nombre);
    };
    auto conFecha = [&](const char* que, const QString& campo, bool hora) {
        const QString f = fechaDe(set, values, campo, hora);
        return f.isEmpty() ? QString::fromUtf8(que) + QStringLiteral(" sin fecha")
                           : QString::fromUtf8(que) + QStringLiteral(" del ") + f;
    };
    if (n == conjuntos::cdsParcela) return conNombre("la parcela", campos::parcela::NOMBRE);
    if (n == conjuntos::cdsSiembra) return conNombre("la siembra", campos::siembra::NOMBRE);
    if (n == conjuntos::cdsPluviometro)
        return conNombre("el pluviómetro", campos::pluviometro::NOMBRE);
    if (n == conjuntos::cdsRiego) return conFecha("el riego", campos::riego::INI, true);
    if (n == conjuntos::cdsLluvia) return conFecha("la lluvia", campos::lluvia::FECHA, false);
    return {};
}

bool Envios::HayCambios() const {
    return raiz_.isActive() && (raiz_.hasChanges() || raiz_.editModified());
}

int Envios::CambiosSinEnviar() const {
    return raiz_.isActive() ? raiz_.changeCount() : 0;
}

bool Envios::GuardarSesion() {
    if (!raiz_.isActive()) return true;
    {
        // Each post would send on its own; the tree goes in one call below.
        Diferido unaVez(*this);
        for (ds::Dataset* s : ediciones_) s->checkBrowseMode();
    }
    if (raiz_.sendableCount() == 0) return true;  // nothing, or only what waits
    if (!conexion_.isOpen()) conexion_.open();
    EnviarArbol(raiz_);
    return raiz_.sendableCount() == 0;
}

int Envios::CambiosEnEspera() const {
    return raiz_.isActive() ? raiz_.waitingCount() : 0;
}

bool Envios::SoloEnEspera() const {
    return CambiosEnEspera() > 0 && !raiz_.editModified() && raiz_.sendableCount() == 0;
}

void Envios::DescartarSesion() {
    if (!raiz_.isActive()) return;
    for (ds::Dataset* s : ediciones_) s->cancel();
    raiz_.cancelUpdates();
    // A send in doubt is dropped with the rest: the person chose to lose it.
    if (auto* p = dynamic_cast<remote::RemoteProvider*>(raiz_.provider())) p->setDuda(std::nullopt);
    GuardarPendientes();
}

void Envios::EnviarArbol(ds::Dataset& root) {
    // Whatever happens, the copy on disk says what is still unsent.
    struct AlTerminar {
        Envios& e;
        ds::Dataset& root;
        ~AlTerminar() {
            if (&root == &e.raiz_) e.GuardarPendientes();
        }
    } alTerminar{*this, root};
    ResolverEnvioDudoso(root);
    // A refused record would hold every other change back at the next send
    // too (one call carries the whole tree): settle it now, then send again.
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        rechazos_.clear();
        if (root.applyUpdates(0) == 0) return;
        if (!ResolverRechazos(root)) return;
    }
}

void Envios::ResolverEnvioDudoso(ds::Dataset& root) {
    auto* p = dynamic_cast<remote::RemoteProvider*>(root.provider());
    if (!p || !p->duda()) return;
    const remote::RemoteProvider::Duda duda = *p->duda();
    // The same changes still: the send below repeats it, with its key.
    if (root.delta() == duda.delta) return;
    const QByteArray respuesta = p->apply(duda.delta, duda.maxErrors);
    const QJsonObject o = QJsonDocument::fromJson(respuesta).object();
    // Not carried out: its changes are still in the log, and go with the rest.
    if (!o.value(QStringLiteral("committed")).toBool()) return;
    // Carried out, perhaps with refused records: those go again with the rest,
    // and the server will say again why it refuses them.
    const QJsonArray errores = o.value(QStringLiteral("errors")).toArray();
    root.acceptDelta(errores.isEmpty() ? duda.delta : sinRechazados(duda.delta, errores));
}

bool Envios::ResolverRechazos(ds::Dataset& root) {
    const std::vector<Rechazo> rechazos = std::move(rechazos_);
    rechazos_.clear();
    if (root.provider() == nullptr || &root != &raiz_) return false;  // catalogues: as refused
    const QStringList opciones = {QStringLiteral("Tomar la del servidor"),
                                  QStringLiteral("Conservar la mía"),
                                  QStringLiteral("Decidir después")};
    std::vector<std::pair<const Rechazo*, ds::Resolution>> decisiones;
    bool enEspera = false;
    // The server's copy, once: the boxes show its values beside the person's.
    QByteArray servidor;
    for (const Rechazo& r : rechazos) {
        if (r.campoClave.isEmpty() || !r.clave.isValid()) continue;
        if (servidor.isEmpty()) servidor = root.provider()->fetch(root.params());
        bool existe = false;
        QString comparacion;
        for (const ds::Dataset::Difference& d :
             root.differences(servidor, r.campoClave, r.clave, &existe))
            comparacion += QStringLiteral("\n• %1: el suyo «%2», el del servidor «%3»")
                               .arg(d.label, d.mine, d.theirs);
        if (!comparacion.isEmpty()) comparacion.prepend(QStringLiteral("\n"));
        // "el riego del 01/03/2020" is named "del riego del 01/03/2020".
        const QString de = r.descripcion.startsWith(QStringLiteral("el "))
                               ? QStringLiteral("del ") + r.descripcion.mid(3)
                               : QStringLiteral("de ") + r.descripcion;
        const QString texto =
            QStringLiteral(
                "El servidor no aceptó el cambio %1:\n%2%3\n\n"
                "«Tomar la del servidor» deshace su cambio y muestra el registro como está "
                "en el servidor.\n«Conservar la mía» lo envía de nuevo sobre la versión del "
                "servidor.\n«Decidir después» lo deja pendiente en este equipo, sin detener "
                "los demás cambios; se le preguntará de nuevo al iniciar la siguiente sesión.")
                .arg(de, r.mensaje, comparacion);
        const int e = ui_.elegir(texto, opciones);
        if (e == 0) decisiones.emplace_back(&r, ds::Resolution::TakeServer);
        if (e == 1) decisiones.emplace_back(&r, ds::Resolution::KeepMine);
        if (e == 2) {
            // Only this record waits: the next send carries the others.
            root.setWaiting(r.campoClave, r.clave);
            enEspera = true;
        }
    }
    if (decisiones.empty()) return enEspera;
    bool alguno = enEspera;
    for (const auto& [r, como] : decisiones)
        alguno = root.resolve(servidor, r->campoClave, r->clave, como) || alguno;
    return alguno;
}

// ---------------------------------------------------------------- the copy on disk

QString Envios::RutaPendientes(int ranura) const {
    // Hashed: the server's address and the database's name are the person's
    // own text, and must not pick a path.
    const QString quien = conexion_.param(QStringLiteral("HostName")) + QLatin1Char(':') +
                          conexion_.param(QStringLiteral("Port")) + QLatin1Char('/') +
                          conexion_.databaseName() + QLatin1Char('/') +
                          raiz_.value(campos::usuario::ID_USUARIO).toString();
    const QByteArray h =
        QCryptographicHash::hash(quien.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/pendientes/") + QString::fromLatin1(h.left(32)) +
           (ranura > 0 ? QStringLiteral("-%1").arg(ranura + 1) : QString()) +
           QStringLiteral(".json");
}

QString Envios::ArchivoPendientes() const {
    return archivo_.isEmpty() ? RutaPendientes(0) : archivo_;
}

void Envios::GuardarPendientes() {
    if (!raiz_.isActive()) return;
    if (copiaDiferida_) {
        copiaDebida_ = true;
        return;
    }
    const QString ruta = ArchivoPendientes();
    remote::RemoteProvider* p = remoto(raiz_);
    const bool duda = p && p->duda();
    try {
        if (!raiz_.hasChanges() && !duda) {
            if (QFile::exists(ruta) && !QFile::remove(ruta))
                throw ds::DataError(QStringLiteral("No se puede borrar %1").arg(ruta));
            return;
        }
        QJsonObject o{
            {QStringLiteral("formato"), kFormato},
            {QStringLiteral("usuario"), raiz_.value(campos::usuario::ID_USUARIO).toString()},
            {QStringLiteral("login"), raiz_.value(campos::usuario::LOGIN).toString()},
            {QStringLiteral("base"), conexion_.databaseName()},
            {QStringLiteral("cambios"), raiz_.changeCount()},
            {QStringLiteral("delta"), QString::fromUtf8(raiz_.delta())}};
        if (duda)
            o.insert(QStringLiteral("duda"),
                     QJsonObject{{QStringLiteral("clave"), p->duda()->clave},
                                 {QStringLiteral("delta"), QString::fromUtf8(p->duda()->delta)},
                                 {QStringLiteral("maxErrors"), p->duda()->maxErrors}});
        QDir().mkpath(QFileInfo(ruta).absolutePath());
        ds::saveWholeFile(ruta, QJsonDocument(o).toJson(QJsonDocument::Compact));
    } catch (const ds::DataError& e) {
        // The changes are still in memory; say it once, not at every post.
        if (avisoDeCopia_) return;
        avisoDeCopia_ = true;
        ui_.error(QStringLiteral("Error"),
                  QStringLiteral("No se pudo guardar la copia local de los cambios sin enviar "
                                 "(%1). Los cambios siguen en la sesión; «Guardar» los envía.")
                      .arg(e.message()));
    }
}

void Envios::RecuperarPendientes() {
    // Each live session of this user keeps its own copy, under a lock: a
    // second copy of the program takes the next free one and never offers,
    // nor removes, a copy whose session is still running. A copy whose lock
    // is free (its program ended or died) is offered.
    cerrojo_.reset();
    archivo_.clear();
    QDir().mkpath(QFileInfo(RutaPendientes(0)).absolutePath());
    std::vector<std::unique_ptr<QLockFile>> ajenos;  // held while their copies are offered
    std::vector<QString> sobrantes;
    for (int ranura = 0; ranura < 100; ++ranura) {
        const QString ruta = RutaPendientes(ranura);
        // Taking a lock writes its file through to the disk, which on a busy
        // disk costs tens of milliseconds each: once ours is taken, only the
        // slots that hold a copy, or a lock of one, are worth a look.
        if (!archivo_.isEmpty() && !QFile::exists(ruta) &&
            !QFile::exists(ruta + QStringLiteral(".lock")))
            continue;
        auto cerrojo = std::make_unique<QLockFile>(ruta + QStringLiteral(".lock"));
        cerrojo->setStaleLockTime(0);  // only a dead owner frees it, never age
        if (!cerrojo->tryLock(0)) continue;
        const bool hayCopia = QFile::exists(ruta);
        if (hayCopia) sobrantes.push_back(ruta);
        if (archivo_.isEmpty()) {
            archivo_ = ruta;
            cerrojo_ = std::move(cerrojo);
        } else if (hayCopia) {
            ajenos.push_back(std::move(cerrojo));
        }
    }
    for (const QString& ruta : sobrantes) {
        // One copy at a time goes back into the tree; another waits for the next login.
        if (raiz_.hasChanges()) break;
        RecuperarCopia(ruta);
    }
}

void Envios::RecuperarCopia(const QString& ruta) {
    std::optional<Copia> copia;
    try {
        copia = leer(ruta);
    } catch (const ds::DataError& e) {
        // Kept aside, not lost: someone may still read it.
        QFile::remove(ruta + QStringLiteral(".danado"));
        QFile::rename(ruta, ruta + QStringLiteral(".danado"));
        ui_.error(QStringLiteral("Error"),
                  e.message() + QStringLiteral("; se guardó aparte como %1.danado").arg(ruta));
        return;
    }
    if (!copia) return;
    if (copia->usuario != raiz_.value(campos::usuario::ID_USUARIO).toString()) return;
    const int n = std::max(copia->cambios, 1);
    if (!ui_.pregunta(n == 1 ? QStringLiteral("Hay 1 cambio sin enviar de la sesión anterior. "
                                              "¿Desea enviarlo?")
                             : QStringLiteral("Hay %1 cambios sin enviar de la sesión anterior. "
                                              "¿Desea enviarlos?")
                                   .arg(n))) {
        QFile::remove(ruta);
        return;
    }
    try {
        if (remote::RemoteProvider* p = remoto(raiz_)) p->setDuda(copia->duda);
        if (!copia->delta.isEmpty()) raiz_.restoreChanges(copia->delta);
    } catch (const ds::DataError& e) {
        // What the server holds, untouched; the copy stays for another try.
        raiz_.close();
        raiz_.open();
        ui_.error(QStringLiteral("Error"),
                  QStringLiteral("No se pudieron recuperar los cambios de la sesión anterior: %1")
                      .arg(e.message()));
        return;
    }
    try {
        CursorEspera espera(ui_);
        EnviarArbol(raiz_);
    } catch (const ds::DataError& e) {
        ui_.error(QStringLiteral("Error"),
                  e.message() +
                      QStringLiteral("\n\nLos cambios quedan pendientes; «Guardar» los envía."));
    }
    GuardarPendientes();
    // What it held is delivered, or pending in this session and in its own copy.
    if (ruta != archivo_) QFile::remove(ruta);
}
