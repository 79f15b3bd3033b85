// The data module: the one object that owns the connection to the model
// server, every shared record set of the program with its layout, and the
// operations on them (keys, sending changes, login, consultations). Created
// before any window and alive until the program ends; windows bind to its
// record sets through dataSource().
//
// Calls to the server. The verbs stay synchronous: each returns once its
// answer is in the record sets, so tests and scripts read them in order. Under
// them every HTTP exchange runs on a worker thread of its own (cntConexion's
// waiter), and this thread waits through Interaccion::esperar: the
// application's waits in a local event loop, so the windows repaint, follow
// their size and answer Esc and "Cancelar", while no click or key can start a
// second call; a headless Interaccion simply blocks. A record set's packet is
// decoded into rows on the worker as it arrives (a user's tree of thousands of
// irrigations would otherwise hold the windows still); the record sets take
// those rows, and are read and changed, only here, after the answer came. A
// verb names what it waits for with a Tarea ("Consultando el balance
// hídrico…"), which the status line shows after 300 ms and a timeout's message
// repeats. A cancelled call raises remote::CancelledError, a TransportError:
// a send cancelled is in doubt as a lost answer is, and the request key makes
// the next Guardar apply it once. Consultations swap their rows in only when
// every answer arrived, so a failed or cancelled one leaves them as they were.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

#include "calculos.h"
#include "campos.h"
#include "dataset/dataset.h"
#include "envios.h"
#include "interaccion.h"
#include "protocol/contract.h"
#include "server/connection.h"
#include "server/remoteprovider.h"
#include "server/servermethod.h"

namespace xls {
struct Table;
}

class TdmData : public QObject {
    Q_OBJECT
  public:
    explicit TdmData(Interaccion& ui, QObject* parent = nullptr);
    ~TdmData() override;

    Interaccion& ui() { return ui_; }

    remote::Connection cntConexion;

    // User tree
    ds::Dataset cdsUsuario{conjuntos::cdsUsuario};
    ds::Dataset cdsParcela{conjuntos::cdsParcela};
    ds::Dataset cdsSiembra{conjuntos::cdsSiembra};
    ds::Dataset cdsRiego{conjuntos::cdsRiego};
    ds::Dataset cdsPluviometro{conjuntos::cdsPluviometro};
    ds::Dataset cdsLluvia{conjuntos::cdsLluvia};
    // Catalogues
    ds::Dataset cdsEstado{conjuntos::cdsEstado};
    ds::Dataset cdsEstacion{conjuntos::cdsEstacion};
    ds::Dataset cdsCiclo{conjuntos::cdsCiclo};
    ds::Dataset cdsSuelo{conjuntos::cdsSuelo};
    ds::Dataset cdsSistema{conjuntos::cdsSistema};
    ds::Dataset cdsSubsistema{conjuntos::cdsSubsistema};
    ds::Dataset cdsCultivo{conjuntos::cdsCultivo};
    ds::Dataset cdsTipo{conjuntos::cdsTipo};
    ds::Dataset cdsVariedad{conjuntos::cdsVariedad};
    // Login check, consultations, forecasts, strata
    ds::Dataset cdsUser{conjuntos::cdsUser};
    ds::Dataset cdsConsultaUsuario{conjuntos::cdsConsultaUsuario};
    ds::Dataset cdsClima{conjuntos::cdsClima};
    ds::Dataset cdsLamina{conjuntos::cdsLamina};
    ds::Dataset cdsEstratos{conjuntos::cdsEstratos};
    // The balance behind the current sowing's forecast, and what moved its date
    ds::Dataset cdsBalance{conjuntos::cdsBalance};
    ds::Dataset cdsBalanceEventos{conjuntos::cdsBalanceEventos};

    remote::ServerMethod ssmFechaCosecha{cntConexion,
                                         protocol::qname(protocol::name::GetFechaCosecha)};

    // Every record set, in the order the module owns them.
    const std::vector<ds::Dataset*>& recordSets() const { return sets_; }
    // The record set behind a data source name (fuentes::dsParcela); null when unknown.
    ds::Dataset* dataSource(const QString& name) const;

    // ---- start-up
    // Reads [connection] into cntConexion (host; protocolo, puerto and ca when
    // present, ca taken from the file's folder) and returns the values of
    // [databases] in file order. Raises ds::DataError.
    QStringList LeerConfiguracion(const QString& path = QStringLiteral("./config.ini"));
    void AsignarEventos();
    // Opens the five catalogues in order, reporting each status text once its
    // catalogue has arrived, then creates the empty strata table.
    void CargarCatalogos(const std::function<void(const QString&)>& status);

    // ---- keys and sending
    static QString GenerarClave();
    void cdsNewRecord(ds::Dataset& set);
    // The send hook of the sets that send after a post or a delete.
    void cdsAfterPost(ds::Dataset& set);
    void cdsReconcileError(ds::Dataset& set, const ds::ReconcileError& e, ds::UpdateStatus kind,
                           ds::ReconcileAction& action);
    // "Guardar" with nothing in editing: sends what the user's tree already
    // posted, so a failed send can be tried again.
    void EnviarPendientes() { envios_->EnviarPendientes(); }

    // ---- the session's changes (data/envios.h says what each one does)
    bool HayCambios() const { return envios_->HayCambios(); }
    int CambiosSinEnviar() const { return envios_->CambiosSinEnviar(); }
    bool GuardarSesion() { return envios_->GuardarSesion(); }
    void DescartarSesion() { envios_->DescartarSesion(); }
    int CambiosEnEspera() const { return envios_->CambiosEnEspera(); }
    bool SoloEnEspera() const { return envios_->SoloEnEspera(); }
    // While one lives, posts and deletes of this module send nothing, and the
    // disk copy is written once, when the outermost one ends.
    class EnvioDiferido : public Envios::Diferido {
      public:
        explicit EnvioDiferido(TdmData& dm) : Envios::Diferido(*dm.envios_) {}
    };

    // ---- the unsent changes kept on disk
    QString ArchivoPendientes() const { return envios_->ArchivoPendientes(); }
    // Writes the copy now: the changes that could not go wait there for the next login.
    void GuardarPendientes() { envios_->GuardarPendientes(); }

    // ---- login and session
    int VerificaLogin(const QString& TempUser, const QString& TempPassword);
    // Opens the user's tree, offers the unsent changes of a previous session,
    // and from then on asks for the password again when the server's session ends.
    void Login();
    void TerminarSesion();  // drops the consultation results of the session that ends

    // ---- consultations
    void ConsultarRiegos();
    void ConsultarClima(const QDateTime& ini, const QDateTime& fin);
    // The day the server's forecasts take as today (a demo server's is fixed), so
    // a consultation ends there and not on this computer's clock. Raises ds::DataError.
    QDate HoyDelServidor();
    // The current sowing's daily balance over the forecast's `dias` days, and the
    // forecast with the events that moved its date. Raises ds::DataError.
    void ConsultarBalance(int dias = 365);

    // ---- spreadsheet export (data/exportar.cpp)
    static const QString kFiltroExcel;  // the save dialog's filter, its only setting
    // Asks for a file name and writes the table there as an .xls workbook,
    // the name's extension made ".xls" (informe.csv writes informe.xls).
    // Cancelling does nothing and success says nothing; a failed write raises
    // ds::DataError. Windows hand over their grid's table (wg::exportTable) or
    // their pivot's (pv::exportTable): the data module knows no widgets.
    void Exportar(const xls::Table& Grid);

  private:
    // The login again, in place, when the server's session has ended.
    bool RenovarSesion();
    void declareLayouts();
    ds::Dataset* own(ds::Dataset& set, const QString& dataSource = {});

    Interaccion& ui_;
    std::unique_ptr<Envios> envios_;  // sending, refusals and the copy on disk
    std::vector<ds::Dataset*> sets_;
    std::vector<std::pair<QString, ds::Dataset*>> sources_;
    std::vector<std::unique_ptr<ds::Provider>> providers_;
};
