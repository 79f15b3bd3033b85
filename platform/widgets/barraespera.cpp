#include "barraespera.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

namespace wg {

BarraEspera::BarraEspera(QWidget* ventana) : QFrame(ventana) {
    setObjectName(QStringLiteral("barEspera"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 3, 4, 3);
    lblTarea = new QLabel(this);
    lblTarea->setObjectName(QStringLiteral("lblTarea"));
    lblTarea->setWordWrap(true);  // a narrow window (the start-up's) shows it whole
    h->addWidget(lblTarea, 1);
    prgRespuesta = new QProgressBar(this);
    prgRespuesta->setObjectName(QStringLiteral("prgRespuesta"));
    prgRespuesta->setMaximumWidth(180);
    prgRespuesta->setVisible(false);
    h->addWidget(prgRespuesta);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setCursor(Qt::ArrowCursor);
    h->addWidget(btnCancelar);
    connect(btnCancelar, &QPushButton::clicked, this, &BarraEspera::cancelar);
    ventana->installEventFilter(this);
    colocar();
}

void BarraEspera::setTarea(const QString& texto) {
    tarea_ = texto;
    mostrarTexto();
}

void BarraEspera::setSegundos(int segundos) {
    if (segundos == segundos_) return;
    segundos_ = segundos;
    mostrarTexto();
}

void BarraEspera::setProgreso(qint64 recibidos, qint64 total) {
    if (total <= 0) {
        // A streamed answer announces no length: a moving bar and the bytes so far.
        if (recibidos <= 0 || recibidos == recibidos_) return;
        recibidos_ = recibidos;
        prgRespuesta->setVisible(true);
        prgRespuesta->setRange(0, 0);
        mostrarTexto();
        return;
    }
    recibidos_ = 0;
    prgRespuesta->setVisible(true);
    // In kilobytes: the bar's range is an int.
    prgRespuesta->setRange(0, int(qMax<qint64>(1, total / 1024)));
    prgRespuesta->setValue(int(qMin(recibidos, total) / 1024));
    prgRespuesta->setFormat(
        QStringLiteral("%1 de %2")
            .arg(QLocale().formattedDataSize(recibidos), QLocale().formattedDataSize(total)));
}

void BarraEspera::mostrarTexto() {
    QStringList detalle;
    if (segundos_ > 0) detalle << QStringLiteral("%1 s").arg(segundos_);
    if (recibidos_ > 0)
        detalle << QStringLiteral("%1 recibidos").arg(QLocale().formattedDataSize(recibidos_));
    lblTarea->setText(detalle.isEmpty() ? tarea_
                                        : QStringLiteral("%1 (%2)").arg(
                                              tarea_, detalle.join(QStringLiteral(", "))));
    colocar();  // a text that wraps anew may need another line
}

bool BarraEspera::eventFilter(QObject* o, QEvent* e) {
    if (o == parent() && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest))
        colocar();
    return false;
}

void BarraEspera::colocar() {
    auto* ventana = parentWidget();
    const int alto = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(ventana->width())
                                                   : sizeHint().height();
    setGeometry(0, ventana->height() - alto, ventana->width(), alto);
    raise();
}

}  // namespace wg
