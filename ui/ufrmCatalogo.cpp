#include "ufrmCatalogo.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "interaccionqt.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/ribbon.h"

TfrmCatalogo::TfrmCatalogo(TdmData& dm, QWidget* parent)
    : TfrmBase(parent),
      dm_(dm),
      handlers_([&ui = dm.ui()](const std::function<void()>& fn) { ejecutar(ui, fn); },
                [&ui = dm.ui()](const QString& texto) { return ui.pregunta(texto); }) {
    setObjectName(QStringLiteral("frmCatalogo"));
    setWindowTitle(QStringLiteral("Catalogo"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(592, 566);

    acciones_ = new wg::CommandList(this);
    auto icono = [](const char* nombre) {
        return wg::themeIcon({nombre}, QString::fromLatin1(nombre));
    };
    actNuevo = acciones_->add(QStringLiteral("actNuevo"), QStringLiteral("Nuevo"),
                              QStringLiteral("Nuevo"), icono("document-new"));
    actGuardar = acciones_->add(QStringLiteral("actGuardar"), QStringLiteral("Guardar"),
                                QStringLiteral("Guardar"), icono("document-save"));
    actEliminar = acciones_->add(QStringLiteral("actEliminar"), QStringLiteral("Eliminar"),
                                 QString(), icono("edit-delete"));
    actCancelar = acciones_->add(QStringLiteral("actCancelar"), QStringLiteral("Cancelar"),
                                 QStringLiteral("Cancelar"), icono("dialog-cancel"));
    actAnterior = acciones_->add(QStringLiteral("actAnterior"), QStringLiteral("Anterior"),
                                 QStringLiteral("Anterior"), icono("go-previous"));
    actSiguiente = acciones_->add(QStringLiteral("actSiguiente"), QStringLiteral("Siguiente"),
                                  QStringLiteral("Siguiente"), icono("go-next"));
    for (wg::Command* c :
         {actNuevo, actGuardar, actEliminar, actCancelar, actAnterior, actSiguiente})
        c->setProperty("categoria", QStringLiteral("Dataset"));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    cinta = new wg::Ribbon(this);
    cinta->setObjectName(QStringLiteral("cinta"));
    tabAcciones = cinta->addPage(QStringLiteral("Acciones"));
    barDatos = tabAcciones->addGroup(QStringLiteral("Datos"));
    for (wg::Command* c :
         {actNuevo, actGuardar, actEliminar, actCancelar, actAnterior, actSiguiente})
        barDatos->addLargeButton(c);
    v->addWidget(cinta);

    pgcDatos = new QTabWidget(this);
    pgcDatos->setObjectName(QStringLiteral("pgcDatos"));
    pgcDatos->setDocumentMode(true);
    tabListado = new QWidget;
    tabListado->setObjectName(QStringLiteral("tabListado"));
    tabDatos = new QWidget;
    tabDatos->setObjectName(QStringLiteral("tabDatos"));
    pgcDatos->addTab(tabListado, QStringLiteral("Listado"));
    pgcDatos->addTab(tabDatos, QStringLiteral("Datos"));
    v->addWidget(pgcDatos, 1);

    auto* lv = new QVBoxLayout(tabListado);
    lv->setContentsMargins(4, 4, 4, 4);
    grdDatos = new wg::DBGrid(tabListado);
    grdDatos->setObjectName(QStringLiteral("grdDatos"));
    lv->addWidget(grdDatos);
    connect(grdDatos, &wg::DBGrid::cellDoubleClicked, this, &TfrmCatalogo::grdDatosCellDblClick);

    auto* dv = new QVBoxLayout(tabDatos);
    dv->setContentsMargins(0, 0, 0, 0);
    sbDatos = new QScrollArea(tabDatos);
    sbDatos->setObjectName(QStringLiteral("sbDatos"));
    sbDatos->setWidgetResizable(true);
    sbDatos->setFrameShape(QFrame::NoFrame);
    datos = new QWidget;
    datos->setObjectName(QStringLiteral("datos"));
    sbDatos->setWidget(datos);
    dv->addWidget(sbDatos);

    lblPendientes = new QLabel(this);
    lblPendientes->setObjectName(QStringLiteral("lblPendientes"));
    lblPendientes->setContentsMargins(8, 3, 8, 3);
    lblPendientes->setStyleSheet(
        QStringLiteral("QLabel { background: #fff4ce; color: #5c4300; border-top: 1px solid "
                       "#e0c770; }"));
    lblPendientes->hide();
    v->addWidget(lblPendientes);
    connect(acciones_, &wg::CommandList::updated, this, &TfrmCatalogo::actualizarPendientes);

    connect(actEliminar, &QAction::triggered, this, &TfrmCatalogo::actEliminarExecute);
}

TfrmCatalogo::~TfrmCatalogo() = default;

QAction* TfrmCatalogo::accion(const QString& name) const {
    return acciones_->command(name);
}
wg::Command* TfrmCatalogo::comando(const QString& name) const {
    return acciones_->command(name);
}

void TfrmCatalogo::ejecutarComando(const std::function<void()>& fn) {
    ejecutar(dm_.ui(), fn);
}

void TfrmCatalogo::setListSource(const QString& dataSource, const QString& listColumn) {
    lista_ = dm_.dataSource(dataSource);
    grdDatos->setDataset(lista_);
    wg::GridColumn c;
    c.field = listColumn;
    c.upperCase = true;
    c.width = 260;
    grdDatos->setColumns({c});
    grdDatos->setReadOnly(true);
    grdDatos->view()->horizontalHeader()->setStretchLastSection(true);
}

void TfrmCatalogo::FormCreate() {
    if (!lista_) {
        for (wg::Command* c : {actNuevo, actGuardar, actCancelar, actAnterior, actSiguiente})
            c->setEnabled(false);
        return;
    }
    ds::Dataset* l = lista_;
    auto editando = [l] { return l->isEditing(); };
    actNuevo->setEnabledRule([l] { return l->isActive(); });
    // Unsent changes keep "Guardar" on, so a failed send can be tried again.
    actGuardar->setEnabledRule([this, editando] { return editando() || dm_.HayCambios(); });
    actCancelar->setEnabledRule(editando);
    actAnterior->setEnabledRule([l] { return l->isActive() && !l->bof(); });
    actSiguiente->setEnabledRule([l] { return l->isActive() && !l->eof(); });
    actEliminar->setEnabledRule([l] { return l->recordCount() > 0; });
    actNuevo->onExecute([l] { l->insert(); });
    actGuardar->onExecute([this] { actGuardarExecute(); });
    actCancelar->onExecute([l] { l->cancel(); });
    actAnterior->onExecute([l] { l->prior(); });
    actSiguiente->onExecute([l] { l->next(); });
    acciones_->update();
    actEliminarUpdate();
}

// Asks before deleting; the question the list record set deserves, not a save prompt.
void TfrmCatalogo::actEliminarExecute() {
    if (!lista_) return;
    if (!dm_.ui().pregunta(preguntaEliminar())) return;
    ejecutarComando([this] { lista_->remove(); });
    actEliminarUpdate();
}

// Without a list record set the command keeps whatever state it had.
void TfrmCatalogo::actEliminarUpdate() {
    actEliminar->updateEnabled();
}

void TfrmCatalogo::actGuardarExecute() {
    Tarea tarea(dm_.ui(), QStringLiteral("Guardando los cambios…"));
    if (lista_->isEditing())
        lista_->post();
    else
        dm_.EnviarPendientes();
}

void TfrmCatalogo::actualizarPendientes() {
    const int n = lista_ && lista_->isActive() && lista_->root() == &dm_.cdsUsuario
                      ? dm_.CambiosSinEnviar()
                      : 0;
    if (n == 0) {
        lblPendientes->hide();
        return;
    }
    // What waits for a decision is not sent by "Guardar": it is said apart.
    const int espera = dm_.CambiosEnEspera();
    QString texto;
    if (n > espera)
        texto = n - espera == 1
                    ? QStringLiteral("1 cambio sin enviar al servidor; «Guardar» lo envía")
                    : QStringLiteral("%1 cambios sin enviar al servidor; «Guardar» los envía")
                          .arg(n - espera);
    if (espera > 0)
        texto += (texto.isEmpty() ? QString() : QStringLiteral(". ")) +
                 (espera == 1 ? QStringLiteral("1 cambio dejado para decidir después: se conserva "
                                               "en este equipo hasta la siguiente sesión")
                              : QStringLiteral("%1 cambios dejados para decidir después: se "
                                               "conservan en este equipo hasta la siguiente sesión")
                                    .arg(espera));
    lblPendientes->setText(texto);
    lblPendientes->show();
}

void TfrmCatalogo::grdDatosCellDblClick() {
    pgcDatos->setCurrentWidget(tabDatos);
}
