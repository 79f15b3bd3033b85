/*
 * Builds a fixed-size dialog over dm.cdsSuelo, whose current record ties its parts together: the
 * combo moves it, and the editors below are bound to its fields. One loop over a table of captions
 * and fields creates the editors, leaving calculated fields read-only. The button passes the data
 * module to programacion::aceptarSuelo and closes the dialog only if that call completes.
 */
#include "ufrmSuelo.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/programacion.h"
#include "data/udmData.h"
#include "interaccionqt.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/lookup.h"

// dm must outlive the dialog, since dm_ and both handler lambdas hold references into it.
TfrmSuelo::TfrmSuelo(TdmData& dm, QWidget* parent)
    : TfrmBase(parent),
      dm_(dm),
      handlers_([&ui = dm.ui()](const std::function<void()>& fn) { ejecutar(ui, fn); },
                [&ui = dm.ui()](const QString& texto) { return ui.pregunta(texto); }) {
    setObjectName(QStringLiteral("frmSuelo"));
    setWindowTitle(QStringLiteral("Suelo"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(257, 313);

    ds::Dataset& suelo = dm.cdsSuelo;
    auto* grupo = new QGroupBox(QStringLiteral("Caracterización edáfica"), this);
    auto* form = new QFormLayout(grupo);
    form->setContentsMargins(8, 6, 8, 6);
    form->setVerticalSpacing(3);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Choosing a soil makes it the current one, and the other way round.
    auto* lista = new wg::LookupCombo(grupo);
    lista->setObjectName(QStringLiteral("cmbSuelos"));
    using namespace campos::suelo;
    lista->setList(&suelo, ID_SUELO, NOMBRE);
    lista->setUpperCase(true);
    lista->setListColumns({ARCILLA, ARENA, LIMO, DA, MO});
    // A negative recNo() means there is no current soil; the combo then gets a null key.
    auto mostrarActual = [lista, &suelo] {
        lista->setKeyValue(suelo.recNo() >= 0 ? suelo.value(ID_SUELO) : QVariant());
    };
    connect(&suelo, &ds::Dataset::currentChanged, lista, mostrarActual);
    // The signal reports only later changes, so the soil that is already current has to be shown
    // by hand once.
    mostrarActual();
    cmbSuelos = lista;
    form->addRow(QStringLiteral("Suelo"), cmbSuelos);

    // The order here is the order of the rows on the form.
    const std::pair<const char*, const QString&> filas[] = {
        {"Arcilla (%)", ARCILLA}, {"Arena (%)", ARENA},
        {"Limo (%)", LIMO},       {"Da (g/cm³)", DA},
        {"MO (%)", MO},           {"CC (cm³/cm³)", CC},
        {"PMP (cm³/cm³)", PMP},   {"Saturación", SATURACION},
        {"HA (%)", HA},
    };
    // Typing a number writes it at once, so the derived fields follow as the
    // user types; four decimals are all a water content needs, and fit.
    wg::NumberFormat numero;
    numero.decimals = 4;
    numero.read = [](const QString& t) { return programacion::leerNumero(t); };
    for (const auto& [etiqueta, campo] : filas) {
        auto* e = new wg::DBTextEdit(grupo);
        // editor() finds the widget by this name, so both must build it alike: field "CC" gives
        // "txtCC".
        e->setObjectName(QStringLiteral("txt") + campo);
        e->bind(&suelo, campo);
        e->setNumberFormat(numero);
        // The field definition is reached through the link, so bind() has to come first. Taking
        // the flag from the dataset means a field that becomes calculated there turns read-only
        // here and drops out of the tab order without a change to the table above.
        const bool calculado = e->link()->def()->calculated;
        e->setReadOnly(calculado);
        if (calculado) e->setFocusPolicy(Qt::NoFocus);
        // "Aceptar" is pressed on purpose, not by confirming a value.
        e->setEnterPressesDefault(false);
        // The captions hold UTF-8 characters such as "³" and "ó", hence fromUtf8.
        form->addRow(QString::fromUtf8(etiqueta), e);
    }

    btnCalcularHA = new QPushButton(QStringLiteral("Aceptar"), this);
    btnCalcularHA->setObjectName(QStringLiteral("btnCalcularHA"));
    connect(btnCalcularHA, &QPushButton::clicked, this, &TfrmSuelo::btnCalcularHAClick);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(8, 8, 8, 8);
    raiz->addWidget(grupo);
    raiz->addWidget(btnCalcularHA, 0, Qt::AlignHCenter);
}

// Searches nested children too, which it needs because the editors belong to the group box; a
// field without an editor gives nullptr.
QLineEdit* TfrmSuelo::editor(const QString& campo) const {
    return findChild<QLineEdit*>(QStringLiteral("txt") + campo);
}

void TfrmSuelo::btnCalcularHAClick() {
    bool aceptado = false;
    // aceptado is set only after aceptarSuelo returns, so an exception there leaves it false and
    // the dialog stays open with the soil still on view.
    wg::run([&] {
        programacion::aceptarSuelo(dm_);
        aceptado = true;
    });
    if (aceptado) accept();
}
