#include "ufrmSplash.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Elige un cultivo"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 2);
    layout->setSpacing(4);
    cmbName = new QComboBox(this);
    cmbName->setObjectName(QStringLiteral("cmbName"));
    cmbName->setEditable(false);  // only its own items
    cmbName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btnElegir = new QPushButton(QStringLiteral("Elegir"), this);
    btnElegir->setObjectName(QStringLiteral("btnElegir"));
    btnElegir->setDefault(true);
    lblLoad = new QLabel(this);
    lblLoad->setObjectName(QStringLiteral("lblLoad"));
    lblLoad->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(cmbName);
    layout->addWidget(btnElegir, 0, Qt::AlignHCenter);
    layout->addWidget(lblLoad);
    connect(btnElegir, &QPushButton::clicked, this, &TfrmSplash::btnElegirClick);
    setFixedSize(QSize(194, 71).expandedTo(sizeHint()));
}

void TfrmSplash::btnElegirClick() {
    close();
}

int TfrmSplash::elegida() const {
    return cmbName->currentIndex();
}

void TfrmSplash::cerrarEleccion() {
    cmbName->setEnabled(false);
    btnElegir->setEnabled(false);
}

void TfrmSplash::setItems(const QStringList& items) {
    cmbName->clear();
    cmbName->addItems(items);
    cmbName->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    if (!items.isEmpty()) cmbName->setCurrentIndex(0);
    const int ancho = std::min(cmbName->sizeHint().width() + 16, 600);
    if (ancho > width()) setFixedWidth(ancho);
}

void TfrmSplash::setLoad(const QString& texto) {
    lblLoad->setText(texto);
    if (lblLoad->sizeHint().width() > width()) setFixedWidth(lblLoad->sizeHint().width() + 16);
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
