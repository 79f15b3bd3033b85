// The user's workspace for one session: the plots of the logged-in user, the
// editor of the current plot, its sowings with the irrigations of each sowing
// nested under it, and the ribbon of the session's commands. Closing it ends
// the session.
#pragma once

#include <QColor>
#include <QPointer>

#include "data/programacion.h"
#include "ufrmCatalogo.h"

class QToolButton;
class TfrmGuia;
namespace wg {
class DBButtonEdit;
class DBLookupCombo;
class DBTextEdit;
class RibbonGroup;
}  // namespace wg

class TfrmMain : public TfrmCatalogo {
    Q_OBJECT
  public:
    TfrmMain(TdmData& dm, QWidget* parent = nullptr);

    // The irrigation alert: a net depth over the gross depth. A missing gross
    // depth counts as smaller than any net depth; a missing net depth never alerts.
    static bool esAlerta(const QVariant& lamina, const QVariant& laminaBruta);
    static QColor cxsAlerta() { return QColor(Qt::red); }

  signals:
    void sesionTerminada();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    // Plot editor
    wg::DBTextEdit* txtNombre = nullptr;
    wg::DBTextEdit* txtSuperficie = nullptr;
    wg::DBTextEdit* txtUbicacion = nullptr;
    wg::DBLookupCombo* cmbEstados = nullptr;
    wg::DBLookupCombo* cmbEstaciones = nullptr;
    wg::DBLookupCombo* cmbPluviometros = nullptr;
    QToolButton* btnPluviometros = nullptr;
    wg::DBTextEdit* txtHA = nullptr;
    QToolButton* btnHA = nullptr;
    // Sowings and their irrigations
    wg::DBGrid* grdSiembras = nullptr;  // sowings
    wg::DBGrid* grdRiegos = nullptr;    // irrigations, the detail level
    wg::DBLookupCombo* cmbCultivo = nullptr;
    wg::DBLookupCombo* cmbTipo = nullptr;
    wg::DBButtonEdit* txtEficiencia = nullptr;
    wg::DBLookupCombo* cmbVariedad = nullptr;
    // Ribbon groups
    wg::RibbonGroup* barRiegos = nullptr;
    wg::RibbonGroup* barAyuda = nullptr;

    wg::Command* actConsultar = nullptr;
    wg::Command* actCosecha = nullptr;
    wg::Command* actAgregar = nullptr;
    wg::Command* actRecalcular = nullptr;
    wg::Command* actPronosticar = nullptr;
    wg::Command* actEnviar = nullptr;
    wg::Command* actPlan = nullptr;
    wg::Command* actRiegos = nullptr;
    wg::Command* actBalance = nullptr;
    wg::Command* actGuia = nullptr;
    wg::Command* actSalir = nullptr;
    wg::Command* actPluviometros = nullptr;
    wg::Command* actHA = nullptr;
    wg::Command* actSubsistema = nullptr;

    Programacion programacion_;
    QPointer<TfrmGuia> guia_;  // one guide beside the session, ended with it
    void FormCreate();
    bool FormCloseQuery();
    bool conservarParaLaSiguienteSesion(const QString& motivo);
    void avisarEnEspera();
    void actPluviometrosExecute();
    std::optional<QColor> grdRiegosStylesGetContentStyle(int row, int column) const;
    void construirEditorParcela(QWidget* panel);
    void construirSiembras(QWidget* panel);
};
