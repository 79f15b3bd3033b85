// A Qt table model over one record set, for grids. It reads only the rows a
// view asks for, edits through the record set (edit, set field; moving to
// another row posts), and keeps the view's current row and the record set's
// current record the same.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <vector>

#include "dataset.h"

namespace ds {

class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Roles { FieldNameRole = Qt::UserRole + 1, UpdateStatusRole };

    explicit DatasetModel(Dataset* dataset, QObject* parent = nullptr);

    // Shows these fields, in this order; by default every non-nested field.
    void setColumns(const QStringList& fieldNames);
    int fieldOfColumn(int column) const { return columns_[size_t(column)]; }
    int columnOfField(const QString& name) const;
    void setReadOnly(bool ro) { readOnly_ = ro; }
    Dataset* dataset() const { return ds_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int currentRow() const { return ds_ ? ds_->recNo() : -1; }
    // While the record set inserts or removes a row: a view moves its current
    // row on its own then, which is not a move of the record set's cursor (a
    // record whose insertion is being cancelled must not be posted by it).
    bool changingRows() const { return changingRows_; }

  public slots:
    void setCurrentRow(int row);

  signals:
    void currentRowChanged(int row);

  private:
    void defaultColumns();

    QPointer<Dataset> ds_;
    std::vector<int> columns_;
    bool readOnly_ = false;
    bool resetting_ = false;
    bool changingRows_ = false;
};

}  // namespace ds
