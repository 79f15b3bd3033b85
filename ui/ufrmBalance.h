// The water balance behind the current sowing's forecast: a chart of the root zone's
// depletion against its readily (AFA) and total (ADT) available water, drawn downward from
// field capacity as FAO-56 draws it, with rain and irrigations as bars, today marked and the
// forecast shaded; under it the events that moved the forecast date, and the table of days
// with its export. Everything shown comes from the data module (cdsBalance,
// cdsBalanceEventos); the window only draws it.
#pragma once

#include "platform/dataset/dataset.h"
#include "platform/widgets/command.h"
#include "ufrmBase.h"

#include <QDate>

class QChart;
class QChartView;
class QLabel;
class QListWidget;
class QScrollArea;
class TdmData;

namespace wg {
class DBGrid;
class Ribbon;
class RibbonGroup;
class RibbonPage;
}  // namespace wg

class TfrmBalance : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmBalance(TdmData& dm, QWidget* parent = nullptr);

    wg::Ribbon* dxRibbon1 = nullptr;
    wg::RibbonPage* tabBalance = nullptr;
    wg::RibbonGroup* barBalance = nullptr;
    wg::CommandList* acciones = nullptr;
    wg::Command* actConsultar = nullptr;  // "Consultar"
    wg::Command* actExportar = nullptr;   // "Exportar a excel"
    QScrollArea* pnlBalance = nullptr;
    QLabel* lblSiembra = nullptr;  // the sowing and its plot
    QLabel* lblProximo = nullptr;  // the forecast, in one sentence
    QChartView* cxChart = nullptr;
    QChart* chtBalance = nullptr;
    QLabel* lblEventos = nullptr;  // "Qué movió la fecha"
    QListWidget* lstEventos = nullptr;
    wg::DBGrid* cxGrid1 = nullptr;  // the days

    // The horizon asked for, in days from today, as the forecast command asks.
    static constexpr int kDias = 365;

    void Consultar();  // the balance of the current sowing, again from the server
    void Exportar();   // the table of days, through the data module

    // What the tooltip says of a row of the days: its date and every number of the day.
    QString resumenDelDia(int fila) const;
    // The row of the day under a point of the chart view's viewport; -1 off the days.
    int filaEn(const QPoint& punto) const;

  protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void dibujar();  // the chart and the events from the record sets as they stand
    void dibujarEventos();

    TdmData& dm_;
    // The rain's source as the grower reads it, for the table and its export.
    ds::Dataset fuentes_{QStringLiteral("cdsFuentesLluvia")};
    bool consultada_ = false;
    std::vector<QDate> fechas_;  // the chart's days, in the table's order
};
