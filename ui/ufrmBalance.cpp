/*
 * Shows a sowing's water balance as a chart with totals, a list of what moved the irrigation date
 * and a grid of days. Consultar asks the data module for it, and the reset signals of the shared
 * record sets trigger dibujar and dibujarEventos, which rebuild from the rows. The visible span
 * lives in the X axis: the date boxes, wheel, drag and rubber band change it, and periodoMovido
 * reads it back into the boxes, the totals and the remembered span. Chart, legend and totals share
 * one panel, which is what gets saved or printed.
 */
#include "ufrmBalance.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/values.h"
#include "interaccionqt.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridexport.h"
#include "platform/widgets/ribbon.h"

namespace b = campos::balance;
namespace ev = campos::balanceEventos;

namespace {

// Colours a grower reads without a legend: water in blues, the limits in warm tones.
const QColor kAgotamiento(31, 90, 168);
const QColor kAfa(230, 140, 20);
const QColor kAdt(190, 40, 40);
const QColor kLluvia(90, 170, 230, 200);
const QColor kRiego(40, 160, 90, 200);
const QColor kPronostico(250, 235, 170, 110);
// The zones, pale enough for the lines to read over them.
const QColor kVerde(110, 190, 110, 55);
const QColor kAmbar(245, 190, 60, 70);
const QColor kRojo(215, 70, 70, 60);
// Half a day, 12 × 3600 × 1000. Taken from and added to a day's noon, it gives the midnights that
// bound the day.
const qreal kMedioDia = 43200000.0;  // ms

// A day's place on the X axis: its noon in UTC, as milliseconds since 1970. UTC has no clock
// changes, so consecutive days are exactly 86,400,000 apart. 2 January 1970 gives 129,600,000.
qreal ms(QDate d) {
    return qreal(QDateTime(d, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
}

QString dm(QDate d) {
    return d.toString(QStringLiteral("dd/MM"));
}

// Written with a decimal point whatever the system's locale: n(3.14159, 2) gives "3.14".
QString n(double v, int decimales = 1) {
    return QString::number(v, 'f', decimales);
}

// A bar of `mm` centred on day d, as points of an area's upper line; the lower line is 0.
void barra(QLineSeries* arriba, QLineSeries* abajo, QDate d, double mm) {
    // The bar reaches 0.4 of a day to each side, so it is 19.2 hours wide and leaves a gap of 4.8
    // hours before the next day's. In the gaps both lines run at 0 and the area has no height.
    // Days must be added in date order, or the outline would turn back on itself.
    const qreal x = ms(d), medio = 0.4 * 86400000.0;
    for (const QPointF& p : {QPointF(x - medio, 0), QPointF(x - medio, mm), QPointF(x + medio, mm),
                             QPointF(x + medio, 0)})
        arriba->append(p);
    abajo->append(x - medio, 0);
    abajo->append(x + medio, 0);
}

// An area between two lines. Qt Charts makes the area a child of its upper line and leaves
// both lines behind when the chart deletes the area; turned the other way round, the lines
// go with it and every redraw frees what the last one made.
QAreaSeries* area(QLineSeries* arriba, QLineSeries* abajo) {
    auto* a = new QAreaSeries(arriba, abajo);
    // Detached first: the area is still a child of its upper line here, and making that line a
    // child of the area would otherwise close a circle of owners.
    a->setParent(nullptr);
    arriba->setParent(a);
    abajo->setParent(a);
    return a;
}

}  // namespace

// Builds the ribbon group and the panel from top to bottom, then connects to the record sets and
// draws once. The widgets and the chart must exist before that first draw, since dibujar and
// dibujarEventos write to them.
TfrmBalance::TfrmBalance(TdmData& dm, QWidget* parent)
    : TfrmConsulta(
          dm,
          {.pagina = "Balance",
           .grupo = "Balance hídrico",
           .ayudaConsultar = "Calcula otra vez el balance de la siembra con los datos del servidor",
           .ayudaExportar = "Guarda la tabla de días en un libro"},
          parent) {
    setObjectName(QStringLiteral("frmBalance"));
    setWindowTitle(QStringLiteral("Balance hídrico"));
    resize(980, 760);
    centrarEnPantalla();

    // ---- the ribbon's second group: the chart
    actGuardarGrafica = comando("actGuardarGrafica", "Guardar gráfica",
                                "Guarda la gráfica, su leyenda y sus totales como imagen PNG",
                                {"image-x-generic", "document-save-as"});
    actImprimir =
        comando("actImprimir", "Imprimir gráfica",
                "Imprime la gráfica con su leyenda y sus totales", {"document-print", "printer"});
    actGuardarGrafica->onExecute([this] { GuardarGrafica(); });
    actImprimir->onExecute([this] { Imprimir(); });
    barGrafica = tabConsulta->addGroup(QStringLiteral("Gráfica"));
    barGrafica->addLargeButton(actGuardarGrafica);
    barGrafica->addLargeButton(actImprimir);

    // ---- the panel: the forecast, the chart, what moved the date, the days
    auto* contenido = new QWidget;
    auto* c = new QVBoxLayout(contenido);
    c->setContentsMargins(8, 6, 8, 4);
    c->setSpacing(4);
    lblSiembra = new QLabel(contenido);
    lblSiembra->setObjectName(QStringLiteral("lblSiembra"));
    c->addWidget(lblSiembra);
    lblProximo = new QLabel(contenido);
    lblProximo->setObjectName(QStringLiteral("lblProximo"));
    lblProximo->setWordWrap(true);
    QFont grande = lblProximo->font();
    grande.setBold(true);
    grande.setPointSizeF(grande.pointSizeF() * 1.15);
    lblProximo->setFont(grande);
    c->addWidget(lblProximo);

    // ---- what the chart shows, and which days
    auto* controles = new QHBoxLayout;
    controles->setSpacing(6);
    auto* lblVista = new QLabel(QStringLiteral("Ver"), contenido);
    cmbVista = new QComboBox(contenido);
    cmbVista->setObjectName(QStringLiteral("cmbVista"));
    cmbVista->addItems({QStringLiteral("Agotamiento (mm)"), QStringLiteral("Agua disponible (%)")});
    lblVista->setBuddy(cmbVista);
    chkAfaSemanal = new QCheckBox(QStringLiteral("AFA como media semanal"), contenido);
    chkAfaSemanal->setObjectName(QStringLiteral("chkAfaSemanal"));
    chkAfaSemanal->setToolTip(QStringLiteral(
        "La AFA cambia cada día con la ETc; su media de cada semana (lunes a domingo) da una "
        "línea de disparo estable."));
    auto* lblDesde = new QLabel(QStringLiteral("Desde"), contenido);
    dtpDesde = new wg::DateEdit(contenido);
    dtpDesde->setObjectName(QStringLiteral("dtpDesde"));
    lblDesde->setBuddy(dtpDesde);
    auto* lblHasta = new QLabel(QStringLiteral("Hasta"), contenido);
    dtpHasta = new wg::DateEdit(contenido);
    dtpHasta->setObjectName(QStringLiteral("dtpHasta"));
    lblHasta->setBuddy(dtpHasta);
    for (wg::DateEdit* e : {dtpDesde, dtpHasta}) e->setFixedWidth(120);
    btnTodo = new QPushButton(QStringLiteral("Todo el periodo"), contenido);
    btnTodo->setObjectName(QStringLiteral("btnTodo"));
    // Enter in a date box applies the dates; it must not also press this.
    btnTodo->setAutoDefault(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lblVista, cmbVista, chkAfaSemanal, lblDesde,
                                                      dtpDesde, lblHasta, dtpHasta, btnTodo})
        controles->addWidget(w);
    controles->addStretch(1);
    c->addLayout(controles);
    // Changing the view or the weekly mean redraws from the rows already loaded, with no new
    // query.
    connect(cmbVista, &QComboBox::currentIndexChanged, this, [this] { dibujar(); });
    connect(chkAfaSemanal, &QCheckBox::toggled, this, [this] { dibujar(); });
    for (wg::DateEdit* e : {dtpDesde, dtpHasta}) {
        // Dates apply on Enter or when one is chosen, not at each key, so a half-typed date does
        // not move the chart.
        connect(e, &QLineEdit::returnPressed, this, [this] { aplicarFechas(); });
        connect(e, &wg::DateEdit::chosen, this, [this] { aplicarFechas(); });
    }
    connect(btnTodo, &QPushButton::clicked, this, [this] {
        if (!fechas_.empty()) VerPeriodo(fechas_.front(), fechas_.back());
    });

    // Holds the chart, its legend and its totals together, so that a single grab takes all three.
    // It fills its own background so the image does not depend on what lies behind.
    pnlGrafica = new QWidget(contenido);
    pnlGrafica->setObjectName(QStringLiteral("pnlGrafica"));
    pnlGrafica->setAutoFillBackground(true);
    auto* g = new QVBoxLayout(pnlGrafica);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(2);
    chtBalance = new QChart;
    chtBalance->setObjectName(QStringLiteral("chtBalance"));
    // The legend is a wrapping label under the chart: Qt's own cuts names short when
    // the entries do not fit in one row.
    chtBalance->legend()->hide();
    chtBalance->setMargins(QMargins(2, 2, 2, 2));
    vistaBalance = new QChartView(chtBalance, pnlGrafica);
    vistaBalance->setObjectName(QStringLiteral("vistaBalance"));
    vistaBalance->setRenderHint(QPainter::Antialiasing);
    vistaBalance->setMinimumHeight(340);
    vistaBalance->setMouseTracking(true);
    // Selecting with the left button zooms the days and leaves the vertical scale alone. The axis
    // then reports its new range, and the boxes and totals follow.
    vistaBalance->setRubberBand(QChartView::HorizontalRubberBand);
    // Moves must arrive with no button pressed, or the day's tooltip would not follow the pointer.
    vistaBalance->viewport()->setMouseTracking(true);
    // A scroll area gets its mouse and wheel events on the viewport, so the filter goes there and
    // eventFilter compares against it.
    vistaBalance->viewport()->installEventFilter(this);
    g->addWidget(vistaBalance, 1);
    lblLeyenda = new QLabel(pnlGrafica);
    lblLeyenda->setObjectName(QStringLiteral("lblLeyenda"));
    lblLeyenda->setWordWrap(true);
    lblLeyenda->setTextFormat(Qt::RichText);
    lblLeyenda->setContentsMargins(6, 0, 6, 0);
    g->addWidget(lblLeyenda);
    lblTotales = new QLabel(pnlGrafica);
    lblTotales->setObjectName(QStringLiteral("lblTotales"));
    lblTotales->setWordWrap(true);
    lblTotales->setContentsMargins(6, 0, 6, 4);
    lblTotales->setTextInteractionFlags(Qt::TextSelectableByMouse);
    g->addWidget(lblTotales);
    c->addWidget(pnlGrafica, 2);

    lblEventos = new QLabel(QStringLiteral("Qué movió la fecha del riego"), contenido);
    lblEventos->setObjectName(QStringLiteral("lblEventos"));
    QFont negrita = lblEventos->font();
    negrita.setBold(true);
    lblEventos->setFont(negrita);
    c->addWidget(lblEventos);
    lstEventos = new QListWidget(contenido);
    lstEventos->setObjectName(QStringLiteral("lstEventos"));
    lstEventos->setFixedHeight(96);
    lstEventos->setSelectionMode(QAbstractItemView::NoSelection);
    lstEventos->setFocusPolicy(Qt::NoFocus);
    c->addWidget(lstEventos);

    grdDias = new wg::DBGrid(contenido);
    grdDias->setObjectName(QStringLiteral("grdDias"));
    grdDias->setDataset(dm_.dataSource(fuentes::dsBalance));
    grdDias->setReadOnly(true);
    QList<wg::GridColumn> columnas;
    // Appends one read-only column. Dates, texts and flags pass -1 as decimals. Settings made
    // through columnas.back() apply to the column just added, so they must come right after its
    // call.
    auto col = [&](const QString& campo, int decimales) {
        wg::GridColumn g{campo};
        g.readOnly = true;
        g.number.decimals = decimales;
        columnas << g;
    };
    col(b::FECHA, -1);
    columnas.back().width = 84;
    for (const QString& f : {b::ETO, b::ETC, b::ETA}) col(f, 1);
    for (const QString& f : {b::KC, b::KS}) col(f, 2);
    for (const QString& f : {b::LLUVIA}) col(f, 1);
    col(b::FUENTE_LLUVIA, -1);
    balancehidrico::LlenarFuentesLluvia(fuentes_);
    columnas.back().editor = wg::GridColumn::Editor::Lookup;
    // The grid is given the list's address, so the list is a member and not a local that would end
    // with the constructor.
    columnas.back().lookupList = &fuentes_;
    columnas.back().lookupKey = QStringLiteral("CLAVE");
    columnas.back().lookupDisplay = QStringLiteral("NOMBRE");
    columnas.back().width = 170;
    col(b::RIEGO, 1);
    col(b::RAIZ, 2);
    for (const QString& f : {b::ADT, b::AFA, b::AGOTAMIENTO, b::PERCOLACION}) col(f, 1);
    col(b::ETAPA, -1);
    col(b::PRONOSTICO, -1);
    col(b::PROXIMO, -1);
    grdDias->setColumns(columnas);
    // The forecast's days tinted as in the chart, the day it names in red.
    grdDias->setContentStyle([this](int fila, int) -> std::optional<QColor> {
        ds::Dataset& s = dm_.cdsBalance;
        // The grid may ask about a row while the record set is closed or has become shorter, so
        // the row is checked first.
        if (!s.isActive() || fila < 0 || fila >= s.recordCount()) return std::nullopt;
        // Tested before the forecast flag, so a day that carries both shows in red.
        if (s.valueAt(fila, s.fieldIndex(b::PROXIMO)).toBool()) return QColor(255, 205, 205);
        // The chart's forecast colour without its transparency.
        if (s.valueAt(fila, s.fieldIndex(b::PRONOSTICO)).toBool())
            return QColor(kPronostico.red(), kPronostico.green(), kPronostico.blue());
        return std::nullopt;
    });
    grdDias->setMinimumHeight(220);
    c->addWidget(grdDias, 1);
    pnlConsulta->setWidget(contenido);

    // Listeners connect: the record sets are the data module's, shared with others.
    connect(&dm_.cdsBalance, &ds::Dataset::reset, this, &TfrmBalance::dibujar);
    connect(&dm_.cdsBalanceEventos, &ds::Dataset::reset, this, &TfrmBalance::dibujarEventos);
    // The shared sets may have been loaded before this window connected, and no signal would come
    // for that, so both parts are drawn once now.
    dibujar();
    dibujarEventos();
}

void TfrmBalance::showEvent(QShowEvent* e) {
    TfrmConsulta::showEvent(e);
    // A window gets this event each time it is shown again. The flag limits the automatic query to
    // the first.
    if (consultada_) return;
    consultada_ = true;
    // Opened for the current sowing: its balance comes once the window is up, so an
    // error box stands over the window and not over nothing.
    QTimer::singleShot(0, this, [this] { Consultar(); });
}

void TfrmBalance::Consultar() {
    ejecutar(dm_.ui(), [this] {
        // Lives until the end of the lambda, so it spans the whole query.
        Tarea espera(dm_.ui(), QStringLiteral("Consultando el balance hídrico…"));
        lblSiembra->setText(dm_.cdsSiembra.isActive() && !dm_.cdsSiembra.isEmpty()
                                ? QStringLiteral("%1 — %2").arg(
                                      dm_.cdsSiembra.field(campos::siembra::NOMBRE).asString(),
                                      dm_.cdsParcela.field(campos::parcela::NOMBRE).asString())
                                : QString());
        // Nothing is drawn from here: the chart and the list wait for the reset signals of their
        // record sets.
        dm_.ConsultarBalance(kDias);
    });
}

xls::Table TfrmBalance::TablaExportada() const {
    return wg::exportTable(*grdDias);
}

// Rebuilds series, axes and legend from nothing at each call. Only the chosen span, desde_ and
// hasta_, is carried over, and an empty balance drops that too.
void TfrmBalance::dibujar() {
    // This deletes the old series. The areas take their edge lines with them, thanks to area().
    chtBalance->removeAllSeries();
    // Cleared before the axis is deleted. VerPeriodo, periodoMovido and eventFilter test this
    // pointer, so until the new axis is ready they leave the chart alone.
    ejeX_ = nullptr;
    for (QAbstractAxis* a : chtBalance->axes()) {
        // Removing an axis hands its ownership back to the caller, hence the delete.
        chtBalance->removeAxis(a);
        delete a;
    }
    fechas_.clear();
    ds::Dataset& s = dm_.cdsBalance;
    dias_ = balancehidrico::Dias(s);
    if (!s.isActive() || s.isEmpty()) {
        chtBalance->setTitle(QString());
        lblLeyenda->clear();
        lblTotales->clear();
        desde_ = hasta_ = QDate();
        return;
    }
    namespace bh = balancehidrico;
    const bool porcentaje = cmbVista->currentIndex() == 1;
    // One value for each row of dias_, worked out whether or not the box is ticked. The loops
    // below pick it by the same index.
    const std::vector<double> afaSemanal = bh::AfaMediaSemanal(dias_);
    // A depletion as the chart shows it: in mm, or as the water left in % of ADT.
    auto y = [porcentaje](double agot, double adt) {
        return porcentaje ? bh::PorcentajeDisponible(agot, adt) : agot;
    };

    auto* agotamiento = new QLineSeries;
    agotamiento->setName(porcentaje ? QStringLiteral("Agua disponible")
                                    : QStringLiteral("Agotamiento"));
    agotamiento->setPen(QPen(kAgotamiento, 2.5));
    auto* afa = new QLineSeries;
    afa->setName(chkAfaSemanal->isChecked()
                     ? QStringLiteral("AFA (media semanal): riego al llegar aquí")
                     : QStringLiteral("AFA: riego al llegar aquí"));
    afa->setPen(QPen(kAfa, 2, Qt::DashLine));
    auto* adt = new QLineSeries;
    adt->setName(QStringLiteral("ADT: punto de marchitez"));
    adt->setPen(QPen(kAdt, 1.5, Qt::DotLine));
    // Edges of the rain and irrigation bars: the loop fills them and they become areas further
    // down.
    auto *lluviaArriba = new QLineSeries, *lluviaAbajo = new QLineSeries;
    auto *riegoArriba = new QLineSeries, *riegoAbajo = new QLineSeries;
    double maxAdt = 0, maxBarra = 0;
    const bh::Proximo prox = bh::ProximoRiego(dias_);
    // Either date may be invalid, and then its marks are left out below.
    const QDate hoy = prox.hoy, proximo = prox.fecha;
    const int filas = int(dias_.size());
    fechas_.reserve(size_t(filas));
    // Entry f of fechas_, entry f of dias_ and row f of the record set are the same day, which is
    // what lets filaEn return a row number. Dates are expected in ascending order: the first and
    // last entries are taken as the ends of the period, and filaEn searches by halves.
    for (int f = 0; f < filas; ++f) {
        const bh::Dia& d = dias_[size_t(f)];
        fechas_.push_back(d.fecha);
        const qreal x = ms(d.fecha);
        const double afaDia = chkAfaSemanal->isChecked() ? afaSemanal[size_t(f)] : d.afa;
        agotamiento->append(x, y(d.agotamiento, d.adt));
        afa->append(x, y(afaDia, d.adt));
        adt->append(x, y(d.adt, d.adt));
        maxAdt = std::max(maxAdt, d.adt);
        // Dry days add no bar. The same holds for days without irrigation.
        if (d.lluvia > 0) {
            barra(lluviaArriba, lluviaAbajo, d.fecha, d.lluvia);
            maxBarra = std::max(maxBarra, d.lluvia);
        }
        if (d.riego > 0) {
            barra(riegoArriba, riegoAbajo, d.fecha, d.riego);
            maxBarra = std::max(maxBarra, d.riego);
        }
    }
    const QDate primero = fechas_.front(), ultimo = fechas_.back();
    // Depletion grows downward from field capacity (0, at the top), as FAO-56 draws it.
    const double fondo = std::ceil(maxAdt * 1.08 / 10) * 10;

    auto* ejeX = new QDateTimeAxis;
    ejeX->setFormat(QStringLiteral("dd/MM"));
    ejeX->setTitleText(QStringLiteral("Fecha"));
    // A day of margin at each end, since the first and last days' bands and bars reach beyond
    // their noon.
    ejeX->setRange(QDateTime::fromMSecsSinceEpoch(qint64(ms(primero.addDays(-1))), Qt::UTC),
                   QDateTime::fromMSecsSinceEpoch(qint64(ms(ultimo.addDays(1))), Qt::UTC));
    // About one tick every two weeks, between 3 and 14. 60 days give 60 / 14 + 2 = 6 ticks, and
    // from 168 days on it stays at 14.
    ejeX->setTickCount(std::clamp(int(primero.daysTo(ultimo)) / 14 + 2, 3, 14));
    auto* ejeY = new QValueAxis;
    if (porcentaje) {
        // The water left: 100 % at field capacity, at the top as the depletion's 0.
        ejeY->setTitleText(QStringLiteral("Agua disponible (% de ADT)"));
        ejeY->setRange(0, 100);
    } else {
        ejeY->setTitleText(QStringLiteral("Agotamiento (mm)"));
        ejeY->setReverse(true);
        // The floor of 10 keeps the axis from having no height when every ADT is 0.
        ejeY->setRange(0, std::max(fondo, 10.0));
        // Rounding the ticks may also widen the range, so the code below reads the axis's own min
        // and max and not fondo.
        ejeY->applyNiceNumbers();  // round ticks: 0, 50, 100 mm
    }
    ejeY->setLabelFormat(QStringLiteral("%.0f"));
    // Rain and irrigation hang from field capacity, on a scale of their own at the right.
    auto* ejeAgua = new QValueAxis;
    ejeAgua->setTitleText(QStringLiteral("Lluvia y riego (mm)"));
    ejeAgua->setReverse(true);
    // Two and a half times the tallest bar, rounded up to ten, keeps the bars within the upper 40
    // % or so. 30 mm gives 75 and then 80. Without water the scale ends at 20 before rounding.
    ejeAgua->setRange(0, std::max(std::ceil(maxBarra * 2.5 / 10) * 10, 20.0));
    ejeAgua->applyNiceNumbers();
    ejeAgua->setLabelFormat(QStringLiteral("%.0f"));
    // The axes go into the chart before any series, because a series can be attached only to an
    // axis that its chart already has.
    chtBalance->addAxis(ejeX, Qt::AlignBottom);
    chtBalance->addAxis(ejeY, Qt::AlignLeft);
    chtBalance->addAxis(ejeAgua, Qt::AlignRight);

    // Adds a series, which the chart then owns, and ties it to the common date axis and to one
    // vertical axis. Later series are painted over earlier ones, so the order of the calls from
    // here on sets what covers what.
    auto poner = [&](QAbstractSeries* serie, QValueAxis* eje) {
        chtBalance->addSeries(serie);
        serie->attachAxis(ejeX);
        serie->attachAxis(eje);
    };
    // One legend entry, recorded by hand as each series is added because the chart's own legend is
    // hidden. The flag chooses a line or a square as the sample.
    struct Entrada {
        QColor color;
        QString nombre;
        bool linea;
    };
    std::vector<Entrada> leyenda;

    // The zones behind everything: between field capacity and the AFA line, the AFA and
    // ADT lines, and past ADT to the chart's edge.
    const double tope = porcentaje ? 100.0 : 0.0, borde = porcentaje ? 0.0 : ejeY->max();
    // Fills the space between two borders given as functions of the row, so that a border can be a
    // constant or change from day to day.
    auto zona = [&](const QColor& color, const char* nombre, auto desdeY, auto hastaY) {
        auto *arriba = new QLineSeries, *abajo = new QLineSeries;
        for (int f = 0; f < filas; ++f) {
            // Each day's band runs from its midnight to the next, so one day reads as one step.
            for (qreal x :
                 {ms(fechas_[size_t(f)]) - kMedioDia, ms(fechas_[size_t(f)]) + kMedioDia}) {
                arriba->append(x, desdeY(f));
                abajo->append(x, hastaY(f));
            }
        }
        auto* z = area(arriba, abajo);
        z->setName(QString::fromUtf8(nombre));
        z->setBrush(color);
        z->setPen(Qt::NoPen);
        poner(z, ejeY);
        leyenda.push_back({color, QString::fromUtf8(nombre), false});
    };
    // Makes the same choice between daily and weekly AFA as the dashed line, so the zones' border
    // and the line agree.
    auto afaDe = [&](int f) {
        const bh::Dia& d = dias_[size_t(f)];
        return y(chkAfaSemanal->isChecked() ? afaSemanal[size_t(f)] : d.afa, d.adt);
    };
    auto adtDe = [&](int f) { return y(dias_[size_t(f)].adt, dias_[size_t(f)].adt); };
    zona(
        kVerde, "Zona verde: sin estrés", [&](int) { return tope; }, afaDe);
    zona(kAmbar, "Zona ámbar: pasada la AFA, regar", afaDe, adtDe);
    // Left out in percent: there the ADT already lies at the lower edge and no room remains past
    // it.
    if (!porcentaje) zona(kRojo, "Zona roja: pasada la ADT", adtDe, [&](int) { return borde; });

    if (hoy.isValid()) {
        // The forecast's days hatched over the zones, so both still read.
        auto *arriba = new QLineSeries, *abajo = new QLineSeries;
        // Covers the full height from the midnight that begins today to the one that ends the last
        // day.
        arriba->append(ms(hoy) - kMedioDia, ejeY->min());
        arriba->append(ms(ultimo) + kMedioDia, ejeY->min());
        abajo->append(ms(hoy) - kMedioDia, ejeY->max());
        abajo->append(ms(ultimo) + kMedioDia, ejeY->max());
        auto* pron = area(arriba, abajo);
        pron->setName(QStringLiteral("Pronóstico"));
        pron->setBrush(QBrush(QColor(90, 90, 110, 90), Qt::BDiagPattern));
        pron->setPen(Qt::NoPen);
        poner(pron, ejeY);
        leyenda.push_back({QColor(90, 90, 110), pron->name(), false});
    }
    // Made after the loop, once the edges are complete. They are added even when there was no rain
    // or irrigation, so the legend keeps the same entries.
    auto* lluvia = area(lluviaArriba, lluviaAbajo);
    lluvia->setName(QStringLiteral("Lluvia efectiva"));
    lluvia->setBrush(kLluvia);
    lluvia->setPen(QPen(kLluvia.darker(130), 1));
    auto* riego = area(riegoArriba, riegoAbajo);
    riego->setName(QStringLiteral("Riego"));
    riego->setBrush(kRiego);
    riego->setPen(QPen(kRiego.darker(130), 1));
    poner(lluvia, ejeAgua);
    poner(riego, ejeAgua);
    leyenda.push_back({kLluvia, lluvia->name(), false});
    leyenda.push_back({kRiego, riego->name(), false});
    // The lines come after zones and bars so that nothing filled covers them. Depletion goes last
    // of the three and stays on top where they cross.
    poner(adt, ejeY);
    poner(afa, ejeY);
    poner(agotamiento, ejeY);
    leyenda.push_back({kAgotamiento, agotamiento->name(), true});
    leyenda.push_back({kAfa, afa->name(), true});
    leyenda.push_back({kAdt, adt->name(), true});
    if (hoy.isValid()) {
        auto* linea = new QLineSeries;
        linea->setName(QStringLiteral("Hoy, %1").arg(dm(hoy)));
        linea->setPen(QPen(Qt::black, 1.5, Qt::DashDotLine));
        // A vertical line through today's noon, half a day to the right of where the hatching
        // begins.
        linea->append(ms(hoy), ejeY->min());
        linea->append(ms(hoy), ejeY->max());
        poner(linea, ejeY);
        leyenda.push_back({Qt::black, linea->name(), true});
    }
    if (proximo.isValid()) {
        auto* punto = new QScatterSeries;
        punto->setName(QStringLiteral("Riego previsto, %1").arg(dm(proximo)));
        punto->setMarkerSize(13);
        punto->setColor(kAdt);
        punto->setBorderColor(Qt::white);
        // The row is read only when the date is valid. Using that day's own depletion puts the
        // marker on the depletion line.
        const bh::Dia& d = dias_[size_t(prox.fila)];
        punto->append(ms(proximo), y(d.agotamiento, d.adt));
        poner(punto, ejeY);
        leyenda.push_back({kAdt, punto->name(), false});
    }
    QStringList partes;
    for (const Entrada& e : leyenda) {
        const QColor c = e.color;
        const QString muestra =
            e.linea ? QStringLiteral("&#9473;&#9473;") : QStringLiteral("&#9632;");
        // Sample and name are kept on one line, so the label wraps between entries and not inside
        // one.
        partes << QStringLiteral(
                      "<span style=\"white-space:nowrap\"><span "
                      "style=\"color:rgba(%1,%2,%3,%4)\">%5</span>&nbsp;%6</span>")
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue())
                      .arg(std::max(c.alpha(), 140))
                      .arg(muestra, e.nombre.toHtmlEscaped());
    }
    lblLeyenda->setText(partes.join(QStringLiteral(" &nbsp; ")));

    chtBalance->setTitle(bh::TituloProximo(prox));

    // Published once the axis is complete and in the chart. The handler is connected after that
    // too, so the range changes made while building do not reach it.
    ejeX_ = ejeX;
    connect(ejeX, &QDateTimeAxis::rangeChanged, this, [this] { periodoMovido(); });
    // A span chosen before a redraw (another view, the weekly AFA) stays chosen.
    const QDate desde = desde_, hasta = hasta_;
    // The span is restored if it touches the new days and is smaller than the whole. With data
    // from 1 to 31 March, 10 to 20 March comes back, while 1 to 31 March takes the other branch
    // and keeps the full view with its margins.
    if (desde.isValid() && hasta.isValid() && desde <= hasta && hasta >= primero &&
        desde <= ultimo && (desde > primero || hasta < ultimo))
        VerPeriodo(desde, hasta);
    else
        periodoMovido();
}

// Shows whole days, both ends included. It does nothing without a chart or with an invalid date,
// and accepts the dates in either order.
void TfrmBalance::VerPeriodo(QDate desde, QDate hasta) {
    if (!ejeX_ || !desde.isValid() || !hasta.isValid()) return;
    if (hasta < desde) std::swap(desde, hasta);
    // From the midnight before the first noon to the one after the last, so the same date twice
    // shows one full day.
    ejeX_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(ms(desde) - kMedioDia), Qt::UTC),
                    QDateTime::fromMSecsSinceEpoch(qint64(ms(hasta) + kMedioDia), Qt::UTC));
    // Called directly as well, because the axis sends no signal when its range stays the same, and
    // the boxes may hold typed text that has to be written afresh.
    periodoMovido();
}

// The one place where the visible range becomes dates and totals. Every way of moving the chart
// ends here, so boxes, totals and remembered span cannot drift apart.
void TfrmBalance::periodoMovido() {
    if (!ejeX_ || fechas_.empty()) return;
    const qreal min = qreal(ejeX_->min().toMSecsSinceEpoch()),
                max = qreal(ejeX_->max().toMSecsSinceEpoch());
    // The days whose noon is in sight.
    QDate desde, hasta;
    for (const QDate& d : fechas_) {
        // With an axis from 9 March 18:00 to 12 March 06:00, the noons of the 10th and 11th are
        // inside and those of the 9th and 12th are not, so the span is 10 to 11 March.
        if (ms(d) < min || ms(d) > max) continue;
        if (!desde.isValid()) desde = d;
        hasta = d;
    }
    // With no noon in sight both dates stay invalid: the boxes are emptied, the totals are those
    // of an empty Totales, and the next redraw shows the whole period.
    desde_ = desde, hasta_ = hasta;
    dtpDesde->setValue(desde.isValid() ? ds::wallClock(desde) : QDateTime());
    dtpHasta->setValue(hasta.isValid() ? ds::wallClock(hasta) : QDateTime());
    lblTotales->setText(balancehidrico::TextoTotales(
        desde.isValid() ? balancehidrico::TotalesEntre(dias_, desde, hasta)
                        : balancehidrico::Totales{}));
}

void TfrmBalance::aplicarFechas() {
    ejecutar(dm_.ui(), [this] {
        const QDateTime desde = dtpDesde->value(),
                        hasta = dtpHasta->value();  // raises on a non-date
        // An empty box asks for both dates and leaves the chart as it was.
        if (!desde.isValid() || !hasta.isValid()) {
            dm_.ui().mensaje(QStringLiteral("Escriba las dos fechas del periodo"));
            return;
        }
        VerPeriodo(desde.date(), hasta.date());
    });
}

// Throws DataError when the image cannot be made or written, so callers run it inside ejecutar, as
// GuardarGrafica does.
void TfrmBalance::GuardarGraficaEn(const QString& archivo) {
    QString nombre = archivo;
    // Written as PNG whatever the name said, so the name says PNG too.
    const QFileInfo f(archivo);
    // The last suffix is replaced, or one is added: "a.b.jpg" becomes "a.b.png" and "grafica"
    // becomes "grafica.png". "GRAFICA.PNG" is kept as it is.
    if (f.suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0)
        nombre = f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".png");
    const QImage imagen = pnlGrafica->grab().toImage();
    if (imagen.isNull() || !imagen.save(nombre, "PNG"))
        throw ds::DataError(QStringLiteral("No se pudo guardar la gráfica en %1").arg(nombre));
}

void TfrmBalance::GuardarGrafica() {
    ejecutar(dm_.ui(), [this] {
        const QString archivo = dm_.ui().guardarComo(QStringLiteral("Imagen PNG|*.png"));
        // An empty name means that the dialog was cancelled.
        if (archivo.isEmpty()) return;
        GuardarGraficaEn(archivo);
    });
}

// Prints the panel as one picture on one page, and throws DataError if the printer cannot be
// started.
void TfrmBalance::ImprimirEn(QPrinter& impresora) {
    const QPixmap imagen = pnlGrafica->grab();
    QPainter p;
    if (!p.begin(&impresora)) throw ds::DataError(QStringLiteral("No se pudo imprimir la gráfica"));
    const QRect pagina = impresora.pageLayout().paintRectPixels(impresora.resolution());
    // The largest size that fits the printable area without distortion: 1000 × 600 on 6000 × 4000
    // grows six times to 6000 × 3600.
    const QSize tam = imagen.size().scaled(pagina.size(), Qt::KeepAspectRatio);
    // The painter's origin is already the corner of the printable area, so just the size of pagina
    // is used and not its position.
    p.drawPixmap(QRect(QPoint(0, 0), tam), imagen);
    p.end();
}

void TfrmBalance::Imprimir() {
    ejecutar(dm_.ui(), [this] {
        QPrinter impresora(QPrinter::HighResolution);
        // Set before the dialog opens, so landscape is what it proposes and the person can still
        // change it there.
        impresora.setPageOrientation(QPageLayout::Landscape);
        QPrintDialog dialogo(&impresora, this);
        dialogo.setWindowTitle(QStringLiteral("Imprimir gráfica"));
        if (dialogo.exec() != QDialog::Accepted) return;
        ImprimirEn(impresora);
    });
}

void TfrmBalance::dibujarEventos() {
    // Both are emptied before the check, so a closed record set leaves no text from an earlier
    // balance.
    lstEventos->clear();
    lblProximo->clear();
    ds::Dataset& s = dm_.cdsBalanceEventos;
    if (!s.isActive()) return;
    const int iTipo = s.fieldIndex(ev::TIPO), iTexto = s.fieldIndex(ev::TEXTO);
    for (int f = 0; f < s.recordCount(); ++f) {
        const QString texto = s.valueAt(f, iTexto).toString();
        // The forecast row goes to the heading above the chart and every other row to the list, in
        // record order. Should there be several forecast rows, the last one stays.
        if (s.valueAt(f, iTipo).toString() == QLatin1String("pronostico"))
            lblProximo->setText(texto);
        else
            lstEventos->addItem(texto);
    }
    // Reached with an open record set only, so the sentence means that a balance was calculated
    // and nothing moved the date.
    if (lstEventos->count() == 0)
        lstEventos->addItem(
            QStringLiteral("Ninguna lluvia, riego ni racha de calor o fresco de "
                           "los últimos 30 días movió la fecha del riego."));
}

// Builds the tooltip of one day from the record set's row. A closed set or a row out of range
// gives an empty text.
QString TfrmBalance::resumenDelDia(int fila) const {
    ds::Dataset& s = dm_.cdsBalance;
    if (!s.isActive() || fila < 0 || fila >= s.recordCount()) return {};
    auto v = [&](const QString& campo) { return s.valueAt(fila, s.fieldIndex(campo)); };
    // The day is taken in UTC, as filaEn does with the pointer's position.
    const QDate d = v(b::FECHA).toDateTime().toUTC().date();
    QStringList l;
    l << QStringLiteral("%1%2%3").arg(
        d.toString(QStringLiteral("dd/MM/yyyy")),
        v(b::PRONOSTICO).toBool() ? QStringLiteral(" (pronóstico)") : QString(),
        v(b::PROXIMO).toBool() ? QStringLiteral(": toca regar") : QString());
    l << QStringLiteral("ETo %1 mm · Kc %2 · Ks %3 · ETc %4 mm · ETc ajustada %5 mm")
             .arg(n(v(b::ETO).toDouble()), n(v(b::KC).toDouble(), 2), n(v(b::KS).toDouble(), 2),
                  n(v(b::ETC).toDouble()), n(v(b::ETA).toDouble()));
    l << QStringLiteral("Lluvia efectiva %1 mm (%2) · Riego neto %3 mm · Percolación %4 mm")
             .arg(n(v(b::LLUVIA).toDouble()),
                  balancehidrico::NombreFuenteLluvia(v(b::FUENTE_LLUVIA).toString()),
                  n(v(b::RIEGO).toDouble()), n(v(b::PERCOLACION).toDouble()));
    l << QStringLiteral("Agotamiento %1 mm · AFA %2 mm · ADT %3 mm · Raíz %4 m")
             .arg(n(v(b::AGOTAMIENTO).toDouble()), n(v(b::AFA).toDouble()), n(v(b::ADT).toDouble()),
                  n(v(b::RAIZ).toDouble(), 2));
    // The stage has a line of its own only on days that carry one.
    if (const QString etapa = v(b::ETAPA).toString(); !etapa.isEmpty())
        l << QStringLiteral("Etapa: %1").arg(etapa);
    return l.join(QLatin1Char('\n'));
}

// Finds the row of the day under a point of the viewport, or -1. The point goes from viewport to
// scene, to chart and then to axis values. Every series shares the date axis, so the x value holds
// for all of them.
int TfrmBalance::filaEn(const QPoint& punto) const {
    if (fechas_.empty()) return -1;
    const QPointF escena = vistaBalance->mapToScene(punto);
    const QPointF enGrafico = chtBalance->mapFromScene(escena);
    // Titles, labels and margins lie outside the plot and belong to no day.
    if (!chtBalance->plotArea().contains(enGrafico)) return -1;
    const QPointF valor = chtBalance->mapToValue(enGrafico);
    // Each day is drawn at its noon: the day under x runs from its midnight to the next.
    const QDate d = QDateTime::fromMSecsSinceEpoch(qint64(valor.x()), Qt::UTC).date();
    const auto it = std::lower_bound(fechas_.begin(), fechas_.end(), d);
    // The search stops at the first date not before d, which may be a later one. With 1, 2 and 4
    // March, the 3rd lands on the 4th and gives -1, while the 4th gives 2.
    if (it == fechas_.end() || *it != d) return -1;
    return int(it - fechas_.begin());
}

// Handles wheel zoom, dragging with the middle button and the day's tooltip. Whatever it does not
// consume goes on to the base class and the chart view, which still needs left presses and moves
// for its rubber band.
bool TfrmBalance::eventFilter(QObject* o, QEvent* e) {
    if (o == vistaBalance->viewport() && ejeX_) {
        switch (e->type()) {
            case QEvent::Wheel: {
                // The wheel zooms the days around the pointer; the values keep their scale.
                const auto* w = static_cast<QWheelEvent*>(e);
                const QPointF enGrafico =
                    chtBalance->mapFromScene(vistaBalance->mapToScene(w->position().toPoint()));
                const qreal x = chtBalance->mapToValue(enGrafico).x();
                const qreal min = qreal(ejeX_->min().toMSecsSinceEpoch()),
                            max = qreal(ejeX_->max().toMSecsSinceEpoch());
                // 1.25 is the inverse of 0.8, so one step in and one step out at the same point
                // restore the range.
                const qreal f = w->angleDelta().y() > 0 ? 0.8 : 1.25;
                // Both ends move in proportion to their distance from x, so the day under the
                // pointer stays put. From 0 to 100 with x at 25, zooming in gives 5 to 85, and 25
                // is still a quarter of the way.
                const qreal nuevoMin = x - (x - min) * f, nuevoMax = x + (max - x) * f;
                // A zoom that would leave less than two days is dropped. The event is consumed all
                // the same, so the view does not scroll instead.
                if (nuevoMax - nuevoMin >= 2 * 86400000.0)
                    ejeX_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(nuevoMin), Qt::UTC),
                                    QDateTime::fromMSecsSinceEpoch(qint64(nuevoMax), Qt::UTC));
                return true;
            }
            case QEvent::MouseButtonPress: {
                const auto* m = static_cast<QMouseEvent*>(e);
                // The middle button drags because the left one already selects a span.
                if (m->button() == Qt::MiddleButton) {
                    arrastrando_ = true;
                    arrastre_ = m->position().toPoint();
                    return true;
                }
                break;
            }
            case QEvent::MouseButtonRelease: {
                const auto* m = static_cast<QMouseEvent*>(e);
                if (m->button() == Qt::MiddleButton) {
                    arrastrando_ = false;
                    return true;
                }
                break;
            }
            case QEvent::MouseMove:
                if (arrastrando_) {
                    const auto* m = static_cast<QMouseEvent*>(e);
                    const QPoint p = m->position().toPoint();
                    // Scrolls by the distance since the last move, sideways only. Moving 10 pixels
                    // to the right gives -10, which brings earlier days in, as if the chart were
                    // held by the pointer.
                    chtBalance->scroll(qreal(arrastre_.x() - p.x()), 0);
                    // The next move measures from here. Without this each step would add the whole
                    // distance again.
                    arrastre_ = p;
                    return true;
                }
                break;
            default:
                break;
        }
    }
    // Not reached while dragging, as those moves have already returned. No axis is needed here:
    // without data filaEn gives -1 and the tooltip is hidden.
    if (o == vistaBalance->viewport() && e->type() == QEvent::MouseMove) {
        const auto* m = static_cast<QMouseEvent*>(e);
        const int fila = filaEn(m->position().toPoint());
        if (fila >= 0)
            QToolTip::showText(m->globalPosition().toPoint(), resumenDelDia(fila), vistaBalance);
        else
            QToolTip::hideText();
    }
    return TfrmConsulta::eventFilter(o, e);
}
