// The irrigation consultation: every irrigation of the logged-in user, across
// plots and sowings, in a pivot table by the sowing's year and week and crop,
// summing the volume, with a chart of the same beneath it (columns for a
// period axis, lines for many points, or as chosen), and the
// pivot's export to a spreadsheet. The rows belong to the data module
// (cdsConsultaUsuario): they outlive the window and end with the session. The
// layout a user leaves (areas, order, groupings, summaries, filters) is kept
// for that user in the client's settings (zanjeta.ini in the user's
// application-data folder) and laid out again at the next opening, in this or
// a later session; "Restablecer" puts the first layout back. A double
// click on a cell lists the irrigations behind it ("Registros"), read-only,
// with an export of its own.
#pragma once

#include "platform/widgets/command.h"
#include "platform/widgets/guard.h"
#include "ufrmConsulta.h"

class QChart;
class QComboBox;
class QDialog;
class QChartView;
class QScrollArea;
class TdmData;

namespace pv {
class Pivot;
}
namespace wg {
class PivotChartLink;
class PivotGrid;
class Ribbon;
class RibbonGroup;
class RibbonPage;
}  // namespace wg

class TfrmRiegos : public TfrmConsulta {
    Q_OBJECT
  public:
    explicit TfrmRiegos(TdmData& dm, QWidget* parent = nullptr);

    // The pivot's fields as the window lays them out when it opens. Both row
    // fields group the sowing's date, not the irrigation's start: a sowing's
    // irrigations count under the year and week it was sown.
    static void disponer(pv::Pivot& pivot);

    void Consultar() override;  // the user's irrigations, again from the server
    void Restablecer();
    void GuardarGrafica();  // asks for a file name; the name's extension becomes .png

    // Where the layouts are kept, and this user's key in it.
    static QString ArchivoAjustes();
    QString ClaveDisposicion() const;
    // The records behind a cell, in a window of their own; returns it shown (it
    // deletes itself when closed).
    QDialog* Detalle(int filaNodo, int columnaNodo);

  protected:
    xls::Table TablaExportada() const override;  // the pivot as laid out, all expanded

  private:
    wg::Command* actRestablecer = nullptr;     // "Restablecer": the first layout again
    wg::Command* actGuardarGrafica = nullptr;  // "Guardar gráfica": the chart as a PNG
    wg::PivotGrid* grdRiegos = nullptr;
    QChartView* vistaRiegos = nullptr;    // the chart strip
    QChart* chtRiegos = nullptr;          // its diagram: columns or lines
    QComboBox* cmbTipoGrafica = nullptr;  // the chart's type: automatic, columns, lines
    wg::PivotChartLink* enlaceGrafica = nullptr;
    wg::Handlers handlers_;  // the pivot's errors and questions
    bool restableciendo_ = false;
};
