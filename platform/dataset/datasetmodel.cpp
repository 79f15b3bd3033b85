/*
 * Presents a record set to Qt views as a flat table without copying any values: each cell is read
 * from the record set when a view asks for it. The record set's signals are turned into the
 * model's begin/end calls, so an "about to" signal must come before its matching one. Edits go
 * back through the record set's cursor, and a list of field positions maps view columns to fields.
 */
#include "datasetmodel.h"

#include "values.h"

namespace ds {

DatasetModel::DatasetModel(Dataset* dataset, QObject* parent)
    : QAbstractTableModel(parent), ds_(dataset) {
    defaultColumns();
    connect(ds_, &Dataset::aboutToReset, this, [this] {
        // Several of these may arrive before one reset; the flag lets only the first begin a model
        // reset, so begin and end stay paired.
        if (!resetting_) {
            resetting_ = true;
            beginResetModel();
        }
    });
    connect(ds_, &Dataset::reset, this, [this] {
        if (resetting_) {
            resetting_ = false;
            endResetModel();
        }
        emit currentRowChanged(ds_->recNo());
    });
    connect(ds_, &Dataset::rowAboutToBeInserted, this, [this](int row) {
        // Set before beginInsertRows, because views may move their current row from inside that
        // call; it drops only after endInsertRows.
        changingRows_ = true;
        beginInsertRows({}, row, row);
    });
    connect(ds_, &Dataset::rowInserted, this, [this](int) {
        endInsertRows();
        changingRows_ = false;
    });
    connect(ds_, &Dataset::rowAboutToBeRemoved, this, [this](int row) {
        changingRows_ = true;
        beginRemoveRows({}, row, row);
    });
    connect(ds_, &Dataset::rowRemoved, this, [this](int) {
        endRemoveRows();
        changingRows_ = false;
    });
    connect(ds_, &Dataset::rowChanged, this, [this](int row) {
        // Without columns the right-hand index would be at column -1, so nothing is emitted.
        if (row >= 0 && row < rowCount() && !columns_.empty())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(ds_, &Dataset::currentChanged, this, &DatasetModel::currentRowChanged);
}

// Runs only from the constructor, so fields defined later appear only through setColumns.
void DatasetModel::defaultColumns() {
    columns_.clear();
    for (int i = 0; i < ds_->fieldCount(); ++i)
        if (ds_->fieldDef(i).kind != FieldKind::Nested) columns_.push_back(i);
}

void DatasetModel::setColumns(const QStringList& fieldNames) {
    beginResetModel();
    columns_.clear();
    for (const QString& n : fieldNames) columns_.push_back(ds_->requireField(n));
    endResetModel();
}

int DatasetModel::columnOfField(const QString& name) const {
    const int f = ds_->fieldIndex(name);
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c] == f) return int(c);
    return -1;
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, hence 0 under a valid parent. ds_ is a QPointer and turns null when
    // the record set is destroyed, which also gives 0.
    return parent.isValid() || !ds_ ? 0 : ds_->recordCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !ds_ || index.row() >= ds_->recordCount()) return {};
    const int f = columns_[size_t(index.column())];
    const FieldDef& def = ds_->fieldDef(f);
    switch (role) {
        case Qt::DisplayRole:
            return displayText(def, ds_->valueAt(index.row(), f));
        case Qt::EditRole:
            return ds_->valueAt(index.row(), f);
        case Qt::TextAlignmentRole:
            if (def.kind == FieldKind::Double || def.kind == FieldKind::Int16 ||
                def.kind == FieldKind::Int32)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case FieldNameRole:
            return def.name;
        case UpdateStatusRole:
            return int(ds_->updateStatusAt(index.row()));
        default:
            return {};
    }
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || readOnly_ || !ds_) return false;
    const int f = columns_[size_t(index.column())];
    if (ds_->fieldDef(f).calculated) return false;
    // The cursor must move first, since edit() and field() work on the current record.
    ds_->moveTo(index.row());
    const QVariant before = ds_->valueAt(index.row(), f);
    // An unchanged value counts as accepted but starts no edit: entering 5 over 5 returns here.
    if (before == value || (!before.isValid() && !value.isValid())) return true;
    ds_->edit();
    ds_->field(f).setValue(value);
    return true;
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || size_t(section) >= columns_.size()) return {};
        return ds_->fieldDef(columns_[size_t(section)]).displayLabel();
    }
    return {};
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags fl = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!readOnly_ && !ds_->fieldDef(columns_[size_t(index.column())]).calculated)
        fl |= Qt::ItemIsEditable;
    return fl;
}

void DatasetModel::setCurrentRow(int row) {
    // The comparison ends the echo when a view answers currentRowChanged by calling this slot with
    // the same row.
    if (ds_ && row != ds_->recNo()) ds_->moveTo(row);
}

}  // namespace ds
