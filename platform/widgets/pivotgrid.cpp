#include "pivotgrid.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <map>

#include "dataset/dataset.h"

namespace wg {

using pv::Area;

PivotGrid::PivotGrid(QWidget* parent) : QWidget(parent) {
    pivot_ = new pv::Pivot(this);
    model_ = new PivotModel(pivot_, this);  // connected first: it resets before the grid follows
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    auto strip = [&](Area a, const char* empty) {
        auto* s = new PivotAreaStrip(this, a, QString::fromUtf8(empty), this);
        strips_.push_back(s);
        return s;
    };
    v->addWidget(strip(Area::Filter, "Arrastre aquí los campos de filtro"));
    auto* h = new QHBoxLayout;
    h->setSpacing(3);
    h->addWidget(strip(Area::Row, "Campos de fila"), 2);
    h->addWidget(strip(Area::Column, "Campos de columna"), 3);
    h->addWidget(strip(Area::Data, "Campos de datos"), 2);
    v->addLayout(h);
    view_ = new PivotView(this);
    view_->setModel(model_);
    v->addWidget(view_, 1);

    connect(pivot_, &pv::Pivot::aboutToChange, this, &PivotGrid::pivotAboutToChange);
    connect(pivot_, &pv::Pivot::changed, this, &PivotGrid::pivotChanged);
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_) pivot_->setExpanded(Area::Row, model_->nodeOf(i), true);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (!syncingExpansion_) pivot_->setExpanded(Area::Row, model_->nodeOf(i), false);
    });
    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (!i.isValid() || i.column() == 0) return;
        const PivotModel::Slot& s = model_->columnSlots()[size_t(i.column() - 1)];
        if (s.data < 0) return;
        emit drillDown(model_->nodeOf(i), s.node);
    });
    rebuildStrips();
}

QString PivotGrid::dataCaption(int field) const {
    return pivot_->dataCaption(field);
}

QString PivotGrid::selectionText() const {
    const QModelIndexList sel = view_->selectionModel()->selectedIndexes();
    if (sel.isEmpty()) return {};
    // Rows in the order shown: a tree's rows are ordered by where they are drawn.
    std::map<int, std::map<int, QString>> filas;
    int primera = INT_MAX, ultima = -1;
    for (const QModelIndex& i : sel) {
        const int y = view_->visualRect(model_->index(i.row(), 0, i.parent())).y();
        filas[y][i.column()] = i.data(Qt::DisplayRole).toString();
        primera = std::min(primera, i.column());
        ultima = std::max(ultima, i.column());
    }
    QString out;
    for (const auto& [y, celdas] : filas) {
        QStringList linea;
        for (int c = primera; c <= ultima; ++c) {
            const auto it = celdas.find(c);
            QString t = it == celdas.end() ? QString() : it->second;
            t.replace(QLatin1Char('\t'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            linea << t;
        }
        out += linea.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

void PivotGrid::copySelection() {
    const QString t = selectionText();
    if (!t.isEmpty()) QApplication::clipboard()->setText(t);
}

PivotGrid::~PivotGrid() {
    // The pivot goes with its QObject children; the model must not outlive it
    // in a half-destroyed state.
    view_->setModel(nullptr);
}

QString PivotGrid::mimeType() {
    return QStringLiteral("application/x-zanjeta-pivot-field");
}

PivotAreaStrip* PivotGrid::strip(Area area) const {
    for (PivotAreaStrip* s : strips_)
        if (s->area() == area) return s;
    return nullptr;
}

PivotFieldHeader* PivotGrid::header(const QString& field) const {
    for (PivotAreaStrip* s : strips_)
        for (PivotFieldHeader* h : s->headers())
            if (h->field() == field) return h;
    return nullptr;
}

PivotFilterPopup* PivotGrid::openFilter(const QString& field) {
    if (pivot_->fieldIndex(field) < 0) return nullptr;
    if (popup_) popup_->close();
    auto* p = new PivotFilterPopup(pivot_, field, this);
    QWidget* anchor = header(field);
    if (!anchor) anchor = this;
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    if (const QScreen* screen = anchor->screen()) {
        const QRect avail = screen->availableGeometry();
        at.setX(std::min(at.x(), avail.right() - p->width()));
        if (at.y() + p->height() > avail.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - p->height());
    }
    p->move(at);
    p->show();
    p->list()->setFocus(Qt::PopupFocusReason);
    popup_ = p;
    return p;
}

void PivotGrid::moveField(const QString& field, Area area, int index) {
    PivotFieldHeader* h = header(field);
    if (h && h->hasFocus()) focused_ = field;
    pivot_->moveField(field, area, index);
}

void PivotGrid::pivotAboutToChange(pv::Pivot::Changes what) {
    if (!(what & pv::Pivot::Layout)) return;
    if (QWidget* f = QApplication::focusWidget())
        if (auto* h = qobject_cast<PivotFieldHeader*>(f);
            h && h->parentWidget()->parentWidget() == this)
            focused_ = h->field();
}

void PivotGrid::pivotChanged(pv::Pivot::Changes what) {
    if (what & pv::Pivot::Layout) rebuildStrips();
    if (what & pv::Pivot::Filter)
        for (PivotAreaStrip* s : strips_)
            for (PivotFieldHeader* h : s->headers()) h->update();
    syncExpansion();
    if (what &
        (pv::Pivot::Data | pv::Pivot::Layout | pv::Pivot::Filter | pv::Pivot::ColumnExpansion))
        fitColumns();
}

void PivotGrid::syncExpansion() {
    const bool was = syncingExpansion_;
    syncingExpansion_ = true;
    // Expanding item by item lays the tree out each time: expand all at once,
    // then collapse what the pivot holds collapsed.
    view_->expandAll();
    const pv::Axis& rows = pivot_->rows();
    for (size_t n = 1; n < rows.nodes.size(); ++n)
        if (!rows.nodes[n].children.empty() && !rows.nodes[n].expanded)
            view_->collapse(model_->indexOfNode(int(n)));
    syncingExpansion_ = was;
}

void PivotGrid::rebuildStrips() {
    for (PivotAreaStrip* s : strips_) s->rebuild();
    // Tab goes through the headers as shown, area by area, then into the table.
    QWidget* previous = nullptr;
    for (PivotAreaStrip* s : strips_)
        for (PivotFieldHeader* h : s->headers()) {
            if (previous) setTabOrder(previous, h);
            previous = h;
        }
    if (previous) setTabOrder(previous, view_);
    if (!focused_.isEmpty()) {
        if (PivotFieldHeader* h = header(focused_)) h->setFocus(Qt::OtherFocusReason);
        focused_.clear();
    }
}

void PivotGrid::fitColumns() {
    // Value columns take the default width unless their caption needs more:
    // sizing hundreds of sections one by one lays the header out each time.
    const int ancho = 90;
    view_->header()->setDefaultSectionSize(ancho);
    view_->resizeColumnToContents(0);
    view_->setColumnWidth(0, std::max(view_->columnWidth(0) + 8, ancho));
    const QFontMetrics fm = view_->header()->fontMetrics();
    for (int c = 1; c < model_->columnCount(); ++c) {
        const int w = fm.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) + 24;
        if (w > ancho || view_->columnWidth(c) != ancho)
            view_->setColumnWidth(c, std::max(w, ancho));
    }
}

}  // namespace wg
