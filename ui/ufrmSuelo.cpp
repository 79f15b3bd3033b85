#include "ufrmSuelo.h"

#include <cmath>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "data/programacion.h"
#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "listamayusculas.h"

namespace {

// A line editor bound to one field of a record set's current record. Typing
// a number writes it at once, so derived fields follow as the user types; a
// text that is not a number is refused when the editor is left.
class EditorCampo : public QLineEdit {
  public:
    EditorCampo(TdmData& dm, ds::Dataset& set, const QString& campo, QWidget* parent)
        : QLineEdit(parent), dm_(dm), set_(set), campo_(set.requireField(campo)) {
        setObjectName(QStringLiteral("txt") + campo);
        const bool calculado = set.fieldDef(campo_).calculated;
        setReadOnly(calculado);
        if (calculado) setFocusPolicy(Qt::NoFocus);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto refrescar = [this] { mostrar(); };
        connect(&set_, &ds::Dataset::reset, this, refrescar);
        connect(&set_, &ds::Dataset::currentChanged, this, refrescar);
        connect(&set_, &ds::Dataset::stateChanged, this, refrescar);
        connect(&set_, &ds::Dataset::rowChanged, this, [this](int row) {
            if (row == set_.recNo()) mostrar();
        });
        connect(this, &QLineEdit::textEdited, this,
                [this](const QString& t) { escribir(t, false); });
        connect(this, &QLineEdit::editingFinished, this, [this] {
            if (isModified()) escribir(text(), true);
            setModified(false);
            mostrar();
        });
        mostrar();
    }

  protected:
    // Enter commits what was typed and stays here: the dialog's "Aceptar"
    // is pressed on purpose, not by confirming a value.
    void keyPressEvent(QKeyEvent* e) override {
        QLineEdit::keyPressEvent(e);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) e->accept();
    }

  private:
    void mostrar() {
        if (escribiendo_) return;
        if (!set_.isActive() || set_.isEmpty()) {
            setText(QString());
            return;
        }
        const QVariant v = set_.field(campo_).value();
        // Four decimals are all a water content needs, and fit the editor.
        setText(v.isValid() ? programacion::textoNumero(std::round(ds::toDouble(v) * 1e4) / 1e4)
                            : QString());
    }

    void escribir(const QString& t, bool final) {
        QVariant v;
        if (!t.trimmed().isEmpty()) {
            try {
                v = programacion::leerNumero(t);
            } catch (const ds::DataError& e) {
                if (final) dm_.ui().error(QStringLiteral("Zanjeta"), e.message());
                return;
            }
        }
        escribiendo_ = true;
        try {
            set_.edit();
            set_.field(campo_).setValue(v);
        } catch (const ds::DataError& e) {
            escribiendo_ = false;
            dm_.ui().error(QStringLiteral("Zanjeta"), e.message());
            return;
        }
        escribiendo_ = false;
    }

    TdmData& dm_;
    ds::Dataset& set_;
    int campo_;
    bool escribiendo_ = false;
};

}  // namespace

TfrmSuelo::TfrmSuelo(TdmData& dm, QWidget* parent) : TfrmBase(parent), dm_(dm) {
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

    cmbSuelos = new QComboBox(grupo);
    cmbSuelos->setObjectName(QStringLiteral("cmbSuelos"));
    auto* modelo = new ds::DatasetModel(&suelo, cmbSuelos);
    modelo->setColumns({QStringLiteral("NOMBRE"), QStringLiteral("ARCILLA"),
                        QStringLiteral("ARENA"), QStringLiteral("LIMO"), QStringLiteral("DA"),
                        QStringLiteral("MO")});
    modelo->setReadOnly(true);
    auto* lista = new ListaMayusculas(cmbSuelos);
    lista->setSourceModel(modelo);
    auto* vista = new QTableView(cmbSuelos);
    vista->setSelectionBehavior(QAbstractItemView::SelectRows);
    vista->verticalHeader()->hide();
    cmbSuelos->setModel(lista);
    cmbSuelos->setView(vista);
    // The drop-down is as wide as its columns. A fixed width narrower than
    // them stretched the last column (MO) past the right edge, where its
    // right-aligned values were drawn out of sight.
    vista->resizeColumnsToContents();
    int ancho = 2 * vista->frameWidth() + vista->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < lista->columnCount(); ++c) ancho += vista->columnWidth(c);
    vista->setMinimumWidth(ancho);
    cmbSuelos->setModelColumn(0);
    cmbSuelos->setCurrentIndex(suelo.recNo());
    // Choosing a soil makes it the current one, and the other way round.
    connect(cmbSuelos, &QComboBox::activated, this, [this, &suelo](int i) {
        try {
            suelo.moveTo(i);
        } catch (const ds::DataError& e) {
            dm_.ui().error(QStringLiteral("Zanjeta"), e.message());
        }
    });
    connect(&suelo, &ds::Dataset::currentChanged, cmbSuelos, [this](int row) {
        if (cmbSuelos->currentIndex() != row) cmbSuelos->setCurrentIndex(row);
    });
    form->addRow(QStringLiteral("Suelo"), cmbSuelos);

    const std::pair<const char*, const char*> filas[] = {
        {"Arcilla (%)", "ARCILLA"}, {"Arena (%)", "ARENA"},
        {"Limo (%)", "LIMO"},       {"Da (g/cm³)", "DA"},
        {"MO (%)", "MO"},           {"CC (cm³/cm³)", "CC"},
        {"PMP (cm³/cm³)", "PMP"},   {"Saturación", "SATURACION"},
        {"HA (%)", "HA"},
    };
    for (const auto& [etiqueta, campo] : filas)
        form->addRow(QString::fromUtf8(etiqueta),
                     new EditorCampo(dm, suelo, QString::fromLatin1(campo), grupo));

    btnCalcularHA = new QPushButton(QStringLiteral("Aceptar"), this);
    btnCalcularHA->setObjectName(QStringLiteral("btnCalcularHA"));
    connect(btnCalcularHA, &QPushButton::clicked, this, &TfrmSuelo::btnCalcularHAClick);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(8, 8, 8, 8);
    raiz->addWidget(grupo);
    raiz->addWidget(btnCalcularHA, 0, Qt::AlignHCenter);
}

QLineEdit* TfrmSuelo::editor(const QString& campo) const {
    return findChild<QLineEdit*>(QStringLiteral("txt") + campo);
}

void TfrmSuelo::btnCalcularHAClick() {
    try {
        programacion::aceptarSuelo(dm_);
    } catch (const ds::DataError& e) {
        dm_.ui().error(QStringLiteral("Zanjeta"), e.message());
        return;
    }
    accept();
}
