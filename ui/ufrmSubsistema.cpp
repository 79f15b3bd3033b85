#include "ufrmSubsistema.h"

#include <QComboBox>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>

#include "data/programacion.h"
#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/datasetmodel.h"
#include "listamayusculas.h"

TfrmSubsistema::TfrmSubsistema(TdmData& dm, QWidget* parent) : TfrmBase(parent), dm_(dm) {
    setObjectName(QStringLiteral("frmSubsistema"));
    setWindowTitle(QStringLiteral("Subsistema de riego"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(249, 65);

    FormCreate();

    ds::Dataset& sub = dm.cdsSubsistema;
    cmbSubsistema = new QComboBox(this);
    cmbSubsistema->setObjectName(QStringLiteral("cmbSubsistema"));
    auto* modelo = new ds::DatasetModel(&sub, cmbSubsistema);
    modelo->setColumns({campos::subsistema::NOMBRE});
    modelo->setReadOnly(true);
    auto* lista = new ListaMayusculas(cmbSubsistema);
    lista->setSourceModel(modelo);
    cmbSubsistema->setModel(lista);
    cmbSubsistema->setCurrentIndex(sub.recNo());
    // Choosing an entry makes it the current subsystem, and the other way round.
    connect(cmbSubsistema, &QComboBox::activated, this, [&sub](int i) { sub.moveTo(i); });
    connect(&sub, &ds::Dataset::currentChanged, cmbSubsistema, [this](int row) {
        if (cmbSubsistema->currentIndex() != row) cmbSubsistema->setCurrentIndex(row);
    });
    connect(&sub, &ds::Dataset::reset, cmbSubsistema,
            [this, &sub] { cmbSubsistema->setCurrentIndex(sub.recNo()); });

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

void TfrmSubsistema::btnElegirClick() {
    accept();
    try {
        programacion::elegirSubsistema(dm_);
    } catch (const ds::DataError& e) {
        dm_.ui().error(QStringLiteral("Zanjeta"), e.message());
    }
}
