/*
 * Puts a name editor and a rainfall grid on the catalogue's data page, both tied to sources of the
 * shared data module rather than to copies. The list inherited from the catalogue uses the same
 * gauge source and name field as the editor. Before a deletion, the question is worded by looking
 * up which plots refer to the current gauge.
 */
#include "ufrmPluviometros.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "data/udmData.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/dbgrid.h"

TfrmPluviometros::TfrmPluviometros(TdmData& dm, QWidget* parent) : TfrmCatalogo(dm, parent) {
    setObjectName(QStringLiteral("frmPluviometros"));
    setWindowTitle(QStringLiteral("Pluviometros"));
    setListSource(fuentes::dsPluviometro, campos::pluviometro::NOMBRE);

    auto* v = new QVBoxLayout(datos);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(4);
    auto* lblNombre = new QLabel(QStringLiteral("Nombre"), datos);
    lblNombre->setObjectName(QStringLiteral("lblNombre"));
    txtNombre = new wg::DBTextEdit(datos);
    txtNombre->setObjectName(QStringLiteral("txtNombre"));
    txtNombre->setUpperCase(true);
    txtNombre->bind(dm.dataSource(fuentes::dsPluviometro), campos::pluviometro::NOMBRE);
    lblNombre->setBuddy(txtNombre);
    v->addWidget(lblNombre);
    v->addWidget(txtNombre);

    grdLluvias = new wg::DBGrid(datos);
    grdLluvias->setObjectName(QStringLiteral("grdLluvias"));
    grdLluvias->setDataset(dm.dataSource(fuentes::dsLluvia));
    wg::GridColumn fecha;
    fecha.field = campos::lluvia::FECHA;
    fecha.editor = wg::GridColumn::Editor::Date;
    fecha.width = 140;
    wg::GridColumn pp;
    pp.field = campos::lluvia::PP;
    pp.width = 120;
    grdLluvias->setColumns({fecha, pp});
    // Rows can be entered from the keyboard alone: the editors stay open and Enter moves on to the
    // next cell.
    grdLluvias->setAllowAppend(true);
    grdLluvias->setAllowDelete(true);
    grdLluvias->setAlwaysShowEditors(true);
    grdLluvias->setEnterMovesToNextCell(true);
    grdLluvias->setSummary(campos::lluvia::PP, wg::Summary::Sum);
    grdLluvias->setNavigatorButtons(wg::NavButton::Append | wg::NavButton::Delete |
                                    wg::NavButton::Cancel);
    v->addWidget(grdLluvias, 1);

    // Fields of the gauge kept on the page for a later use, never shown.
    namespace p = campos::pluviometro;
    // These editors are bound to no record set. Each can be found by its object name, "txt" plus
    // the field name, and carries that field name in the property "campo".
    for (const QString& campo : {p::ALTITUD, p::ALTURA, p::LATITUD, p::LONGITUD, p::UBICACION}) {
        auto* e = new QLineEdit(datos);
        e->setObjectName(QStringLiteral("txt") + campo);
        e->setProperty("campo", campo);
        e->hide();
    }
    for (const char* texto : {"Registros", "Altitud (msnm)", "Altura (m)", "Ubicacion",
                              "Latitud (°)", "Longitud (°)"}) {
        auto* l = new QLabel(QString::fromUtf8(texto), datos);
        l->hide();
    }

    pgcDatos->setCurrentWidget(tabDatos);
    // Called last, so the page's widgets already exist and are bound when it runs.
    FormCreate();
}

// Compares the current gauge's key with the gauge key of each row in the plots' set. The rows are
// read by index, without moving to another plot.
QString TfrmPluviometros::preguntaEliminar() const {
    ds::Dataset& g = dm_.cdsPluviometro;
    ds::Dataset& p = dm_.cdsParcela;
    const QVariant clave = g.value(campos::pluviometro::ID_PLUVIOMETRO);
    const QString nombre = g.value(campos::pluviometro::NOMBRE).toString().trimmed();
    QStringList parcelas;
    const int k = p.fieldIndex(campos::parcela::ID_PLUVIOMETRO);
    const int n = p.fieldIndex(campos::parcela::NOMBRE);
    // Two invalid QVariants compare equal, so without the isValid test a missing key could match
    // plots that have no gauge.
    for (int r = 0; r < p.recordCount(); ++r)
        if (clave.isValid() && p.valueAt(r, k) == clave)
            parcelas << QStringLiteral("«%1»").arg(p.valueAt(r, n).toString().trimmed());
    const QString cual = nombre.isEmpty() ? QStringLiteral("el pluviómetro sin nombre")
                                          : QStringLiteral("el pluviómetro «%1»").arg(nombre);
    if (parcelas.isEmpty()) return QStringLiteral("¿Desea eliminar %1?").arg(cual);
    // For a gauge NORTE serving plots A and B the text begins "El pluviómetro «NORTE» sirve a las
    // parcelas «A», «B»". The three values go in with one arg call, so a percent sign and digit
    // inside a name are not taken for a placeholder.
    return QStringLiteral(
               "%1 sirve a %2 %3; esas parcelas quedarán sin pluviómetro. "
               "¿Desea eliminarlo?")
        .arg(cual.left(1).toUpper() + cual.mid(1),
             parcelas.size() == 1 ? QStringLiteral("la parcela") : QStringLiteral("las parcelas"),
             parcelas.join(QStringLiteral(", ")));
}
