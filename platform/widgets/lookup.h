// Lookup combo boxes: a list record set shown by one display field and chosen
// by its key field, kept in step with that list. Choosing an entry makes its
// record the list's current record; opening the list first moves the list to
// the record of the key being edited. Because nested lists follow their
// master's current record, two lookups over a master list and its nested list
// cascade (district then station, crop then type then variety).
#pragma once

#include <QComboBox>
#include <QPointer>

#include "fieldlink.h"

namespace ds {
class DatasetModel;
}

namespace wg {

class LookupCombo : public QComboBox {
    Q_OBJECT
  public:
    explicit LookupCombo(QWidget* parent = nullptr);

    void setList(ds::Dataset* list, const QString& keyField, const QString& displayField);
    ds::Dataset* list() const { return list_; }
    ds::DatasetModel* listModel() const { return model_; }

    // The key shown; the entry with that key among the list's rows, or blank.
    void setKeyValue(const QVariant& key);
    QVariant keyValue() const { return key_; }
    QString displayFor(const QVariant& key) const;  // "" when the list has no such row

    // Drops the list down as a table: the display field, then these fields,
    // each column as wide as its widest entry.
    void setListColumns(const QStringList& fields);

    // Shows the list's texts in upper case; the record set keeps them as they are.
    void setUpperCase(bool on);
    bool upperCase() const { return upper_; }

    // Moves the list record set to the record of keyValue(), as opening the
    // list does. Returns false when the list has no such record.
    bool syncList();

    void showPopup() override;

  signals:
    void keyChosen(const QVariant& key);  // by the user; the list is already on that record

  protected:
    // True while this lookup itself moves its list (a choice or a sync).
    bool movingList() const { return moving_; }

  private:
    class Display;
    int rowOfKey(const QVariant& key) const;
    void showKey();
    void chosen(int row);

    QPointer<ds::Dataset> list_;
    ds::DatasetModel* model_ = nullptr;
    Display* display_ = nullptr;
    int keyIndex_ = -1, displayIndex_ = -1;
    QVariant key_;
    bool showing_ = false;
    bool moving_ = false;
    bool upper_ = false;
};

// A lookup bound to a field of a record set. With follow on (the default) it
// also moves its list to the edited record's key when idle, so the list's
// current record is the one the field names whether or not the list was
// opened. Following never takes a list away from someone else:
// - it follows when the edited record or its key changes (another plot, a
//   chosen district), not when a send merely refreshes the same record;
// - a list that anything but this lookup moves (another window browsing or
//   editing the same record set) is left where it was put until the edited
//   record or key changes again, or the user opens or chooses in the lookup;
// - while this lookup keeps its list, a reset of the list (its master moved,
//   so its rows are new) brings it back to the key;
// - a list in Edit or Insert is never moved.
class DBLookupCombo : public LookupCombo {
    Q_OBJECT
  public:
    explicit DBLookupCombo(QWidget* parent = nullptr);
    void bind(ds::Dataset* set, const QString& field);
    FieldLink* link() const { return link_; }
    void setFollow(bool on) { follow_ = on; }

    void showPopup() override;

  private:
    void refresh();
    void keep();  // the list is this lookup's to move again: follow now
    void scheduleFollow();
    FieldLink* link_;
    QPointer<ds::Dataset> bound_;
    bool follow_ = true;
    bool followPending_ = false;
    bool keeps_ = true;  // whether the list's position is this lookup's business
};

// Whether two key values name the same record (a text key "12" and an integer 12 do).
bool sameKey(const QVariant& a, const QVariant& b);

}  // namespace wg
