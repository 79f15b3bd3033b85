/*
 * Shows the irrigation consultation as a pivot table with a linked chart beneath it, and opens the
 * records behind a cell in a separate window. Consultar has the data module run the query; the
 * pivot is bound to that consultation's source, and the chart and the exported table are both
 * taken from the pivot. The pivot's layout is kept in a settings file under a key for each login.
 * The constructor sets the default layout, applies the saved one over it and only then starts
 * listening for changes to save.
 */
#include "ufrmRiegos.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "interaccionqt.h"
#include "platform/pivot/pivotexport.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridexport.h"
#include "platform/widgets/pivotchart.h"
#include "platform/widgets/pivotgrid.h"
#include "platform/widgets/ribbon.h"

using pv::Area;

// Both handlers hold a reference to the data module's ui object, which must therefore outlive
// them. One runs a function through ejecutar, the other puts a question to the user.
TfrmRiegos::TfrmRiegos(TdmData& dm, QWidget* parent)
    : TfrmConsulta(dm, {.pagina = "Consulta", .grupo = "Riegos"}, parent),
      handlers_([&ui = dm.ui()](const std::function<void()>& fn) { ejecutar(ui, fn); },
                [&ui = dm.ui()](const QString& texto) { return ui.pregunta(texto); }) {
    setObjectName(QStringLiteral("frmRiegos"));
    setWindowTitle(QStringLiteral("Riegos"));
    resize(680, 447);
    centrarEnPantalla();

    // ---- the ribbon's group: after the two commands, the layout's and the chart's
    actRestablecer =
        comando("actRestablecer", "Restablecer", nullptr, {"edit-undo", "view-restore"});
    actRestablecer->onExecute([this] { Restablecer(); });
    barConsulta->addLargeButton(actRestablecer);
    actGuardarGrafica = comando("actGuardarGrafica", "Guardar gráfica", nullptr,
                                {"image-x-generic", "document-save-as"});
    actGuardarGrafica->onExecute([this] { GuardarGrafica(); });
    barConsulta->addLargeButton(actGuardarGrafica);

    // ---- the scrolling panel: the pivot above, the chart strip at the bottom
    auto* contenido = new QWidget;
    auto* c = new QVBoxLayout(contenido);
    c->setContentsMargins(4, 4, 4, 0);
    c->setSpacing(4);
    grdRiegos = new wg::PivotGrid(contenido);
    grdRiegos->setObjectName(QStringLiteral("grdRiegos"));
    // Below this the table would be a sliver under the headers: the panel scrolls instead.
    grdRiegos->setMinimumHeight(300);
    c->addWidget(grdRiegos, 1);
    // The chart's type: chosen from the layout unless the person picks one.
    auto* tipo = new QHBoxLayout;
    tipo->setContentsMargins(0, 0, 0, 0);
    cmbTipoGrafica = new QComboBox(contenido);
    cmbTipoGrafica->setObjectName(QStringLiteral("cmbTipoGrafica"));
    cmbTipoGrafica->addItem(QStringLiteral("Automática (columnas por periodo)"),
                            int(wg::PivotChartLink::Type::Automatic));
    cmbTipoGrafica->addItem(QStringLiteral("Columnas"), int(wg::PivotChartLink::Type::Columns));
    cmbTipoGrafica->addItem(QStringLiteral("Líneas"), int(wg::PivotChartLink::Type::Lines));
    auto* lblTipo = new QLabel(QStringLiteral("&Gráfica:"), contenido);
    lblTipo->setBuddy(cmbTipoGrafica);
    tipo->addWidget(lblTipo);
    tipo->addWidget(cmbTipoGrafica);
    tipo->addStretch(1);
    c->addLayout(tipo);
    chtRiegos = new QChart;
    chtRiegos->setObjectName(QStringLiteral("chtRiegos"));
    chtRiegos->legend()->setAlignment(Qt::AlignRight);
    chtRiegos->setMargins(QMargins(2, 2, 2, 2));
    vistaRiegos = new QChartView(chtRiegos, contenido);
    vistaRiegos->setObjectName(QStringLiteral("vistaRiegos"));
    vistaRiegos->setRenderHint(QPainter::Antialiasing);
    // With the table's minimum of 300 the content needs more than 500 in height, above the 447 the
    // window is given, so the panel has to scroll at that size.
    vistaRiegos->setFixedHeight(200);
    c->addWidget(vistaRiegos);
    pnlConsulta->setWidget(contenido);

    pv::Pivot& pivot = *grdRiegos->pivot();
    grdRiegos->setDataset(dm_.dataSource(fuentes::dsConsultaUsuario));
    // The default fields go in first, so a login with nothing saved still gets a usable table.
    disponer(pivot);
    // The layout this user left, if any; then every change of it is kept.
    {
        QSettings ajustes(ArchivoAjustes(), QSettings::IniFormat);
        const QByteArray guardada = ajustes.value(ClaveDisposicion()).toByteArray();
        if (!guardada.isEmpty()) pivot.restoreLayoutState(guardada);
    }
    // Connected after the default and the saved layout are in place, so that setting them up is
    // not itself written back as a change by the user.
    connect(&pivot, &pv::Pivot::changed, this, [this](pv::Pivot::Changes what) {
        // Changes that touch neither layout nor filter are not stored. While Restablecer runs,
        // saving is held back as well, or the reset layout would be stored as this login's choice.
        if (!(what & (pv::Pivot::Layout | pv::Pivot::Filter)) || restableciendo_) return;
        QSettings ajustes(ArchivoAjustes(), QSettings::IniFormat);
        ajustes.setValue(ClaveDisposicion(), grdRiegos->pivot()->layoutState());
    });
    enlaceGrafica = new wg::PivotChartLink(&pivot, chtRiegos, grdRiegos);
    enlaceGrafica->setObjectName(QStringLiteral("enlaceGrafica"));
    connect(cmbTipoGrafica, &QComboBox::currentIndexChanged, this, [this] {
        // The type is read from the item's data, not from its position, so entries can be
        // reordered or inserted without changing what they select.
        enlaceGrafica->setType(wg::PivotChartLink::Type(cmbTipoGrafica->currentData().toInt()));
    });
    connect(grdRiegos, &wg::PivotGrid::drillDown, this,
            [this](int fila, int columna) { Detalle(fila, columna); });
}

// One file in the platform's application data directory serves all logins; ClaveDisposicion keeps
// their layouts apart.
QString TfrmRiegos::ArchivoAjustes() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/zanjeta.ini");
}

// The login is upper-cased, so "ana" and "ANA" share one layout. A login "ana/1" gives
// "riegos/disposicion_ANA%2F1", where only the first slash separates a group. With no user record
// open the key is the bare prefix. The key is worked out at each use, so reading, saving and
// removing must all go through here to meet the same entry.
QString TfrmRiegos::ClaveDisposicion() const {
    ds::Dataset& u = dm_.cdsUsuario;
    const QString login =
        u.isActive() && !u.isEmpty() ? u.field(campos::usuario::LOGIN).asString() : QString();
    // A login is any text: encoded, it is one key and never a group path.
    return QStringLiteral("riegos/disposicion_") +
           QString::fromLatin1(QUrl::toPercentEncoding(login.toUpper()));
}

// Saves the chart view as it is drawn at its present size, not a rendering at a size of its own.
void TfrmRiegos::GuardarGrafica() {
    ejecutar(dm_.ui(), [this] {
        // An empty name means no file was chosen, and nothing is written.
        const QString archivo = dm_.ui().guardarComo(QStringLiteral("Imagen PNG|*.png"));
        if (archivo.isEmpty()) return;
        const QFileInfo f(archivo);
        // The content is PNG whatever the name says, so another suffix is replaced: "grafica.jpg"
        // becomes "grafica.png", while "GRAFICA.PNG" stays as typed.
        const QString nombre =
            f.suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0
                ? archivo
                : f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".png");
        // QPixmap::save reports failure only by returning false; the exception carries it out to
        // ejecutar.
        if (!vistaRiegos->grab().save(nombre, "PNG"))
            throw ds::DataError(QStringLiteral("No se pudo guardar la gráfica en %1").arg(nombre));
    });
}

void TfrmRiegos::Restablecer() {
    {
        // The rollback ends with this block, so saving is on again for the next change even if
        // restoreLayout throws.
        QScopedValueRollback<bool> r(restableciendo_, true);
        grdRiegos->pivot()->restoreLayout();
    }
    QSettings ajustes(ArchivoAjustes(), QSettings::IniFormat);
    // With the key gone, the next window for this login starts from the layout set in disponer.
    ajustes.remove(ClaveDisposicion());
}

namespace {

// The window of the records behind a cell: its own copy of them, so the
// consultation's rows are never touched, and its own export.
class TfrmRegistros : public QDialog {
  public:
    // Here registros holds row indexes into origen. The values are copied during construction, so
    // origen is not needed once the window stands.
    TfrmRegistros(TdmData& dm, ds::Dataset& origen, const std::vector<int>& registros,
                  const QString& titulo, QWidget* parent)
        : QDialog(parent), dm_(dm), cdsDetalle_(QStringLiteral("cdsDetalle")) {
        setObjectName(QStringLiteral("frmRegistros"));
        setWindowTitle(QStringLiteral("Registros"));
        // Closing destroys the window and its copy of the records; a pointer kept from Detalle is
        // invalid after that.
        setAttribute(Qt::WA_DeleteOnClose);
        resize(900, 420);
        // Skipped fields shift the positions in the copy, so each source index is kept with its
        // name. If source field 0 is a key and field 1 a date, the first pair holds index 1.
        std::vector<std::pair<int, QString>> campos;  // source index, name
        for (int i = 0; i < origen.fieldCount(); ++i) {
            // The definition is taken by value: clearing its flags below leaves the source's own
            // field as it was.
            ds::FieldDef def = origen.fieldDef(i);
            if (def.kind == ds::FieldKind::Nested || def.kind == ds::FieldKind::Blob) continue;
            // Keys and fields whose names begin with ID_ only link records, and are left out of
            // both the grid and its export.
            if (def.isKey() || def.name.startsWith(QStringLiteral("ID_"))) continue;
            def.calculated = false;  // a copy of what was computed
            // A row with an empty value in a required field must still be accepted by the copy.
            def.required = false;
            cdsDetalle_.addField(def);
            campos.emplace_back(i, def.name);
        }
        cdsDetalle_.createDataSet();
        for (int r : registros) {
            cdsDetalle_.append();
            for (const auto& [i, nombre] : campos)
                cdsDetalle_.setValue(nombre, origen.valueAt(r, i));
            cdsDetalle_.post();
        }
        // Appending leaves the last record current; this brings the window up at the top.
        if (!cdsDetalle_.isEmpty()) cdsDetalle_.first();
        auto* v = new QVBoxLayout(this);
        auto* lbl =
            new QLabel(QStringLiteral("%1 — %2 registros").arg(titulo).arg(registros.size()), this);
        lbl->setObjectName(QStringLiteral("lblCelda"));
        v->addWidget(lbl);
        grid = new wg::DBGrid(this);
        grid->setObjectName(QStringLiteral("grdRegistros"));
        grid->setDataset(&cdsDetalle_);
        QList<wg::GridColumn> columnas;
        for (const auto& c : campos) columnas << wg::GridColumn{c.second};
        grid->setColumns(columnas);
        grid->setReadOnly(true);
        v->addWidget(grid, 1);
        auto* botones = new QDialogButtonBox(QDialogButtonBox::Close, this);
        exportar =
            botones->addButton(QStringLiteral("Exportar a excel"), QDialogButtonBox::ActionRole);
        exportar->setObjectName(QStringLiteral("btnExportar"));
        connect(exportar, &QPushButton::clicked, this,
                [this] { ejecutar(dm_.ui(), [this] { dm_.Exportar(wg::exportTable(*grid)); }); });
        connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);
        v->addWidget(botones);
    }
    wg::DBGrid* grid = nullptr;
    QPushButton* exportar = nullptr;

  private:
    TdmData& dm_;
    ds::Dataset cdsDetalle_;
};

}  // namespace

// Opens the records of one cell, given its row and column nodes in the pivot's axes. Returns null
// when the pivot has no open record set. The window is shown without blocking, so several cells
// can be compared side by side; it is a child of this one and deletes itself on closing.
QDialog* TfrmRiegos::Detalle(int filaNodo, int columnaNodo) {
    pv::Pivot& p = *grdRiegos->pivot();
    ds::Dataset* set = p.dataset();
    if (!set || !set->isActive()) return nullptr;
    QStringList partes;
    for (Area a : {Area::Row, Area::Column}) {
        const int nodo = a == Area::Row ? filaNodo : columnaNodo;
        QStringList ruta;
        // Climbs from the node to the root, node 0, putting each ancestor in front. A week under a
        // year reads "year / week"; node 0 itself gives an empty path and takes the grand total's
        // text. The row and column parts are then joined with a dot.
        for (int n = nodo; n > 0; n = p.axis(a).nodes[size_t(n)].parent)
            ruta.prepend(p.itemText(a, n));
        partes << (ruta.isEmpty() ? pv::Pivot::grandTotalText() : ruta.join(QStringLiteral(" / ")));
    }
    auto* d = new TfrmRegistros(dm_, *set, p.records(filaNodo, columnaNodo),
                                partes.join(QStringLiteral(" · ")), this);
    d->show();
    return d;
}

// Sets the starting layout: years and their weeks down the side, crops across, volume in the
// cells.
void TfrmRiegos::disponer(pv::Pivot& pivot) {
    namespace c = campos::consultaUsuario;
    pivot.beginUpdate();
    // Year, week and the plain date in the filter area all read the same FECHA column, so the two
    // groupings need names of their own. The year stands outside the week; by week alone, week 10
    // of different years would fall into one row.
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
    // The index follows the order of this list, from CICLO at 0 to AVANCE at 16, so moving a name
    // here moves its place in the filter area.
    for (const QString& f : {c::CICLO, c::EA, c::FECHA, c::GASTO, c::HORAS, c::INI, c::LAMINA,
                             c::LAMINA_BRUTA, c::PARCELA, c::ProdAgua, c::RENDIMIENTO, c::SIEMBRA,
                             c::TIPO, c::UBICACION, c::USUARIO, c::VARIEDAD, c::AVANCE})
        pivot.addField({.name = f, .source = f, .area = Area::Filter, .index = i++});
    pivot.endUpdate();
}

// Nothing is handed to the pivot here: its rows come from the consultation's source it was bound
// to in the constructor. The task is a local object, so the wait ends also when the query throws.
void TfrmRiegos::Consultar() {
    ejecutar(dm_.ui(), [this] {
        Tarea espera(dm_.ui(), QStringLiteral("Consultando los riegos…"));
        dm_.ConsultarRiegos();
    });
}

// Exports the cross table built by the pivot, not the records under it; those are exported from
// the window that Detalle opens.
xls::Table TfrmRiegos::TablaExportada() const {
    return pv::exportTable(*grdRiegos->pivot());
}
