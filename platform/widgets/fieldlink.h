// Binds an editor to one field of a record set's current record. It reads
// the value from the record set each time (never a copy of its own) and tells
// the editor when what it shows may have changed; writing puts the record set
// into editing and sets the field.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include "dataset/dataset.h"

namespace wg {

class FieldLink : public QObject {
    Q_OBJECT
  public:
    explicit FieldLink(QObject* parent = nullptr) : QObject(parent) {}

    void bind(ds::Dataset* set, const QString& fieldName);
    ds::Dataset* dataset() const { return set_; }
    const QString& fieldName() const { return name_; }
    int fieldIndex() const { return index_; }
    const ds::FieldDef* def() const;

    bool hasRecord() const;  // an open set positioned on a record
    QVariant value() const;  // empty without a record
    // Puts the set into editing (inserting on an empty set) and writes v when it
    // differs from the stored value. Raises the record set's errors.
    void write(const QVariant& v);
    bool writing() const { return writing_; }

  signals:
    void changed();  // the value or the record may be different now

  private:
    QPointer<ds::Dataset> set_;
    QString name_;
    int index_ = -1;
    bool writing_ = false;
};

// Numbers as editors show them while typing: no grouping, locale decimals.
QString editText(const ds::FieldDef& def, const QVariant& v);
// The value typed for a field; ok is false for a number that does not parse yet.
QVariant parseTyped(const ds::FieldDef& def, const QString& text, bool* ok);

}  // namespace wg
