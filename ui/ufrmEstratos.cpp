#include "ufrmEstratos.h"

#include <cmath>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/programacion.h"
#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "platform/widgets/guard.h"
#include "platform/widgets/navigator.h"
#include "ufrmSuelo.h"

namespace {

const QString kTitulo = QStringLiteral("Zanjeta");

// The strata table with a row indicator: the current row is marked, and
// its mark tells whether it is being edited or added.
class ModeloEstratos : public ds::DatasetModel {
  public:
    explicit ModeloEstratos(ds::Dataset* d, QObject* parent) : ds::DatasetModel(d, parent) {
        auto marcas = [this] {
            if (rowCount() > 0) emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
        };
        connect(d, &ds::Dataset::currentChanged, this, marcas);
        connect(d, &ds::Dataset::stateChanged, this, marcas);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o == Qt::Vertical && role == Qt::DisplayRole) {
            if (section != dataset()->recNo()) return QString();
            switch (dataset()->state()) {
                case ds::Dataset::State::Insert:
                    return QStringLiteral("*");
                case ds::Dataset::State::Edit:
                    return QStringLiteral("I");
                default:
                    return QStringLiteral("▶");
            }
        }
        if (o == Qt::Vertical && role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        return ds::DatasetModel::headerData(section, o, role);
    }
};

// Thickness cells: typed with the locale's decimal separator; a text that is
// not a number is refused with the conversion error and the cell keeps its value.
class DelegadoNumero : public QStyledItemDelegate {
  public:
    DelegadoNumero(TdmData& dm, QObject* parent) : QStyledItemDelegate(parent), dm_(dm) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* e = new QLineEdit(parent);
        // Typing puts the stratum into editing, as the navigator shows.
        if (auto* m = qobject_cast<const ds::DatasetModel*>(index.model()))
            connect(e, &QLineEdit::textEdited, e, [this, d = m->dataset()] {
                try {
                    d->edit();
                } catch (const ds::DataError& err) {
                    dm_.ui().error(kTitulo, err.message());
                }
            });
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        e->setFrame(false);
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QVariant v = index.data(Qt::EditRole);
        static_cast<QLineEdit*>(editor)->setText(
            v.isValid() ? programacion::textoNumero(ds::toDouble(v)) : QString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        const QString t = static_cast<QLineEdit*>(editor)->text();
        try {
            model->setData(
                index, t.trimmed().isEmpty() ? QVariant() : QVariant(programacion::leerNumero(t)));
        } catch (const ds::DataError& e) {
            dm_.ui().error(kTitulo, e.message());
        }
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(e)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter) {
                auto* editor = qobject_cast<QWidget*>(o);
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::EditNextItem);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(o, e);
    }

  private:
    TdmData& dm_;
};

// Available-water cells: the value with an ellipsis button at the right.
class DelegadoElipsis : public QStyledItemDelegate {
  public:
    DelegadoElipsis(std::function<void(const QModelIndex&)> pulsado, QObject* parent)
        : QStyledItemDelegate(parent), pulsado_(std::move(pulsado)) {}

    static QRect boton(const QRect& celda) {
        const int w = std::min(celda.height(), 20);
        return QRect(celda.right() - w + 1, celda.top() + 1, w - 1, celda.height() - 2);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem texto = option;
        texto.rect.setRight(boton(option.rect).left() - 2);
        QStyledItemDelegate::paint(p, texto, index);
        QStyleOptionButton b;
        b.rect = boton(option.rect);
        b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &b, p, w);
    }
    bool editorEvent(QEvent* e, QAbstractItemModel* m, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton &&
                boton(option.rect).contains(me->position().toPoint())) {
                pulsado_(index);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(e, m, option, index);
    }

  private:
    std::function<void(const QModelIndex&)> pulsado_;
};

// Enter moves to the next cell when no cell is being edited, as Tab does.
class RejillaEstratos : public QTableView {
  public:
    using QTableView::QTableView;

    // Writes what an open cell holds into the stratum and closes the cell.
    void confirmarCelda() {
        for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>()) {
            if (editor->isHidden()) continue;  // already closed, waiting to be deleted
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && state() != EditingState) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QTableView::keyPressEvent(&tab);
            return;
        }
        QTableView::keyPressEvent(e);
    }
};

}  // namespace

TfrmEstratos::TfrmEstratos(TdmData& dm, QWidget* parent) : TfrmBase(parent), dm_(dm) {
    setObjectName(QStringLiteral("frmEstratos"));
    setWindowTitle(QStringLiteral("Estratos"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(401, 209);

    ds::Dataset& estratos = dm.cdsEstratos;

    // ---- left: navigator and strata table
    auto* modelo = new ModeloEstratos(&estratos, this);
    modelo->setColumns({QStringLiteral("ESPESOR"), QStringLiteral("HA")});
    cxGrid1 = new RejillaEstratos(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setModel(modelo);
    cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    cxGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    cxGrid1->setTabKeyNavigation(true);
    cxGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    cxGrid1->verticalHeader()->setDefaultSectionSize(20);
    cxGrid1->verticalHeader()->setFixedWidth(16);
    cxGrid1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    cxGrid1->horizontalHeader()->resizeSection(0, 64);
    cxGrid1->horizontalHeader()->setStretchLastSection(true);
    cxGrid1->setItemDelegateForColumn(0, new DelegadoNumero(dm, cxGrid1));
    cxGrid1->setItemDelegateForColumn(1, new DelegadoElipsis(
                                             [this](const QModelIndex& i) {
                                                 cxGrid1->setCurrentIndex(i);
                                                 cxGrid1DBTableView1HAPropertiesButtonClick();
                                             },
                                             cxGrid1));
    // The view's current row and the current stratum are the same.
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, modelo](const QModelIndex& i) {
                try {
                    modelo->setCurrentRow(i.row());
                } catch (const ds::DataError& e) {
                    dm_.ui().error(kTitulo, e.message());
                }
            });
    connect(modelo, &ds::DatasetModel::currentRowChanged, this, [this, modelo](int row) {
        const int col = std::max(0, cxGrid1->currentIndex().column());
        if (row >= 0 && cxGrid1->currentIndex().row() != row)
            cxGrid1->selectionModel()->setCurrentIndex(modelo->index(row, col),
                                                       QItemSelectionModel::ClearAndSelect);
    });

    auto boton = [this](const char* nombre, const char* texto, const char* ayuda) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(nombre));
        b->setText(QString::fromUtf8(texto));
        b->setToolTip(QString::fromUtf8(ayuda));
        b->setAutoRaise(true);
        b->setFixedSize(24, 22);
        return b;
    };
    btnAgregar = boton("btnAgregar", "+", "Agregar");
    btnBorrar = boton("btnBorrar", "−", "Borrar");
    btnGuardar = boton("btnGuardar", "✓", "Guardar");
    btnCancelar = boton("btnCancelar", "✗", "Cancelar");
    connect(btnAgregar, &QToolButton::clicked, this, [this] { navegar(&TfrmEstratos::agregar); });
    connect(btnBorrar, &QToolButton::clicked, this, [this] { navegar(&TfrmEstratos::borrar); });
    connect(btnGuardar, &QToolButton::clicked, this, [this] { navegar(nullptr); });
    connect(btnCancelar, &QToolButton::clicked, this, [this] {
        cxGrid1->reset();  // drops what an open cell holds
        try {
            dm_.cdsEstratos.cancel();
        } catch (const ds::DataError& e) {
            dm_.ui().error(kTitulo, e.message());
        }
    });
    auto estadoBotones = [this, &estratos] {
        const bool editando = estratos.state() == ds::Dataset::State::Edit ||
                              estratos.state() == ds::Dataset::State::Insert;
        btnGuardar->setEnabled(editando);
        btnCancelar->setEnabled(editando);
        btnBorrar->setEnabled(!estratos.isEmpty());
    };
    connect(&estratos, &ds::Dataset::stateChanged, this, estadoBotones);
    connect(&estratos, &ds::Dataset::rowInserted, this, estadoBotones);
    connect(&estratos, &ds::Dataset::rowRemoved, this, estadoBotones);
    estadoBotones();

    auto* navegador = new QHBoxLayout;
    navegador->setSpacing(1);
    for (QToolButton* b : {btnAgregar, btnBorrar, btnGuardar, btnCancelar}) navegador->addWidget(b);
    navegador->addStretch();
    auto* izquierda = new QVBoxLayout;
    izquierda->setSpacing(2);
    izquierda->addLayout(navegador);
    izquierda->addWidget(cxGrid1);

    // ---- right: the weighted values, each caption over its value
    auto* derecha = new QVBoxLayout;
    derecha->setSpacing(1);
    const std::pair<const char*, const char*> ponderados[] = {{"CC Ponderada", "CC_POND"},
                                                              {"PMP Ponderada", "PMP_POND"},
                                                              {"Sat. Ponderada", "SAT_POND"},
                                                              {"HA Ponderada", "HA_POND"}};
    for (const auto& [texto, agregado] : ponderados) {
        auto* valor = new QLineEdit(this);
        valor->setObjectName(QStringLiteral("txt") + QString::fromLatin1(agregado));
        valor->setReadOnly(true);
        valor->setFocusPolicy(Qt::NoFocus);
        valor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        valor->setFixedHeight(21);
        auto* etiqueta = new QLabel(QString::fromUtf8(texto), this);
        etiqueta->setBuddy(valor);
        derecha->addWidget(etiqueta);
        derecha->addWidget(valor);
        derecha->addSpacing(2);
    }
    derecha->addStretch();
    btnCalcularHA = new QPushButton(QStringLiteral("Aceptar"), this);
    btnCalcularHA->setObjectName(QStringLiteral("btnCalcularHA"));
    btnCalcularHA->setAutoDefault(false);
    connect(btnCalcularHA, &QPushButton::clicked, this, &TfrmEstratos::btnCalcularHAClick);
    derecha->addWidget(btnCalcularHA);
    connect(&estratos, &ds::Dataset::aggregatesChanged, this, &TfrmEstratos::mostrarPonderados);
    connect(&estratos, &ds::Dataset::reset, this, &TfrmEstratos::mostrarPonderados);

    auto* raiz = new QHBoxLayout(this);
    raiz->setContentsMargins(6, 6, 6, 6);
    raiz->setSpacing(8);
    raiz->addLayout(izquierda, 1);
    auto* columna = new QWidget(this);
    columna->setFixedWidth(120);
    columna->setLayout(derecha);
    derecha->setContentsMargins(0, 0, 0, 0);
    raiz->addWidget(columna);

    mostrarPonderados();
    if (!estratos.isEmpty())
        cxGrid1->setCurrentIndex(modelo->index(std::max(0, estratos.recNo()), 0));
}

QLineEdit* TfrmEstratos::ponderado(const QString& agregado) const {
    return findChild<QLineEdit*>(QStringLiteral("txt") + agregado);
}

void TfrmEstratos::mostrarPonderados() {
    for (const char* a : {"CC_POND", "PMP_POND", "SAT_POND", "HA_POND"}) {
        const QVariant v = dm_.cdsEstratos.aggregateValue(QString::fromLatin1(a));
        // Four decimals, as the soil dialog shows water contents: a weighted
        // mean has as many as a double holds, and they would not fit.
        ponderado(QString::fromLatin1(a))
            ->setText(v.isValid()
                          ? programacion::textoNumero(std::round(ds::toDouble(v) * 1e4) / 1e4)
                          : QString());
    }
}

// Runs a navigator button: an open cell is committed and the pending stratum
// posted first, as leaving the row would.
void TfrmEstratos::navegar(void (TfrmEstratos::*accion)()) {
    try {
        static_cast<RejillaEstratos*>(cxGrid1)->confirmarCelda();
        dm_.cdsEstratos.checkBrowseMode();
        if (accion) (this->*accion)();
    } catch (const ds::DataError& e) {
        dm_.ui().error(kTitulo, e.message());
    }
}

void TfrmEstratos::agregar() {
    dm_.cdsEstratos.append();
    const QModelIndex primera = cxGrid1->model()->index(dm_.cdsEstratos.recNo(), 0);
    cxGrid1->setFocus();
    cxGrid1->setCurrentIndex(primera);
    cxGrid1->edit(primera);
}

// Asks as the grids' own delete does, through the kit's question.
void TfrmEstratos::borrar() {
    if (dm_.cdsEstratos.isEmpty() || !wg::ask(wg::DBNavigator::confirmText())) return;
    dm_.cdsEstratos.remove();
}

void TfrmEstratos::cxGrid1DBTableView1HAPropertiesButtonClick() {
    static_cast<RejillaEstratos*>(cxGrid1)->confirmarCelda();
    TfrmSuelo frm(dm_, this);
    emit sueloAbierto(&frm);
    frm.exec();
}

void TfrmEstratos::btnCalcularHAClick() {
    static_cast<RejillaEstratos*>(cxGrid1)->confirmarCelda();
    try {
        programacion::aceptarEstratos(dm_);
    } catch (const ds::DataError& e) {
        dm_.ui().error(kTitulo, e.message());  // the dialog stays open
        return;
    }
    accept();
}
