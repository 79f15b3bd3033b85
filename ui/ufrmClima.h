// The climate consultation: the daily series the model server computes for
// the current sowing's crop type at the current plot's station between two
// dates (the days the station did not observe marked and shaded as the
// climatology's), with columns to hide or show, the table's export to a spreadsheet
// and the focused day's values e-mailed as the climate report. The rows
// belong to the data module (cdsClima): they outlive the window and end
// with the session; the window keeps only its two dates. The final date is
// the server's today, asked once the window is on screen.
#pragma once

#include "platform/widgets/command.h"
#include "ufrmConsulta.h"

class QCheckBox;
class QScrollArea;
class TdmData;

namespace wg {
class DateEdit;
class DBGrid;
class DBTextEdit;
class Ribbon;
class RibbonGroup;
class RibbonPage;
}  // namespace wg

class TfrmClima : public TfrmConsulta {
    Q_OBJECT
  public:
    explicit TfrmClima(TdmData& dm, QWidget* parent = nullptr);

    void FormCreate();
    // The final date from the server's today; a server that cannot say, or a
    // wait cancelled, leaves this computer's date, which the person can change.
    void FechaDelServidor();
    // Shown, and the server's today not yet asked for and answered (or abandoned).
    bool abriendo() const { return abriendo_; }
    void Consultar() override;  // the series between the two dates
    void EnviarCorreo();        // "Enviar por correo": the focused day as the climate report

  protected:
    void showEvent(QShowEvent* e) override;
    xls::Table TablaExportada() const override;  // the visible columns, every row

  private:
    wg::RibbonGroup* barColumnas = nullptr;
    wg::Command* actEnviarCorreo = nullptr;  // "Enviar por correo"
    // The column items, in the ribbon's order; each shows or hides one column.
    QCheckBox* chkFecha = nullptr;
    QCheckBox* chkEto = nullptr;
    QCheckBox* chkTemp = nullptr;
    QCheckBox* chkDGC = nullptr;
    QCheckBox* chkAcumulado = nullptr;
    QCheckBox* chkEtapa = nullptr;
    QCheckBox* chkEstimado = nullptr;  // the days filled from the climatology
    wg::DateEdit* dtpInicial = nullptr;
    wg::DateEdit* dtpFinal = nullptr;
    wg::DBTextEdit* txtTumin = nullptr;
    wg::DBTextEdit* txtTumax = nullptr;
    wg::DBGrid* grdClima = nullptr;
    bool fechaPedida_ = false;
    bool abriendo_ = false;
};
