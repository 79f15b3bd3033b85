#include "ufrmRiegos.h"

#include <QChart>
#include <QChartView>
#include <QScrollArea>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "interaccionqt.h"
#include "platform/pivot/pivotexport.h"
#include "platform/widgets/pivotchart.h"
#include "platform/widgets/pivotgrid.h"
#include "platform/widgets/ribbon.h"

using pv::Area;

TfrmRiegos::TfrmRiegos(TdmData& dm, QWidget* parent)
    : TfrmBase(parent),
      dm_(dm),
      handlers_([&ui = dm.ui()](const std::function<void()>& fn) { ejecutar(ui, fn); },
                [&ui = dm.ui()](const QString& texto) { return ui.pregunta(texto); }) {
    setObjectName(QStringLiteral("frmRiegos"));
    setWindowTitle(QStringLiteral("Riegos"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(680, 447);
    centrarEnPantalla();

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // ---- the ribbon: one tab, one group, two commands
    acciones = new wg::CommandList(this);
    dxBarLargeButton1 =
        acciones->add("dxBarLargeButton1", "Consultar", {"view-refresh", "edit-find"});
    dxBarLargeButton2 =
        acciones->add("dxBarLargeButton2", "Exportar a excel",
                      {"x-office-spreadsheet", "document-export", "document-save-as"});
    dxBarLargeButton1->onExecute([this] { dxBarLargeButton1Click(); });
    dxBarLargeButton2->onExecute([this] { dxBarLargeButton2Click(); });
    dxRibbon1 = new wg::Ribbon(this);
    dxRibbon1->setObjectName(QStringLiteral("dxRibbon1"));
    dxRibbon1->setFixedHeight(122);
    tabConsulta = dxRibbon1->addPage(QStringLiteral("Consulta"));
    barRiegos = tabConsulta->addGroup(QStringLiteral("Riegos"));
    barRiegos->addLargeButton(dxBarLargeButton1);
    barRiegos->addLargeButton(dxBarLargeButton2);
    v->addWidget(dxRibbon1);

    // ---- the scrolling panel: the pivot above, the chart strip at the bottom
    pnlConsulta = new QScrollArea(this);
    pnlConsulta->setObjectName(QStringLiteral("pnlConsulta"));
    pnlConsulta->setWidgetResizable(true);
    pnlConsulta->setFrameShape(QFrame::NoFrame);
    auto* contenido = new QWidget;
    auto* c = new QVBoxLayout(contenido);
    c->setContentsMargins(4, 4, 4, 0);
    c->setSpacing(4);
    cxDBPivotGrid1 = new wg::PivotGrid(contenido);
    cxDBPivotGrid1->setObjectName(QStringLiteral("cxDBPivotGrid1"));
    // Below this the table would be a sliver under the headers: the panel scrolls instead.
    cxDBPivotGrid1->setMinimumHeight(300);
    c->addWidget(cxDBPivotGrid1, 1);
    cxGrid1ChartView1 = new QChart;
    cxGrid1ChartView1->setObjectName(QStringLiteral("cxGrid1ChartView1"));
    cxGrid1ChartView1->legend()->setAlignment(Qt::AlignRight);
    cxGrid1ChartView1->setMargins(QMargins(2, 2, 2, 2));
    cxGrid1 = new QChartView(cxGrid1ChartView1, contenido);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setRenderHint(QPainter::Antialiasing);
    cxGrid1->setFixedHeight(200);
    c->addWidget(cxGrid1);
    pnlConsulta->setWidget(contenido);
    v->addWidget(pnlConsulta, 1);

    pv::Pivot& pivot = *cxDBPivotGrid1->pivot();
    cxDBPivotGrid1->setDataset(dm_.dataSource(fuentes::dsConsultaUsuario));
    disponer(pivot);
    cxPivotGridChartConnection1 = new wg::PivotChartLink(&pivot, cxGrid1ChartView1, cxDBPivotGrid1);
}

void TfrmRiegos::disponer(pv::Pivot& pivot) {
    namespace c = campos::consultaUsuario;
    pivot.beginUpdate();
    pivot.addField({.name = QStringLiteral("ANIO"),
                    .source = c::FECHA,
                    .area = Area::Row,
                    .index = 0,
                    .grouping = pv::Grouping::Year,
                    .caption = QStringLiteral("Año")});
    pivot.addField({.name = QStringLiteral("NO_FECHA"),
                    .source = c::FECHA,
                    .area = Area::Row,
                    .index = 1,
                    .grouping = pv::Grouping::WeekOfYear,
                    .caption = QStringLiteral("Semana")});
    pivot.addField({.name = c::CULTIVO, .source = c::CULTIVO, .area = Area::Column, .index = 0});
    pivot.addField({.name = c::VOLUMEN, .source = c::VOLUMEN, .area = Area::Data, .index = 0});
    // The rest stand in the filter area, in this order, under their labels.
    int i = 0;
    for (const QString& f : {c::CICLO, c::EA, c::FECHA, c::GASTO, c::HORAS, c::INI, c::LAMINA,
                             c::LAMINA_BRUTA, c::PARCELA, c::ProdAgua, c::RENDIMIENTO, c::SIEMBRA,
                             c::TIPO, c::UBICACION, c::USUARIO, c::VARIEDAD, c::AVANCE})
        pivot.addField({.name = f, .source = f, .area = Area::Filter, .index = i++});
    pivot.endUpdate();
}

void TfrmRiegos::dxBarLargeButton1Click() {
    ejecutar(dm_.ui(), [this] {
        CursorEspera espera(dm_.ui());
        dm_.ConsultarRiegos();
    });
}

void TfrmRiegos::dxBarLargeButton2Click() {
    ejecutar(dm_.ui(), [this] { dm_.Exportar(pv::exportTable(*cxDBPivotGrid1->pivot())); });
}
