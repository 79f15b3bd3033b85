// A list shown as the dialogs' lookups show it: texts in upper case. Shared by
// the soil and subsystem dialogs.
#pragma once

#include <QIdentityProxyModel>

class ListaMayusculas : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant v = QIdentityProxyModel::data(index, role);
        if (role == Qt::DisplayRole && v.typeId() == QMetaType::QString)
            return v.toString().toUpper();
        return v;
    }
};
