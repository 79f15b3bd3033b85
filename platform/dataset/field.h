// Field definitions and layouts of record sets. A Layout is shared between a
// master record set and the nested record set that shows one of its nested
// fields, so both always agree on the shape of the rows they hold.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace ds {

enum class FieldKind { Text, Int16, Int32, Double, Timestamp, DateTime, Blob, Boolean, Nested };

// Update flags: which fields the server uses when it applies a change.
enum ProviderFlag : unsigned {
    InUpdate = 1,
    InWhere = 2,
    InKey = 4,
};
constexpr unsigned DefaultProviderFlags = InUpdate | InWhere;
constexpr unsigned KeyProviderFlags = InUpdate | InWhere | InKey;

struct Layout;

struct FieldDef {
    QString name;
    FieldKind kind = FieldKind::Text;
    int size = 0;  // maximum characters of a text; 0 elsewhere
    bool required = false;
    bool calculated = false;
    unsigned providerFlags = DefaultProviderFlags;
    QString label;                   // caption shown by grids and editors; the name when empty
    QString displayFormat;           // e.g. "#,##0.00"
    std::shared_ptr<Layout> nested;  // the rows' layout of a Nested field

    QString displayLabel() const { return label.isEmpty() ? name : label; }
    bool isStored() const { return !calculated; }
    bool isKey() const { return providerFlags & InKey; }
};

// Convenience constructors that read like the layout tables they come from.
FieldDef textField(const QString& name, int size, bool required = false, const QString& label = {});
FieldDef field(const QString& name, FieldKind kind, bool required = false,
               const QString& label = {}, const QString& displayFormat = {});
FieldDef calcField(const QString& name, FieldKind kind, const QString& label = {},
                   const QString& displayFormat = {});

// Fields are added through add() only, which keeps the indices below and the
// stamp in step with them.
struct Layout {
    QList<FieldDef> fields;
    std::vector<int> nestedFields;      // indices of the Nested fields, in order
    std::vector<int> calculatedFields;  // indices of the calculated fields, in order
    // Unique to these fields: a new layout and each add() take a new one, and
    // a copy keeps its source's only while their fields are the same. Code
    // that keeps field positions found by name keys them on it.
    quint64 stamp = newStamp();

    int indexOf(const QString& name) const;   // ignores letter case; -1 when absent
    int nestedOrdinal(int fieldIndex) const;  // position among the nested fields; -1 if not nested
    void add(FieldDef def);

    static quint64 newStamp();
};

QString kindName(FieldKind kind);  // as the data layer's messages name kinds
bool kindFromWireName(const QString& name, FieldKind* kind);
QString wireName(FieldKind kind);
const char* wireNameLatin1(FieldKind kind);  // the same, for writers of raw JSON text

}  // namespace ds
