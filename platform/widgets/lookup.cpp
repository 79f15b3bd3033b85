#include "lookup.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guard.h"

namespace wg {

bool sameKey(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) return false;
    return ds::toText(a).trimmed() == ds::toText(b).trimmed();
}

// The list as the combo shows it: the record set's texts, in upper case when
// the lookup asks for it.
class LookupCombo::Display : public QIdentityProxyModel {
  public:
    Display(const LookupCombo* combo, QObject* parent)
        : QIdentityProxyModel(parent), combo_(combo) {}
    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant v = QIdentityProxyModel::data(index, role);
        if (combo_->upperCase() && role == Qt::DisplayRole && v.typeId() == QMetaType::QString)
            return v.toString().toUpper();
        return v;
    }
    // Searches what is shown (findText), not the record set's own texts.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override {
        return QAbstractItemModel::match(start, role, value, hits, flags);
    }

  private:
    const LookupCombo* combo_;
};

LookupCombo::LookupCombo(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    connect(this, qOverload<int>(&QComboBox::activated), this, &LookupCombo::chosen);
}

void LookupCombo::setList(ds::Dataset* list, const QString& keyField, const QString& displayField) {
    list_ = list;
    keyIndex_ = list->requireField(keyField);
    displayIndex_ = list->requireField(displayField);
    // The combo deletes the model it had; the record set's model goes with it.
    display_ = new Display(this, this);
    model_ = new ds::DatasetModel(list, display_);
    model_->setReadOnly(true);
    model_->setColumns({displayField, keyField});
    display_->setSourceModel(model_);
    setModel(display_);
    setModelColumn(0);
    // A nested list changes its rows when its master moves: show the key again.
    connect(model_, &QAbstractItemModel::modelReset, this, &LookupCombo::showKey);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &LookupCombo::showKey);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &LookupCombo::showKey);
    connect(model_, &QAbstractItemModel::dataChanged, this, &LookupCombo::showKey);
    showKey();
}

int LookupCombo::rowOfKey(const QVariant& key) const {
    if (!list_ || !key.isValid()) return -1;
    const int n = list_->recordCount();
    // The current record first: after a choice or a sync it is the one.
    const int cur = list_->recNo();
    if (cur >= 0 && sameKey(list_->valueAt(cur, keyIndex_), key)) return cur;
    for (int r = 0; r < n; ++r)
        if (sameKey(list_->valueAt(r, keyIndex_), key)) return r;
    return -1;
}

QString LookupCombo::displayFor(const QVariant& key) const {
    const int r = rowOfKey(key);
    if (r < 0) return QString();
    const QString t = ds::toText(list_->valueAt(r, displayIndex_));
    return upper_ ? t.toUpper() : t;
}

void LookupCombo::setListColumns(const QStringList& fields) {
    if (!model_) return;
    model_->setColumns(QStringList{list_->fieldDef(displayIndex_).name} + fields);
    auto* table = new QTableView(this);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    setView(table);
    setModelColumn(0);
    showKey();
}

void LookupCombo::setUpperCase(bool on) {
    if (upper_ == on) return;
    upper_ = on;
    if (display_ && display_->rowCount() > 0)
        emit display_->dataChanged(display_->index(0, 0),
                                   display_->index(display_->rowCount() - 1, 0), {Qt::DisplayRole});
    update();
}

void LookupCombo::setKeyValue(const QVariant& key) {
    key_ = key;
    showKey();
}

void LookupCombo::showKey() {
    // setCurrentIndex emits the combo's own signals; a listener that moves the list
    // from there sends the model's signals (reset, rows) back here.
    if (showing_) return;
    const QScopedValueRollback showing(showing_, true);
    const int r = rowOfKey(key_);
    if (currentIndex() != r) setCurrentIndex(r);
}

bool LookupCombo::syncList() {
    if (!list_ || !list_->isActive() || !key_.isValid()) return false;
    const int cur = list_->recNo();
    if (cur >= 0 && sameKey(list_->valueAt(cur, keyIndex_), key_)) return true;
    bool found = false;
    {
        // The list's currentChanged tells DBLookupCombo someone else moved it, unless it is us.
        const QScopedValueRollback moving(moving_, true);
        run([&] { found = list_->locate(list_->fieldDef(keyIndex_).name, key_); });
    }
    showKey();
    return found;
}

void LookupCombo::showPopup() {
    syncList();
    // The drop-down is as wide as its longest entry, or a table as its columns.
    if (auto* t = qobject_cast<QTableView*>(view())) {
        t->resizeColumnsToContents();
        int w = 2 * t->frameWidth() + t->verticalScrollBar()->sizeHint().width();
        for (int c = 0; c < t->model()->columnCount(); ++c) w += t->columnWidth(c);
        t->setMinimumWidth(std::max(w, width()));
    } else if (QAbstractItemView* v = view()) {
        const int w = v->sizeHintForColumn(0) + 2 * v->frameWidth() +
                      v->verticalScrollBar()->sizeHint().width() + 8;
        v->setMinimumWidth(std::max(w, width()));
    }
    QComboBox::showPopup();
}

void LookupCombo::chosen(int row) {
    if (!list_ || row < 0 || row >= list_->recordCount()) return;
    const QVariant key = list_->valueAt(row, keyIndex_);
    {
        // As in syncList: this move is the lookup's own.
        const QScopedValueRollback moving(moving_, true);
        run([&] { list_->moveTo(row); });
    }
    key_ = key;
    showKey();
    emit keyChosen(key);
}

DBLookupCombo::DBLookupCombo(QWidget* parent) : LookupCombo(parent), link_(new FieldLink(this)) {
    connect(link_, &FieldLink::changed, this, &DBLookupCombo::refresh);
    connect(this, &LookupCombo::keyChosen, this, [this](const QVariant& key) {
        keeps_ = true;  // the list is on the chosen record already
        run([&] { link_->write(key); });
    });
}

void DBLookupCombo::bind(ds::Dataset* set, const QString& field) {
    if (bound_) disconnect(bound_, nullptr, this, nullptr);
    if (list()) disconnect(list(), nullptr, this, nullptr);
    bound_ = set;
    // Another record may hold the same key: the list still goes to it.
    if (set) connect(set, &ds::Dataset::currentChanged, this, &DBLookupCombo::keep);
    if (list()) {
        connect(list(), &ds::Dataset::reset, this, [this] {
            if (keeps_) scheduleFollow();
        });
        connect(list(), &ds::Dataset::currentChanged, this, [this] {
            if (!movingList()) keeps_ = false;
        });
    }
    link_->bind(set, field);
}

void DBLookupCombo::showPopup() {
    keeps_ = true;
    LookupCombo::showPopup();
}

void DBLookupCombo::refresh() {
    if (!link_->dataset()) return;
    const QVariant v = link_->value();
    const bool same = v.isValid() ? sameKey(v, keyValue()) : !keyValue().isValid();
    if (same) return;  // a refresh of the same record and key moves nothing
    setKeyValue(v);
    keep();
}

void DBLookupCombo::keep() {
    keeps_ = true;
    scheduleFollow();
}

// Deferred to the next pass of the event loop: the edited record set may be in
// the middle of notifying (currentChanged -> keep -> locate on a list whose
// master is still moving), and a nested list settles only after its master's
// lookup has moved it.
void DBLookupCombo::scheduleFollow() {
    if (!follow_ || followPending_) return;
    followPending_ = true;
    QTimer::singleShot(0, this, [this] {
        followPending_ = false;
        ds::Dataset* l = list();
        if (!keeps_ || !l) return;
        if (l->isEditing()) {
            keeps_ = false;  // someone is editing it: theirs until the key changes
            return;
        }
        syncList();
    });
}

}  // namespace wg
