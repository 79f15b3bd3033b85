#include "arranque.h"

#include <QApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "mail/ajustes.h"
#include "protocol/contract.h"
#include "ufrmSplash.h"

namespace {

// Qt's own texts (dialog buttons, context menus, date pickers) in Spanish,
// whatever the locale of numbers and dates.
void cargarIdiomaEspanol(QApplication& app, const QLocale& sistema) {
    auto* qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt);
    QLocale::setDefault(localeDeTrabajo(sistema));
}

// The chooser as the start-up status window: on screen, its controls of no
// further use.
void comoVentanaDeEstado(TfrmSplash& splash) {
    splash.cerrarEleccion();
    splash.show();
}

}  // namespace

QLocale localeDeTrabajo(const QLocale& sistema) {
    if (sistema.language() == QLocale::C) return QLocale(QLocale::Spanish, QLocale::Mexico);
    return sistema;
}

QString textoDeFallo(const QString& motivo) {
    const QString prefijo = QStringLiteral("Imposible conectar con el servidor ");
    return motivo.startsWith(prefijo) ? motivo : prefijo + motivo;
}

bool Arranque::ejecutar(TdmData& dm, QApplication& app) {
    std::unique_ptr<TfrmSplash> splash;
    bool cursor = false;
    auto estado = [&](const QString& texto) {
        estados.append(texto);
        splash->setLoad(texto);
    };
    try {
        splash = std::make_unique<TfrmSplash>();                        // A1
        const QStringList bases = dm.LeerConfiguracion(configuracion);  // A2
        InstalarAjustesCorreo(LeerAjustesCorreo(configuracion));
        splash->setItems(bases);
        if (alMostrarSelector)
            QTimer::singleShot(0, splash.get(),
                               [this, s = splash.get()] { alMostrarSelector(*s); });
        splash->exec();  // A3: however it closes, the selected entry counts
        comoVentanaDeEstado(*splash);
        estado(QStringLiteral("Cargando idioma español"));  // A4
        cargarIdiomaEspanol(app, sistema);                  // A5
        dm.AsignarEventos();                                // A6
        dm.cntConexion.setParam(QStringLiteral("ServerConnection"),
                                protocol::qname(protocol::name::GetConnectionData) +
                                    QString::number(splash->elegida()));  // A7
        estado(QStringLiteral("Conectando al servidor ") +
               dm.cntConexion.param(QStringLiteral("HostName")));  // A8
        {
            Tarea tarea(dm.ui(), QStringLiteral("Conectando al servidor %1…")
                                     .arg(dm.cntConexion.param(QStringLiteral("HostName"))));
            dm.cntConexion.open();  // A9
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);  // A10
        cursor = true;
        dm.CargarCatalogos(estado);             // A11
        splash.reset();                         // A12
        QApplication::restoreOverrideCursor();  // A13
        return true;
    } catch (const std::exception& e) {
        if (cursor) QApplication::restoreOverrideCursor();
        const auto* de = dynamic_cast<const ds::DataError*>(&e);
        const QString texto = textoDeFallo(de ? de->message() : QString::fromUtf8(e.what()));
        estados.append(texto);
        // A failure before the chooser ran (no config.ini, no databases)
        // still shows why for the whole pause.
        if (splash) {
            if (!splash->isVisible()) comoVentanaDeEstado(*splash);
            splash->setLoad(texto);
            if (alMostrarFallo) alMostrarFallo(*splash);
        }
        QEventLoop pausa;
        QTimer::singleShot(pausaErrorMs, Qt::PreciseTimer, &pausa, &QEventLoop::quit);
        pausa.exec(QEventLoop::ExcludeUserInputEvents);
        return false;
    }
}
