/*
 * Builds a read-only grid over the calendar's record set with a footer label below it, and fills
 * both after the window has appeared. The constructor only lays out and binds. A show asked for by
 * the program queues FormShow on the event loop, which has the calendar filled and then writes the
 * footer from it. The flag abriendo_ covers the time from the show event to the end of that queued
 * call.
 */
#include "ufrmPlan.h"

#include <QHeaderView>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "interaccionqt.h"
#include "platform/widgets/dbgrid.h"

TfrmPlan::TfrmPlan(TdmData& dm, QWidget* parent) : TfrmBase(parent), dm_(dm), calendario_(dm) {
    setObjectName(QStringLiteral("frmPlan"));
    setWindowTitle(QStringLiteral("Calendario Preliminar"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(990, 643);
    centrarEnPantalla();

    ds::Dataset& p = calendario_.cdsPredicciones;
    namespace l = campos::lamina;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    grdPlan = new wg::DBGrid(this);
    grdPlan->setObjectName(QStringLiteral("grdPlan"));
    grdPlan->setDataset(&p);
    // Each column as wide as its caption, the stage taking the rest.
    grdPlan->setColumns({{.field = l::NUMERO_RIEGO},
                         {.field = l::FECHA_RIEGO, .dateOnly = true, .width = 80},
                         {.field = l::LAMINA},
                         {.field = QStringLiteral("LAMINA_BRUTA")},
                         {.field = QStringLiteral("TIEMPO")},
                         {.field = l::DGCA, .width = 80},
                         {.field = l::ETAPA, .upperCase = true}});
    grdPlan->setReadOnly(true);
    grdPlan->view()->horizontalHeader()->setStretchLastSection(true);
    grdPlan->setSummary(l::NUMERO_RIEGO, wg::Summary::Count);
    grdPlan->setSummary(l::LAMINA, wg::Summary::Sum);
    grdPlan->setSummary(QStringLiteral("LAMINA_BRUTA"), wg::Summary::Sum);
    grdPlan->setSummary(l::DGCA, wg::Summary::Max);
    v->addWidget(grdPlan);
    lblPie = new QLabel(this);
    lblPie->setObjectName(QStringLiteral("lblPie"));
    lblPie->setContentsMargins(8, 4, 8, 6);
    lblPie->setWordWrap(true);
    v->addWidget(lblPie);
}

void TfrmPlan::showEvent(QShowEvent* e) {
    TfrmBase::showEvent(e);
    // Spontaneous shows come from the window system, as when a minimised window is restored; they
    // keep the rows already there.
    if (e->spontaneous()) return;
    // Asked from inside showEvent, the call would wait before the window is on
    // screen, and its status line would stand in the owner's.
    abriendo_ = true;
    // The window is the timer's context object, so the queued call is dropped if the window is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        FormShow();
        abriendo_ = false;
    });
}

void TfrmPlan::FormShow() {
    ejecutar(dm_.ui(), [this] {
        // Declared before pie and therefore destroyed after it: the footer is written while the
        // task is still open, and both are finished before an error reaches ejecutar.
        Tarea espera(dm_.ui(), QStringLiteral("Calculando el plan de riegos…"));
        struct Pie {
            TfrmPlan* w;
            ~Pie() { w->lblPie->setText(w->calendario_.Pie()); }
        } pie{this};  // also when filling failed half-way
        calendario_.Llenar();
    });
}
