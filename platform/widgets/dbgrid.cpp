#include "dbgrid.h"

#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guard.h"

namespace wg {

DBGrid::DBGrid(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    rowHeight_ = fontMetrics().height() + 8;
    view_ = new GridView(this);
    indicator_ = new RowIndicator(this);
    view_->setVerticalHeader(indicator_);
    indicator_->setDefaultSectionSize(rowHeight_);
    indicator_->setMinimumSectionSize(rowHeight_);
    delegate_ = new GridDelegate(this);
    view_->setItemDelegate(delegate_);
    footer_ = new GridFooter(this);
    footer_->hide();
    navigator_ = new DBNavigator(this);
    navigator_->hide();
    navigator_->onAppend = [this] { appendRow(); };
    navigator_->onInsert = [this] { insertRow(); };
    v->addWidget(view_, 1);
    v->addWidget(footer_);
    v->addWidget(navigator_);
    connect(indicator_, &RowIndicator::expanderClicked, this, [this](int row) {
        if (!set_) return;
        if (row == set_->recNo()) {
            setExpanded(!expanded_);
            return;
        }
        run([&] { set_->moveTo(row); });
        if (set_->recNo() == row) setExpanded(true);
    });
    connect(view_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { emit cellDoubleClicked(i.row(), i.column()); });
    connect(view_, &GridView::geometryMoved, this, [this] {
        layoutDetail();
        footer_->update();
    });
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, footer_,
            qOverload<>(&QWidget::update));
}

DBGrid::~DBGrid() = default;

void DBGrid::setDataset(ds::Dataset* set) {
    set_ = set;
    model_ = new ds::DatasetModel(set, this);
    view_->setModel(model_);
    navigator_->setDataset(set);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur) { viewCurrentChanged(cur); });
    connect(model_, &ds::DatasetModel::currentRowChanged, this, &DBGrid::syncView);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { sizedRow_ = -1; });
    connect(model_, &QAbstractItemModel::modelReset, this, &DBGrid::syncView);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &DBGrid::syncView);
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first) {
                if (first == sizedRow_) sizedRow_ = -1;
            });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &DBGrid::syncView);
    auto repaintIndicator = [this] { indicator_->viewport()->update(); };
    connect(set, &ds::Dataset::stateChanged, this, repaintIndicator);
    connect(set, &ds::Dataset::currentChanged, this, repaintIndicator);
    for (auto sig : {&ds::Dataset::reset, &ds::Dataset::aggregatesChanged})
        connect(set, sig, this, &DBGrid::scheduleSummaries);
    connect(set, &ds::Dataset::rowChanged, this, &DBGrid::scheduleSummaries);
    connect(set, &ds::Dataset::fieldRequested, this,
            [this](int field) { focusField(set_->fieldDef(field).name); });
    connect(set, &ds::Dataset::rowInserted, this, &DBGrid::scheduleSummaries);
    connect(set, &ds::Dataset::rowRemoved, this, &DBGrid::scheduleSummaries);
    syncView();
}

void DBGrid::setColumns(const QList<GridColumn>& columns) {
    columns_ = columns;
    QStringList fields;
    for (const GridColumn& c : columns) fields << c.field;
    model_->setColumns(fields);
    const QFontMetrics fm = view_->horizontalHeader()->fontMetrics();
    for (int i = 0; i < columns_.size(); ++i) {
        const int w =
            columns_[i].width > 0
                ? columns_[i].width
                : std::max(
                      70,
                      fm.horizontalAdvance(model_->headerData(i, Qt::Horizontal).toString()) + 24);
        view_->setColumnWidth(i, w);
    }
    syncView();
}

int DBGrid::columnOfField(const QString& field) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void DBGrid::setReadOnly(bool on) {
    readOnly_ = on;
    if (model_) model_->setReadOnly(on);
    view_->setEditTriggers(
        on ? QAbstractItemView::NoEditTriggers
           : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                 QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    if (on) alwaysShowEditors_ = false;
}

void DBGrid::setAlwaysShowEditors(bool on) {
    alwaysShowEditors_ = on && !readOnly_;
    if (!readOnly_)
        view_->setEditTriggers(
            QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
            QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked |
            (alwaysShowEditors_ ? QAbstractItemView::CurrentChanged
                                : QAbstractItemView::NoEditTriggers));
}

void DBGrid::setNavigatorButtons(NavButtons buttons) {
    navigator_->setButtons(buttons);
    navigator_->setVisible(bool(buttons));
}

// ---- the current row

void DBGrid::viewCurrentChanged(const QModelIndex& cur) {
    if (syncing_ || !cur.isValid() || !set_) return;
    // A row coming or going moves the view's current row; the record set
    // places its cursor itself once the row is in or out.
    if (model_ && model_->changingRows()) return;
    if (cur.row() != set_->recNo()) {
        {
            // moveTo -> currentRowChanged / modelReset -> syncView, inside
            // the selection model's own currentChanged.
            const QScopedValueRollback selecting(inSelection_, true);
            run([&] { set_->moveTo(cur.row()); });
        }
        // A refused post keeps the record set where it was: the view goes back there.
        if (set_ && set_->recNo() != cur.row()) syncView();
    }
    indicator_->viewport()->update();
}

void DBGrid::syncView() {
    if (inSelection_) {
        // Deferred: setting the current index from inside the selection
        // model's currentChanged (a post that resets the model) would re-enter it.
        if (!syncPending_) {
            syncPending_ = true;
            QTimer::singleShot(0, this, [this] {
                syncPending_ = false;
                syncView();
            });
        }
        return;
    }
    if (!set_ || !model_) return;
    const int r = set_->recNo();
    if (r >= 0 && r < model_->rowCount() && model_->columnCount() > 0) {
        const QModelIndex cur = view_->currentIndex();
        if (!cur.isValid() || cur.row() != r) {
            // The record set moved on its own: what the open editor holds is
            // already written, and committing it again would move it back.
            if (QWidget* ed = cur.isValid() ? view_->indexWidget(cur) : nullptr)
                emit delegate_->closeEditor(ed, QAbstractItemDelegate::NoHint);
            int col = cur.isValid() ? cur.column() : 0;
            while (col < model_->columnCount() - 1 && view_->isColumnHidden(col)) ++col;
            // After a refill the scroll bars are still those of the old rows:
            // a last row scrolled to now would end under the horizontal one.
            view_->layOutNow();
            // The view follows the record set: its currentChanged must not move the set back.
            const QScopedValueRollback following(syncing_, true);
            view_->selectionModel()->setCurrentIndex(
                model_->index(r, col),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    layoutDetail();
    indicator_->viewport()->update();
}

void DBGrid::focusFirstCell() {
    if (!set_ || set_->recNo() < 0) return;
    syncView();
    int col = 0;
    while (col < model_->columnCount() - 1 && view_->isColumnHidden(col)) ++col;
    const QModelIndex i = model_->index(set_->recNo(), col);
    view_->setFocus(Qt::OtherFocusReason);
    {
        // Already the current record: currentChanged must not move the set.
        const QScopedValueRollback following(syncing_, true);
        view_->setCurrentIndex(i);
    }
    view_->scrollTo(i);
    if ((i.flags() & Qt::ItemIsEditable) && !view_->editing()) view_->openEditor(i);
}

bool DBGrid::focusField(const QString& field) {
    const int col = columnOfField(field);
    if (!set_ || readOnly_ || col < 0 || set_->recNo() < 0 || !isVisible() ||
        view_->isColumnHidden(col))
        return false;
    syncView();
    const QModelIndex i = model_->index(set_->recNo(), col);
    if (QWidget* ed = view_->indexWidget(i)) {
        takeCursor(ed);
        return true;
    }
    takeCursor(view_);
    {
        // Already the current record: currentChanged must not move the set.
        const QScopedValueRollback following(syncing_, true);
        view_->setCurrentIndex(i);
    }
    view_->scrollTo(i);
    if ((i.flags() & Qt::ItemIsEditable) && !view_->editing()) view_->openEditor(i);
    if (QWidget* ed = view_->indexWidget(i)) ed->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DBGrid::commitOpenEditor() {
    // The open editor is the one the view still holds for its cell; closed
    // ones linger until deleted.
    QWidget* editor = nullptr;
    for (auto it = delegate_->opened_.cbegin(); it != delegate_->opened_.cend() && !editor; ++it)
        if (it->index.isValid() && view_->indexWidget(it->index) == it.key())
            editor = const_cast<QWidget*>(it.key());
    if (!editor) return true;
    // A refused text stays open, to be corrected, and holds the record back.
    if (!delegate_->commitFinal(editor)) return false;
    emit delegate_->closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

RowMark DBGrid::rowMark(int row) const {
    if (!set_ || row < 0 || row != set_->recNo()) return RowMark::None;
    switch (set_->state()) {
        case ds::Dataset::State::Insert:
            return RowMark::Inserting;
        case ds::Dataset::State::Edit:
            return RowMark::Editing;
        default:
            return RowMark::Current;
    }
}

bool DBGrid::appendRow() {
    if (!set_ || readOnly_ || !allowAppend_) return false;
    bool ok = false;
    run([&] {
        set_->append();
        ok = true;
    });
    if (ok) focusFirstCell();
    return ok;
}

bool DBGrid::insertRow() {
    if (!set_ || readOnly_ || !allowInsert_) return false;
    bool ok = false;
    run([&] {
        set_->insert();
        ok = true;
    });
    if (ok) focusFirstCell();
    return ok;
}

bool DBGrid::deleteRow() {
    if (!set_ || readOnly_ || !allowDelete_ || set_->isEmpty()) return false;
    if (!ask(navigator_->deleteText())) return false;
    bool ok = false;
    run([&] {
        set_->remove();
        ok = true;
    });
    return ok;
}

// ---- styles and summaries

std::optional<QColor> DBGrid::cellBackground(int row, int column) const {
    if (!style_) return std::nullopt;
    return style_(row, column);
}

void DBGrid::setSummary(const QString& field, Summary kind) {
    set_->requireField(field);
    summaries_.push_back({field, kind, {}});
    footer_->show();
    scheduleSummaries();
}

void DBGrid::scheduleSummaries() {
    if (summaries_.empty()) return;
    // Computed when next read (the footer's paint or summaryValue), once for
    // however many rows changed meanwhile.
    summariesPending_ = true;
    footer_->update();
}

void DBGrid::computeSummaries() {
    summariesPending_ = false;
    for (SummaryItem& s : summaries_) {
        const int f = set_->fieldIndex(s.field);
        const int n = set_ ? set_->recordCount() : 0;
        double sum = 0, max = 0;
        int count = 0;
        for (int r = 0; r < n; ++r) {
            const QVariant v = set_->valueAt(r, f);
            if (!v.isValid()) continue;
            const double d = ds::toDouble(v);
            sum += d;
            max = count == 0 ? d : std::max(max, d);
            ++count;
        }
        switch (s.kind) {
            case Summary::Sum:
                s.value = sum;
                break;
            case Summary::Count:
                s.value = count;
                break;
            case Summary::Max:
                s.value = count ? QVariant(max) : QVariant();
                break;
        }
    }
}

QVariant DBGrid::summaryValue(const QString& field) const {
    if (summariesPending_) const_cast<DBGrid*>(this)->computeSummaries();
    for (const SummaryItem& s : summaries_)
        if (s.field.compare(field, Qt::CaseInsensitive) == 0) return s.value;
    return {};
}

QString DBGrid::summaryText(const QString& field) const {
    const QVariant v = summaryValue(field);
    for (const SummaryItem& s : summaries_) {
        if (s.field.compare(field, Qt::CaseInsensitive) != 0) continue;
        if (!v.isValid()) return QStringLiteral("");
        if (s.kind == Summary::Count) return QString::number(v.toInt());
        const ds::FieldDef& def = set_->fieldDef(set_->fieldIndex(field));
        return def.displayFormat.isEmpty() ? QLocale().toString(v.toDouble(), 'g', 15)
                                           : ds::formatNumber(v.toDouble(), def.displayFormat);
    }
    return {};
}

QString DBGrid::summaryTextOfColumn(int column) const {
    if (column < 0 || column >= columns_.size()) return {};
    for (const SummaryItem& s : summaries_)
        if (s.field.compare(columns_[column].field, Qt::CaseInsensitive) == 0)
            return summaryText(s.field);
    return {};
}

// ---- master-detail

void DBGrid::setDetail(DBGrid* detail) {
    detail_ = detail;
    detail->setParent(view_->viewport());
    detail->setAutoFillBackground(true);
    detail->hide();
    if (ds::Dataset* d = detail->dataset()) {
        auto relayout = [this] { layoutDetail(); };
        connect(d, &ds::Dataset::reset, this, relayout);
        connect(d, &ds::Dataset::rowInserted, this, relayout);
        connect(d, &ds::Dataset::rowRemoved, this, relayout);
    }
    indicator_->updateGeometry();
    view_->updateGeometry();
    layoutDetail();
}

int DBGrid::expandedRow() const {
    if (!detail_ || !expanded_ || !set_ || !model_) return -1;
    const int r = set_->recNo();
    return r >= 0 && r < model_->rowCount() ? r : -1;
}

void DBGrid::setExpanded(bool on) {
    expanded_ = on;
    layoutDetail();
    indicator_->viewport()->update();
}

int DBGrid::detailHeight() const {
    const int rows = detail_->dataset() ? detail_->dataset()->recordCount() : 0;
    int h = detail_->view()->horizontalHeader()->sizeHint().height() +
            std::max(rows, 1) * detail_->rowHeight() + 6;
    if (detail_->navigator()->isVisibleTo(detail_)) h += detail_->navigator()->sizeHint().height();
    if (detail_->footer()->isVisibleTo(detail_)) h += detail_->footer()->sizeHint().height();
    // Room for the horizontal scroll bar, so it never hides the last irrigation.
    h += detail_->view()->horizontalScrollBar()->sizeHint().height();
    return std::clamp(h, 4 * rowHeight_, 12 * rowHeight_) + 6;
}

void DBGrid::layoutDetail() {
    // resizeSection -> the view's updateGeometries -> geometryMoved -> here again.
    if (!detail_ || laying_) return;
    const QScopedValueRollback laying(laying_, true);
    const int row = expandedRow();
    if (sizedRow_ >= 0 && sizedRow_ != row && sizedRow_ < model_->rowCount())
        indicator_->resizeSection(sizedRow_, rowHeight_);
    sizedRow_ = -1;
    if (row < 0) {
        detail_->hide();
        return;
    }
    const int h = detailHeight();
    if (indicator_->sectionSize(row) != rowHeight_ + h)
        indicator_->resizeSection(row, rowHeight_ + h);
    sizedRow_ = row;
    const int indent = 18;
    detail_->setGeometry(indent, view_->rowViewportPosition(row) + rowHeight_ + 1,
                         std::max(100, view_->viewport()->width() - indent - 2), h - 6);
    detail_->show();
    detail_->raise();
}

}  // namespace wg
