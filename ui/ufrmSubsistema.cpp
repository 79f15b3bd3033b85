/*
 * Builds a small fixed-size dialog whose combo and the dataset dm.cdsSubsistema follow each other:
 * the dataset's current record is the selection, and the dialog keeps no copy of it. The
 * constructor first has the system located, then binds the list and shows the current record. The
 * button closes the dialog and leaves the work to programacion::elegirSubsistema, which receives
 * only the data module.
 */
#include "ufrmSubsistema.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "data/programacion.h"
#include "data/udmData.h"
#include "interaccionqt.h"
#include "platform/widgets/lookup.h"

TfrmSubsistema::TfrmSubsistema(TdmData& dm, QWidget* parent)
    : TfrmBase(parent),
      dm_(dm),
      handlers_([&ui = dm.ui()](const std::function<void()>& fn) { ejecutar(ui, fn); },
                [&ui = dm.ui()](const QString& texto) { return ui.pregunta(texto); }) {
    setObjectName(QStringLiteral("frmSubsistema"));
    setWindowTitle(QStringLiteral("Subsistema de riego"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(249, 65);

    // Runs before the signals below are connected, so the combo learns of any move it causes in
    // cdsSubsistema from the direct mostrarActual() call.
    FormCreate();

    ds::Dataset& sub = dm.cdsSubsistema;
    // Choosing an entry makes it the current subsystem, and the other way
    // round; a new system (the list's master) brings its own current one.
    auto* lista = new wg::LookupCombo(this);
    lista->setObjectName(QStringLiteral("cmbSubsistema"));
    lista->setList(&sub, campos::subsistema::ID_SUBSISTEMA, campos::subsistema::NOMBRE);
    lista->setUpperCase(true);
    // Without a current record (recNo() below zero) the combo gets a null key and no field is
    // read.
    auto mostrarActual = [lista, &sub] {
        lista->setKeyValue(sub.recNo() >= 0 ? sub.value(campos::subsistema::ID_SUBSISTEMA)
                                            : QVariant());
    };
    // With lista as context object, both connections end when the combo is destroyed.
    connect(&sub, &ds::Dataset::currentChanged, lista, mostrarActual);
    connect(&sub, &ds::Dataset::reset, lista, mostrarActual);
    mostrarActual();
    cmbSubsistema = lista;

    btnElegir = new QPushButton(QStringLiteral("Elegir"), this);
    btnElegir->setObjectName(QStringLiteral("btnElegir"));
    btnElegir->setDefault(true);
    connect(btnElegir, &QPushButton::clicked, this, &TfrmSubsistema::btnElegirClick);

    auto* etiqueta = new QLabel(QStringLiteral("Subsistema"), this);
    etiqueta->setBuddy(cmbSubsistema);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(4);
    grid->addWidget(etiqueta, 0, 0);
    grid->addWidget(cmbSubsistema, 0, 1);
    grid->addWidget(btnElegir, 1, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
}

void TfrmSubsistema::FormCreate() {
    programacion::localizarSistema(dm_);
}

// accept() comes first, so the dialog's result does not depend on how elegirSubsistema ends.
void TfrmSubsistema::btnElegirClick() {
    accept();
    wg::run([this] { programacion::elegirSubsistema(dm_); });
}
