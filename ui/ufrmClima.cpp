#include "ufrmClima.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "dataset/values.h"
#include "interaccionqt.h"
#include "mail/informes.h"
#include "mail/ufrmCorreos.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridexport.h"
#include "platform/widgets/ribbon.h"

TfrmClima::TfrmClima(TdmData& dm, QWidget* parent)
    : TfrmConsulta(dm, {.pagina = "Consulta", .grupo = "Clima"}, parent) {
    setObjectName(QStringLiteral("frmClima"));
    setWindowTitle(QStringLiteral("Clima"));
    // Wide enough for every column's caption; a reader who wants more of the
    // stage or more days drags the border.
    setMinimumSize(720, 467);
    resize(900, 520);

    // ---- the ribbon: the third command, then the six column items
    actEnviarCorreo = comando("actEnviarCorreo", "Enviar por correo", nullptr, {"mail-send"});
    actEnviarCorreo->onExecute([this] { EnviarCorreo(); });
    barConsulta->addLargeButton(actEnviarCorreo);
    barColumnas = tabConsulta->addGroup(QStringLiteral("Columnas"));

    auto* centro = new QWidget;
    auto* h = new QHBoxLayout(centro);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(10);

    // ---- the dates and the crop type's thresholds, in one column
    auto* fechas = new QWidget(centro);
    fechas->setObjectName(QStringLiteral("pnlFechas"));
    fechas->setFixedWidth(165);
    auto* c = new QVBoxLayout(fechas);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(3);
    auto fila = [&](const char* titulo, QWidget* control) {
        auto* l = new QLabel(QString::fromUtf8(titulo), fechas);
        l->setBuddy(control);
        c->addWidget(l);
        c->addWidget(control);
        c->addSpacing(6);
    };
    dtpInicial = new wg::DateEdit(fechas);
    dtpInicial->setObjectName(QStringLiteral("dtpInicial"));
    fila("Fecha inicial", dtpInicial);
    dtpFinal = new wg::DateEdit(fechas);
    dtpFinal->setObjectName(QStringLiteral("dtpFinal"));
    fila("Fecha final", dtpFinal);
    auto umbral = [&](const char* nombre, const QString& campo) {
        auto* e = new wg::DBTextEdit(fechas);
        e->setObjectName(QString::fromLatin1(nombre));
        e->setReadOnly(true);
        e->bind(dm_.dataSource(fuentes::dsTipo), campo);
        return e;
    };
    txtTumin = umbral("txtTumin", campos::tipo::TUMIN);
    fila("Temp. umbral mínima (°C)", txtTumin);
    txtTumax = umbral("txtTumax", campos::tipo::TUMAX);
    fila("Temp. umbral máxima (°C)", txtTumax);
    c->addStretch(1);
    h->addWidget(fechas);

    // ---- the series
    namespace k = campos::clima;
    grdClima = new wg::DBGrid(centro);
    grdClima->setObjectName(QStringLiteral("grdClima"));
    grdClima->setDataset(dm_.dataSource(fuentes::dsClima));
    grdClima->setColumns({{.field = k::FECHA, .width = 80},
                          {.field = k::ETO, .width = 88},
                          {.field = k::TEMP, .width = 112},
                          {.field = k::DGC, .width = 46},
                          {.field = k::ACUMULADO, .width = 80},
                          {.field = k::ETAPA, .upperCase = true},
                          {.field = k::ESTIMADO, .editor = wg::GridColumn::Editor::Check}});
    grdClima->view()->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    grdClima->setReadOnly(true);
    // The days the station did not observe, filled from its climatology, shaded
    // as the balance shades its forecast.
    grdClima->setContentStyle([this](int fila, int) -> std::optional<QColor> {
        ds::Dataset& s = dm_.cdsClima;
        if (!s.isActive() || fila < 0 || fila >= s.recordCount()) return std::nullopt;
        if (s.valueAt(fila, s.fieldIndex(campos::clima::ESTIMADO)).toBool())
            return QColor(255, 243, 205);
        return std::nullopt;
    });
    h->addWidget(grdClima, 1);
    pnlConsulta->setWidget(centro);

    // One item per column, in the columns' order; all start checked, as all
    // columns start visible.
    const std::pair<const char*, const char*> items[] = {{"chkFecha", "Fecha"},
                                                         {"chkEto", "Eto"},
                                                         {"chkTemp", "Temperatura"},
                                                         {"chkDGC", "Grados día"},
                                                         {"chkAcumulado", "Grados día acumulados"},
                                                         {"chkEtapa", "Etapa Fenológica"},
                                                         {"chkEstimado", "Estimado"}};
    QCheckBox** destinos[] = {&chkFecha,     &chkEto,   &chkTemp,    &chkDGC,
                              &chkAcumulado, &chkEtapa, &chkEstimado};
    for (int i = 0; i < 7; ++i) {
        const QString t = QString::fromUtf8(items[i].second);
        wg::Command* a = acciones->add(QString::fromLatin1(items[i].first), t, t, QIcon());
        a->setCheckable(true);
        a->setChecked(true);
        // chkFechaPropertiesChange and its five fellows: the column follows the item.
        connect(a, &QAction::toggled, this,
                [this, i](bool on) { grdClima->view()->setColumnHidden(i, !on); });
        QCheckBox* chk = barColumnas->addCheckItem(a);
        chk->setObjectName(QString::fromLatin1(items[i].first));
        *destinos[i] = chk;
    }

    setTabOrder(dtpInicial, dtpFinal);
    setTabOrder(dtpFinal, txtTumin);
    setTabOrder(txtTumin, txtTumax);
    setTabOrder(txtTumax, grdClima->view());
    FormCreate();
}

void TfrmClima::FormCreate() {
    ds::Dataset& siembra = dm_.cdsSiembra;
    dtpInicial->setValue(siembra.isActive() && !siembra.isEmpty()
                             ? siembra.field(campos::siembra::FECHA).asDateTime()
                             : QDateTime());
    dtpFinal->setValue(ds::wallClock(QDate::currentDate()));
}

void TfrmClima::showEvent(QShowEvent* e) {
    TfrmConsulta::showEvent(e);
    if (fechaPedida_) return;
    fechaPedida_ = true;
    // Once the window is up: the wait shows in it, not in its owner.
    abriendo_ = true;
    QTimer::singleShot(0, this, [this] {
        FechaDelServidor();
        abriendo_ = false;
    });
}

void TfrmClima::FechaDelServidor() {
    // The server's today: a demo or a station's record that ends earlier
    // would otherwise run years past the season on the climatology.
    try {
        const QDate servidor = dm_.HoyDelServidor();
        if (servidor.isValid()) dtpFinal->setValue(ds::wallClock(servidor));
    } catch (const std::exception&) {
    }
}

void TfrmClima::Consultar() {
    ejecutar(dm_.ui(), [this] {
        Tarea espera(dm_.ui(), QStringLiteral("Consultando el clima…"));
        if (dtpInicial->isEmpty()) {
            dm_.ui().mensaje(QStringLiteral("Debe seleccionar una fecha inicial"));
            return;
        }
        if (dtpFinal->isEmpty()) {
            dm_.ui().mensaje(QStringLiteral("Debe seleccionar una fecha final"));
            return;
        }
        dm_.ConsultarClima(dtpInicial->value(), dtpFinal->value());
    });
}

xls::Table TfrmClima::TablaExportada() const {
    return wg::exportTable(*grdClima);
}

void TfrmClima::EnviarCorreo() {
    ejecutar(dm_.ui(), [this] {
        TfrmCorreos correos(dm_.ui(), this);
        informes::Componer(correos.Mensaje,
                           informes::InformeClima(dm_.cdsParcela, dm_.cdsSiembra,
                                                  dtpInicial->text(), dm_.cdsClima));
        correos.exec();
    });
}
