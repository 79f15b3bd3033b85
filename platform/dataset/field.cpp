#include "field.h"

#include <atomic>

namespace ds {

FieldDef textField(const QString& name, int size, bool required, const QString& label) {
    FieldDef f;
    f.name = name;
    f.kind = FieldKind::Text;
    f.size = size;
    f.required = required;
    f.label = label;
    return f;
}

FieldDef field(const QString& name, FieldKind kind, bool required, const QString& label,
               const QString& displayFormat) {
    FieldDef f;
    f.name = name;
    f.kind = kind;
    f.required = required;
    f.label = label;
    f.displayFormat = displayFormat;
    if (kind == FieldKind::Nested) f.nested = std::make_shared<Layout>();
    return f;
}

FieldDef calcField(const QString& name, FieldKind kind, const QString& label,
                   const QString& displayFormat) {
    FieldDef f = field(name, kind, false, label, displayFormat);
    f.calculated = true;
    return f;
}

int Layout::indexOf(const QString& name) const {
    // Names are nearly always written as declared, and calculated-field
    // handlers look several up for every row: the exact match first spares
    // the case folding, which costs most of a handler's time otherwise.
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.size() == name.size() && fields[i].name == name) return i;
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int Layout::nestedOrdinal(int fieldIndex) const {
    for (size_t i = 0; i < nestedFields.size(); ++i)
        if (nestedFields[i] == fieldIndex) return int(i);
    return -1;
}

void Layout::add(FieldDef def) {
    if (def.kind == FieldKind::Nested) {
        if (!def.nested) def.nested = std::make_shared<Layout>();
        nestedFields.push_back(int(fields.size()));
    }
    if (def.calculated) calculatedFields.push_back(int(fields.size()));
    fields.append(std::move(def));
    stamp = newStamp();
}

quint64 Layout::newStamp() {
    // Layouts are also built on the threads that decode packets.
    static std::atomic<quint64> last{0};
    return ++last;
}

namespace {
struct KindNames {
    FieldKind kind;
    const char* wire;
    const char* display;
};
constexpr KindNames kKinds[] = {
    {FieldKind::Text, "text", "String"},
    {FieldKind::Int16, "int16", "SmallInt"},
    {FieldKind::Int32, "int32", "Integer"},
    {FieldKind::Double, "double", "Float"},
    {FieldKind::Timestamp, "timestamp", "TimeStamp"},
    {FieldKind::DateTime, "datetime", "DateTime"},
    {FieldKind::Blob, "blob", "Memo"},
    {FieldKind::Boolean, "boolean", "Boolean"},
    {FieldKind::Nested, "nested", "DataSet"},
};
}  // namespace

QString kindName(FieldKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return QString::fromLatin1(k.display);
    return {};
}

QString wireName(FieldKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return QString::fromLatin1(k.wire);
    return {};
}

const char* wireNameLatin1(FieldKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.wire;
    return "text";
}

bool kindFromWireName(const QString& name, FieldKind* kind) {
    for (const auto& k : kKinds)
        if (name == QLatin1String(k.wire)) {
            *kind = k.kind;
            return true;
        }
    return false;
}

}  // namespace ds
