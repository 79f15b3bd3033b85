#include "lookup.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QTimer>

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guard.h"

namespace wg {

bool sameKey(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) return false;
    return ds::toText(a).trimmed() == ds::toText(b).trimmed();
}

LookupCombo::LookupCombo(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    connect(this, qOverload<int>(&QComboBox::activated), this, &LookupCombo::chosen);
}

void LookupCombo::setList(ds::Dataset* list, const QString& keyField, const QString& displayField) {
    list_ = list;
    keyIndex_ = list->requireField(keyField);
    displayIndex_ = list->requireField(displayField);
    model_ = new ds::DatasetModel(list, this);
    model_->setReadOnly(true);
    model_->setColumns({displayField, keyField});
    setModel(model_);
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
    return r < 0 ? QString() : ds::toText(list_->valueAt(r, displayIndex_));
}

void LookupCombo::setKeyValue(const QVariant& key) {
    key_ = key;
    showKey();
}

void LookupCombo::showKey() {
    if (showing_) return;
    showing_ = true;
    const int r = rowOfKey(key_);
    if (currentIndex() != r) setCurrentIndex(r);
    showing_ = false;
}

bool LookupCombo::syncList() {
    if (!list_ || !list_->isActive() || !key_.isValid()) return false;
    const int cur = list_->recNo();
    if (cur >= 0 && sameKey(list_->valueAt(cur, keyIndex_), key_)) return true;
    bool found = false;
    run([&] { found = list_->locate(list_->fieldDef(keyIndex_).name, key_); });
    showKey();
    return found;
}

void LookupCombo::showPopup() {
    syncList();
    // The drop-down is as wide as its longest entry.
    if (QAbstractItemView* v = view()) {
        const int w = v->sizeHintForColumn(0) + 2 * v->frameWidth() +
                      v->verticalScrollBar()->sizeHint().width() + 8;
        v->setMinimumWidth(std::max(w, width()));
    }
    QComboBox::showPopup();
}

void LookupCombo::chosen(int row) {
    if (!list_ || row < 0 || row >= list_->recordCount()) return;
    const QVariant key = list_->valueAt(row, keyIndex_);
    run([&] { list_->moveTo(row); });
    key_ = key;
    showKey();
    emit keyChosen(key);
}

DBLookupCombo::DBLookupCombo(QWidget* parent) : LookupCombo(parent), link_(new FieldLink(this)) {
    connect(link_, &FieldLink::changed, this, &DBLookupCombo::refresh);
    connect(this, &LookupCombo::keyChosen, this,
            [this](const QVariant& key) { run([&] { link_->write(key); }); });
}

void DBLookupCombo::bind(ds::Dataset* set, const QString& field) {
    link_->bind(set, field);
    if (list()) connect(list(), &ds::Dataset::reset, this, &DBLookupCombo::scheduleFollow);
}

void DBLookupCombo::refresh() {
    if (!link_->dataset()) return;
    const QVariant v = link_->value();
    if (!sameKey(v, keyValue()) || v.isValid() != keyValue().isValid()) setKeyValue(v);
    scheduleFollow();
}

// Deferred to the next pass of the event loop: the edited record set may be in
// the middle of notifying, and a nested list settles only after its master's
// lookup has moved it.
void DBLookupCombo::scheduleFollow() {
    if (!follow_ || followPending_) return;
    followPending_ = true;
    QTimer::singleShot(0, this, [this] {
        followPending_ = false;
        syncList();
    });
}

}  // namespace wg
