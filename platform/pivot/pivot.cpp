#include "pivot.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "dataset/dataset.h"
#include "dataset/values.h"

namespace pv {

namespace {

// Dense tables are used while they stay this small (entries); sparse hash maps beyond.
constexpr quint64 kDenseSlots = quint64(1) << 22;
constexpr quint64 kDenseCells = quint64(1) << 22;

// How a field's values are keyed: decides the hash, the order and the key text.
enum class Category { Missing, Int, Number, Date, Bool, Text };

Category categoryOf(const ds::Dataset* set, int sourceIndex, Grouping grouping) {
    if (sourceIndex < 0) return Category::Missing;
    if (grouping != Grouping::None) return Category::Int;
    switch (set->fieldDef(sourceIndex).kind) {
        case ds::FieldKind::Double:
        case ds::FieldKind::Int16:
        case ds::FieldKind::Int32:
            return Category::Number;
        case ds::FieldKind::Timestamp:
        case ds::FieldKind::DateTime:
            return Category::Date;
        case ds::FieldKind::Boolean:
            return Category::Bool;
        default:
            return Category::Text;
    }
}

bool isBlank(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

quint64 bitsOf(double d) {
    if (d == 0) d = 0;  // -0 and 0 are one value
    quint64 b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Key text of a value of a category (never empty: the empty key is the blank's).
QString keyText(Category c, const QVariant& v) {
    if (isBlank(v)) return {};
    try {
        switch (c) {
            case Category::Missing:
                return {};
            case Category::Int:
                return QString::number(v.toLongLong());
            case Category::Number:
                return QStringLiteral("n") + QString::number(ds::toDouble(v), 'g', 17);
            case Category::Date: {
                const QDateTime dt = ds::toDateTime(v);
                return dt.isValid() ? QStringLiteral("d") + QString::number(dt.toMSecsSinceEpoch())
                                    : QString();
            }
            case Category::Bool:
                return ds::toBoolean(v) ? QStringLiteral("1") : QStringLiteral("0");
            case Category::Text:
                return v.toString();
        }
    } catch (const std::exception&) {
    }
    return {};
}

// Gives each distinct key a dense id in first-seen order.
template <class K>
struct Interner {
    std::unordered_map<K, int> map;
    std::vector<K> keys;
    int id(const K& k) {
        auto [it, added] = map.try_emplace(k, int(keys.size()));
        if (added) keys.push_back(k);
        return it->second;
    }
};

}  // namespace

// One field's values over the record set, after grouping, as dense ids in
// value order: id(record), and per id the item, its key and its text. A
// record's id goes through its column's first-seen id, so grouping a field
// touches its distinct values only, never every record.
struct Values {
    Category category = Category::Missing;
    const std::vector<qint32>* raw = nullptr;  // the column's first-seen ids; none: all blank
    std::vector<qint32> idOf;                  // per first-seen id, the id in value order
    qint32 blank = 0;                          // the id of "(en blanco)"
    std::vector<QVariant> items;
    std::vector<QString> keys;
    std::vector<QString> texts;
    int count() const { return int(items.size()); }
    qint32 id(int record) const {
        if (!raw) return blank;
        const qint32 first = (*raw)[size_t(record)];
        return first < 0 ? blank : idOf[size_t(first)];
    }
};

// A data field's numbers: its values, or 1 per non-empty value for a count.
// A number field's are its column's own, not a copy.
struct Numbers {
    const double* values = nullptr;
    const quint8* present = nullptr;
    std::vector<double> ownValues;
    std::vector<quint8> ownPresent;
    bool count = false;
};

// One field of the record set as read in one pass: per record the id of its
// value among the distinct values in first-seen order (-1 when empty), and
// for numbers the numbers themselves. Groupings and sorting work from here,
// without going back to the record set.
struct Column {
    Category category = Category::Missing;
    std::vector<qint32> raw;
    std::vector<QVariant> distinct;
    std::vector<double> numbers;  // Number only
    std::vector<quint8> present;  // Number only
    bool interned = false;        // raw and distinct are filled (numbers intern on demand)
    bool blanks = false;          // some record holds no value
};

// What the pivot read from the record set at its last refill. Filled per
// field when first needed, several fields in one pass; entries are never
// removed, so references stay valid.
struct Snapshot {
    QPointer<ds::Dataset> set;
    int records = 0;
    std::map<int, Column> columns;                 // by source field
    std::map<std::pair<int, int>, Values> values;  // by (source field, grouping)
    std::map<int, Numbers> numbers;                // by source field

    int sourceOf(const Field& f) const { return set ? set->fieldIndex(f.source) : -1; }
    // Reads the fields not read yet, all in one pass over the records.
    void read(const std::vector<int>& sources);
    const Column& column(int source);
    const Values& valuesOf(const Field& f);
    const Numbers& numbersOf(const Field& f);
};

namespace {

// Sorts the distinct values of a column (or of a grouping of it), giving ids
// in value order with the blank last.
struct Sorted {
    std::vector<qint32> rank;  // per distinct value: its id
    std::vector<int> order;    // per id: the distinct value
};

Sorted sortValues(Category c, const std::vector<QVariant>& distinct) {
    const int n = int(distinct.size());
    Sorted s;
    s.order.resize(size_t(n));
    std::iota(s.order.begin(), s.order.end(), 0);
    if (c == Category::Text) {
        // Sort keys once per value: comparing through the collator for every
        // pair would cost far more with many distinct texts. The text is
        // folded first, as not every locale's collation (C's) ignores case.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (const QVariant& v : distinct)
            keys.push_back(collator.sortKey(v.toString().toCaseFolded()));
        std::sort(s.order.begin(), s.order.end(), [&](int a, int b) {
            const int k = keys[size_t(a)].compare(keys[size_t(b)]);
            return k != 0 ? k < 0 : distinct[size_t(a)].toString() < distinct[size_t(b)].toString();
        });
    } else if (c == Category::Date) {
        std::sort(s.order.begin(), s.order.end(), [&](int a, int b) {
            return distinct[size_t(a)].toDateTime() < distinct[size_t(b)].toDateTime();
        });
    } else {
        std::sort(s.order.begin(), s.order.end(), [&](int a, int b) {
            return distinct[size_t(a)].toDouble() < distinct[size_t(b)].toDouble();
        });
    }
    s.rank.resize(size_t(n));
    for (int i = 0; i < n; ++i) s.rank[size_t(s.order[size_t(i)])] = i;
    return s;
}

}  // namespace

void Snapshot::read(const std::vector<int>& sources) {
    // The rows come sorted (by plot, sowing...), so a value is most often the
    // one just read: comparing with it spares a hash lookup.
    struct Reading {
        int source;
        Column* column;
        Interner<qint64> dates;
        Interner<QString> texts;
        Interner<int> booleans;
        qint32 lastId = -1;
        qint64 lastDate = 0;
        QString lastText;
    };
    std::vector<Reading> todo;
    for (int s : sources) {
        if (s < 0 || columns.count(s)) continue;
        bool listed = false;
        for (const Reading& r : todo) listed = listed || r.source == s;
        if (listed) continue;
        Column& c = columns[s];
        c.category = categoryOf(set, s, Grouping::None);
        c.raw.assign(size_t(records), -1);
        if (c.category == Category::Number) {
            c.numbers.assign(size_t(records), 0.0);
            c.present.assign(size_t(records), 0);
        } else {
            c.interned = true;
        }
        todo.push_back({s, &c, {}, {}, {}, -1, 0, {}});
    }
    if (todo.empty()) return;
    // One pass, every field of a record together: the record is fetched once.
    for (int r = 0; r < records; ++r) {
        for (Reading& rd : todo) {
            // An empty value is an invalid variant; the values of each kind
            // are read in place, the general conversions kept for the rest.
            const QVariant v = set->valueAt(r, rd.source);
            Column& c = *rd.column;
            if (!v.isValid()) {
                c.blanks = true;
                continue;
            }
            switch (c.category) {
                case Category::Number:
                    c.numbers[size_t(r)] = v.typeId() == QMetaType::Double
                                               ? *static_cast<const double*>(v.constData())
                                               : ds::toDouble(v);
                    c.present[size_t(r)] = 1;
                    break;
                case Category::Date: {
                    qint64 ms;
                    if (v.typeId() == QMetaType::QDateTime) {
                        const auto* dt = static_cast<const QDateTime*>(v.constData());
                        if (!dt->isValid()) {
                            c.blanks = true;
                            break;
                        }
                        ms = dt->toMSecsSinceEpoch();
                    } else {
                        const QDateTime dt = ds::toDateTime(v);
                        if (!dt.isValid()) {
                            c.blanks = true;
                            break;
                        }
                        ms = dt.toMSecsSinceEpoch();
                    }
                    if (rd.lastId < 0 || ms != rd.lastDate) {
                        rd.lastDate = ms;
                        rd.lastId = rd.dates.id(ms);
                    }
                    c.raw[size_t(r)] = rd.lastId;
                    break;
                }
                case Category::Bool:
                    c.raw[size_t(r)] = rd.booleans.id(ds::toBoolean(v) ? 1 : 0);
                    break;
                default: {
                    const QString other =
                        v.typeId() == QMetaType::QString ? QString() : v.toString();
                    const QString& s = v.typeId() == QMetaType::QString
                                           ? *static_cast<const QString*>(v.constData())
                                           : other;
                    if (s.isEmpty()) {
                        c.blanks = true;
                        break;
                    }
                    if (rd.lastId < 0 || s != rd.lastText) {
                        rd.lastId = rd.texts.id(s);
                        rd.lastText = s;
                    }
                    c.raw[size_t(r)] = rd.lastId;
                    break;
                }
            }
        }
    }
    for (Reading& rd : todo) {
        Column& c = *rd.column;
        if (c.category == Category::Date)
            for (qint64 ms : rd.dates.keys)
                c.distinct.push_back(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        else if (c.category == Category::Bool)
            for (int b : rd.booleans.keys) c.distinct.push_back(QVariant(b != 0));
        else
            for (QString& s : rd.texts.keys) c.distinct.push_back(std::move(s));
    }
}

const Column& Snapshot::column(int source) {
    read({source});
    Column& c = columns[source];
    if (!c.interned) {
        // Numbers get their distinct values only when grouped by: a data
        // field never needs them.
        Interner<quint64> in;
        for (int r = 0; r < records; ++r)
            if (c.present[size_t(r)]) c.raw[size_t(r)] = in.id(bitsOf(c.numbers[size_t(r)]));
        for (quint64 b : in.keys) {
            double d;
            std::memcpy(&d, &b, sizeof d);
            c.distinct.push_back(d);
        }
        c.interned = true;
    }
    return c;
}

const Values& Snapshot::valuesOf(const Field& f) {
    const int source = sourceOf(f);
    const auto key = std::make_pair(source, int(f.grouping));
    auto it = values.find(key);
    if (it != values.end()) return it->second;
    Values out;
    out.category = set ? categoryOf(set, source, f.grouping) : Category::Missing;
    const ds::FieldDef def = source >= 0 ? set->fieldDef(source) : ds::FieldDef{};
    // The distinct values of the items and, per distinct value read, its item.
    std::vector<QVariant> items;
    std::vector<qint32> itemOf;
    if (source >= 0) {
        const Column& c = column(source);
        if (f.grouping == Grouping::None) {
            items = c.distinct;
            itemOf.resize(items.size());
            std::iota(itemOf.begin(), itemOf.end(), 0);
        } else {
            // Each distinct date grouped once, not each record.
            Interner<int> groups;
            for (const QVariant& v : c.distinct) {
                const QVariant g = groupValue(f.grouping, v);
                itemOf.push_back(g.isValid() ? groups.id(g.toInt()) : -1);
            }
            for (int g : groups.keys) items.emplace_back(g);
        }
        const Sorted s = sortValues(out.category, items);
        out.blank = qint32(items.size());
        out.raw = &c.raw;
        out.idOf.resize(itemOf.size());
        bool anyBlank = c.blanks;
        for (size_t i = 0; i < itemOf.size(); ++i) {
            out.idOf[i] = itemOf[i] < 0 ? out.blank : s.rank[size_t(itemOf[i])];
            anyBlank = anyBlank || itemOf[i] < 0;
        }
        for (int i : s.order) {
            const QVariant& v = items[size_t(i)];
            out.keys.push_back(keyText(out.category, v));
            out.texts.push_back(out.category == Category::Int ? groupText(f.grouping, v.toInt())
                                                              : ds::displayText(def, v));
            out.items.push_back(v);
        }
        if (!anyBlank) return values.emplace(key, std::move(out)).first->second;
    } else if (records == 0) {
        return values.emplace(key, std::move(out)).first->second;
    }
    out.items.emplace_back();
    out.keys.emplace_back();
    out.texts.push_back(Pivot::blankText());
    return values.emplace(key, std::move(out)).first->second;
}

const Numbers& Snapshot::numbersOf(const Field& f) {
    const int source = sourceOf(f);
    auto it = numbers.find(source);
    if (it != numbers.end()) return it->second;
    Numbers& out = numbers[source];
    if (source < 0) {
        out.ownValues.assign(size_t(records), 0.0);
        out.ownPresent.assign(size_t(records), 0);
    } else {
        read({source});
        const Column& c = columns[source];
        out.count = c.category != Category::Number;
        if (!out.count) {
            out.values = c.numbers.data();
            out.present = c.present.data();
            return out;
        }
        out.ownValues.assign(size_t(records), 1.0);
        out.ownPresent.resize(size_t(records));
        for (int r = 0; r < records; ++r) out.ownPresent[size_t(r)] = c.raw[size_t(r)] >= 0;
    }
    out.values = out.ownValues.data();
    out.present = out.ownPresent.data();
    return out;
}

// ------------------------------------------------------------------ the result

namespace {

struct Result {
    std::shared_ptr<Snapshot> snapshot;
    Axis rows, columns;
    std::vector<const Values*> rowValues, columnValues;  // per level
    int data = 0;                                        // data fields
    std::vector<bool> counts;                            // per data field
    std::vector<Summary> summaries;                      // per data field
    std::vector<ShowAs> showAs;                          // per data field
    std::vector<int> dataFields;                         // the pivot fields, in area order
    int passing = 0;
    // Each record's innermost nodes and whether it passes, for the records behind a cell.
    std::vector<qint32> rowOf, colOf;
    std::vector<quint8> pass;
    // The smallest or largest value of a cell, for the data fields summarised so.
    bool extremes = false;
    std::vector<double> ext, sparseExt;
    // Cells: dense over every (row node, column node, data field), or sparse.
    bool dense = true;
    std::vector<double> sums;
    std::vector<qint32> present;
    std::unordered_map<quint64, qint32> sparse;  // (row << 32 | column) → first slot
    std::vector<double> sparseSums;
    std::vector<qint32> sparsePresent;

    const Axis& axis(Area a) const { return a == Area::Column ? columns : rows; }
    const std::vector<const Values*>& valuesOf(Area a) const {
        return a == Area::Column ? columnValues : rowValues;
    }
    // Slot of the first data field of a cell; -1 when the cell holds nothing.
    qint64 slot(int row, int column) const {
        if (row < 0 || column < 0 || size_t(row) >= rows.nodes.size() ||
            size_t(column) >= columns.nodes.size() || data == 0)
            return -1;
        if (dense) return (qint64(row) * qint64(columns.nodes.size()) + column) * data;
        const auto it = sparse.find(quint64(row) << 32 | quint64(column));
        return it == sparse.end() ? -1 : it->second;
    }
};

std::vector<int> numberPreOrder(Axis& axis, const std::vector<Node>& nodes);

// Splits the passing records into the axis' tree. Returns each record's
// innermost node.
std::vector<qint32> buildAxis(Axis& axis, const std::vector<const Values*>& levels, int records,
                              const std::vector<quint8>* pass) {
    std::vector<qint32> node(size_t(records), 0);
    std::vector<Node> nodes(1);
    int prevStart = 0, prevEnd = 1;
    for (size_t l = 0; l < levels.size(); ++l) {
        const Values& v = *levels[l];
        const quint64 nd = quint64(std::max(v.count(), 1));
        const quint64 entries = quint64(prevEnd - prevStart) * nd;
        const int start = int(nodes.size());
        auto make = [&](qint32 parent, qint32 id) {
            Node n;
            n.parent = parent;
            n.level = int(l);
            n.value = id;
            nodes.push_back(std::move(n));
            return qint32(nodes.size() - 1);
        };
        if (entries <= kDenseSlots) {
            std::vector<qint32> table(static_cast<size_t>(entries), -1);
            for (int r = 0; r < records; ++r) {
                if (pass && !(*pass)[size_t(r)]) continue;
                const qint32 p = node[size_t(r)];
                const qint32 id = v.id(r);
                qint32& t = table[size_t(quint64(p - prevStart) * nd + quint64(id))];
                if (t < 0) t = make(p, id);
                node[size_t(r)] = t;
            }
        } else {
            std::unordered_map<quint64, qint32> table;
            for (int r = 0; r < records; ++r) {
                if (pass && !(*pass)[size_t(r)]) continue;
                const qint32 p = node[size_t(r)];
                const qint32 id = v.id(r);
                auto [it, added] = table.try_emplace(quint64(p) << 32 | quint64(id), -1);
                if (added) it->second = make(p, id);
                node[size_t(r)] = it->second;
            }
        }
        prevStart = start;
        prevEnd = int(nodes.size());
    }
    for (size_t i = 1; i < nodes.size(); ++i)
        nodes[size_t(nodes[i].parent)].children.push_back(int(i));
    for (Node& n : nodes)
        std::sort(n.children.begin(), n.children.end(),
                  [&](int a, int b) { return nodes[size_t(a)].value < nodes[size_t(b)].value; });
    const std::vector<int> renum = numberPreOrder(axis, nodes);
    for (qint32& n : node) n = renum[size_t(n)];
    return node;
}

// The cell of a data field as a number before any share; none when empty.
std::optional<double> summaryOf(const Result& r, int row, int column, int data) {
    if (data < 0 || data >= r.data) return std::nullopt;
    const qint64 s = r.slot(row, column);
    if (s < 0) return std::nullopt;
    const size_t at = size_t(s) + size_t(data);
    const qint32 present = r.dense ? r.present[at] : r.sparsePresent[at];
    if (present == 0) return std::nullopt;
    if (r.counts[size_t(data)] || r.summaries[size_t(data)] == Summary::Count)
        return double(present);
    const double sum = r.dense ? r.sums[at] : r.sparseSums[at];
    switch (r.summaries[size_t(data)]) {
        case Summary::Average:
            return sum / present;
        case Summary::Min:
        case Summary::Max:
            return r.dense ? r.ext[at] : r.sparseExt[at];
        default:
            return sum;
    }
}

}  // namespace

namespace {

// Numbers the nodes in pre-order (the order shown, parents before their
// children, children in the order their lists give) into `axis`. Returns
// each old node's new number.
std::vector<int> numberPreOrder(Axis& axis, const std::vector<Node>& nodes) {
    std::vector<int> order;
    order.reserve(nodes.size());
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        order.push_back(n);
        const auto& ch = nodes[size_t(n)].children;
        for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
    }
    std::vector<int> renum(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) renum[size_t(order[i])] = int(i);
    axis.nodes.assign(nodes.size(), Node());
    for (size_t i = 0; i < order.size(); ++i) {
        Node& out = axis.nodes[i];
        const Node& in = nodes[size_t(order[i])];
        out.parent = in.parent < 0 ? -1 : renum[size_t(in.parent)];
        out.level = in.level;
        out.value = in.value;
        out.children.reserve(in.children.size());
        for (int c : in.children) out.children.push_back(renum[size_t(c)]);
    }
    for (int i = int(axis.nodes.size()) - 1; i >= 0; --i) {
        Node& n = axis.nodes[size_t(i)];
        n.end = n.children.empty() ? i + 1 : axis.nodes[size_t(n.children.back())].end;
    }
    return renum;
}

}  // namespace

// ------------------------------------------------------------------ Pivot

struct Pivot::Impl {
    QPointer<ds::Dataset> set;
    std::vector<Field> fields;
    std::vector<FieldSetup> setups;
    std::shared_ptr<Snapshot> snapshot = std::make_shared<Snapshot>();
    Result result;
    QSet<QString> collapsed[2];  // path keys, rows and columns
    int updating = 0;
    Changes pending;
    bool scheduled = false;

    int axisIndex(Area a) const { return a == Area::Column ? 1 : 0; }
    Axis& axis(Area a) { return a == Area::Column ? result.columns : result.rows; }

    void readSnapshot() {
        auto s = std::make_shared<Snapshot>();
        s->set = set;
        s->records = set && set->isActive() ? set->recordCount() : 0;
        snapshot = std::move(s);
    }

    std::vector<int> fieldsIn(Area area) const {
        std::vector<int> r;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].area == area) r.push_back(int(i));
        std::stable_sort(r.begin(), r.end(), [&](int a, int b) {
            return fields[size_t(a)].index < fields[size_t(b)].index;
        });
        return r;
    }

    void renumber(Area area) {
        int i = 0;
        for (int f : fieldsIn(area)) fields[size_t(f)].index = i++;
    }

    QString pathKey(const Result& r, Area a, int node) const {
        const Axis& ax = r.axis(a);
        const auto& vals = r.valuesOf(a);
        QStringList parts;
        for (int n = node; n > 0; n = ax.nodes[size_t(n)].parent) {
            const Node& x = ax.nodes[size_t(n)];
            parts.prepend(fields[size_t(ax.fields[size_t(x.level)])].name + QChar(0x1e) +
                          vals[size_t(x.level)]->keys[size_t(x.value)]);
        }
        return parts.join(QChar(0x1f));
    }

    void applyExpansion(Result& r, Area a) const {
        Axis& ax = a == Area::Column ? r.columns : r.rows;
        const QSet<QString>& c = collapsed[axisIndex(a)];
        for (size_t i = 0; i < ax.nodes.size(); ++i)
            ax.nodes[i].expanded = c.isEmpty() || i == 0 || !c.contains(pathKey(r, a, int(i)));
    }

    // The result of the layout: the cells, then what top N leaves out
    // computed again without it, then the items in their fields' order.
    Result compute() {
        Result r = computeCells(nullptr);
        std::vector<quint8> cut;
        if (topCut(r, cut)) r = computeCells(&cut);
        order(r, Area::Row);
        order(r, Area::Column);
        applyExpansion(r, Area::Row);
        applyExpansion(r, Area::Column);
        return r;
    }

    // The position of the data field a field is ordered by; -1 when by its items.
    int sortData(const Result& r, const Field& f) const {
        if (f.sortBy.isEmpty()) return -1;
        for (size_t d = 0; d < r.dataFields.size(); ++d)
            if (fields[size_t(r.dataFields[d])].name == f.sortBy) return int(d);
        return -1;
    }

    // A node's children in its field's order.
    std::vector<int> ordered(const Result& r, Area a, int parent) const {
        const Axis& ax = r.axis(a);
        std::vector<int> ch = ax.nodes[size_t(parent)].children;  // ascending, the blank last
        if (ch.size() < 2) return ch;
        const int level = ax.nodes[size_t(ch[0])].level;
        const Field& f = fields[size_t(ax.fields[size_t(level)])];
        const int d = sortData(r, f);
        const bool down = f.sortOrder == SortOrder::Descending;
        if (d >= 0) {
            std::vector<std::optional<double>> key(ax.nodes.size());
            for (int c : ch)
                key[size_t(c)] = a == Area::Row ? summaryOf(r, c, 0, d) : summaryOf(r, 0, c, d);
            std::stable_sort(ch.begin(), ch.end(), [&](int x, int y) {
                const auto &kx = key[size_t(x)], &ky = key[size_t(y)];
                if (!kx || !ky) return kx.has_value() && !ky.has_value();
                return down ? *kx > *ky : *kx < *ky;
            });
        } else if (down) {
            const std::vector<QString>& keys = r.valuesOf(a)[size_t(level)]->keys;
            std::reverse(ch.begin(), ch.end());
            std::stable_partition(ch.begin(), ch.end(), [&](int c) {
                return !keys[size_t(ax.nodes[size_t(c)].value)].isEmpty();
            });
        }
        return ch;
    }

    // Marks the records of the items past each top N: true when any.
    bool topCut(const Result& r, std::vector<quint8>& cut) const {
        bool any = false;
        for (Area a : {Area::Row, Area::Column}) {
            const Axis& ax = r.axis(a);
            bool tops = false;
            for (int f : ax.fields) tops = tops || fields[size_t(f)].top > 0;
            if (!tops) continue;
            std::vector<quint8> dropped(ax.nodes.size(), 0);
            bool here = false;
            for (size_t n = 0; n < ax.nodes.size(); ++n) {
                const Node& node = ax.nodes[n];
                if (node.children.empty() || dropped[n]) continue;
                const int level = node.level + 1;
                const int top = fields[size_t(ax.fields[size_t(level)])].top;
                if (top <= 0 || int(node.children.size()) <= top) continue;
                const std::vector<int> ch = ordered(r, a, int(n));
                for (size_t i = size_t(top); i < ch.size(); ++i) {
                    const Node& c = ax.nodes[size_t(ch[i])];
                    std::fill(dropped.begin() + ch[i], dropped.begin() + c.end, quint8(1));
                    here = true;
                }
            }
            if (!here) continue;
            if (!any) cut.assign(r.rowOf.size(), 0);
            any = true;
            const std::vector<qint32>& of = a == Area::Row ? r.rowOf : r.colOf;
            for (size_t rec = 0; rec < of.size(); ++rec)
                if (dropped[size_t(of[rec])]) cut[rec] = 1;
        }
        return any;
    }

    // Puts each axis' items in their fields' order, renumbering the nodes and
    // moving the cells with them.
    void order(Result& r, Area a) const {
        Axis& ax = a == Area::Column ? r.columns : r.rows;
        bool any = false;
        for (int f : ax.fields)
            any = any || sortData(r, fields[size_t(f)]) >= 0 ||
                  fields[size_t(f)].sortOrder == SortOrder::Descending;
        if (!any || ax.nodes.size() < 3) return;
        std::vector<Node> nodes = ax.nodes;
        for (size_t n = 0; n < nodes.size(); ++n) nodes[n].children = ordered(r, a, int(n));
        const std::vector<int> renum = numberPreOrder(ax, nodes);
        std::vector<qint32>& of = a == Area::Row ? r.rowOf : r.colOf;
        for (qint32& n : of) n = renum[size_t(n)];
        if (r.data == 0) return;
        const size_t R = r.rows.nodes.size(), C = r.columns.nodes.size(), D = size_t(r.data);
        auto at = [&](size_t row, size_t col) {
            return a == Area::Row ? (size_t(renum[row]) * C + col) * D
                                  : (row * C + size_t(renum[col])) * D;
        };
        if (r.dense) {
            std::vector<double> sums(r.sums.size()), ext(r.ext.size());
            std::vector<qint32> present(r.present.size());
            for (size_t row = 0; row < R; ++row)
                for (size_t col = 0; col < C; ++col) {
                    const size_t from = (row * C + col) * D, to = at(row, col);
                    for (size_t d = 0; d < D; ++d) {
                        sums[to + d] = r.sums[from + d];
                        present[to + d] = r.present[from + d];
                        if (!ext.empty()) ext[to + d] = r.ext[from + d];
                    }
                }
            r.sums = std::move(sums);
            r.present = std::move(present);
            r.ext = std::move(ext);
        } else {
            std::unordered_map<quint64, qint32> sparse;
            sparse.reserve(r.sparse.size());
            for (const auto& [k, slot] : r.sparse) {
                quint64 row = k >> 32, col = k & 0xffffffffu;
                if (a == Area::Row)
                    row = quint64(renum[size_t(row)]);
                else
                    col = quint64(renum[size_t(col)]);
                sparse.emplace(row << 32 | col, slot);
            }
            r.sparse = std::move(sparse);
        }
    }

    Result computeCells(const std::vector<quint8>* cut) {
        Result r;
        r.snapshot = snapshot;
        Snapshot& s = *snapshot;
        const int n = s.records;
        r.rows.fields = fieldsIn(Area::Row);
        r.columns.fields = fieldsIn(Area::Column);
        const std::vector<int> data = fieldsIn(Area::Data);
        // Everything this layout reads, in one pass over the records.
        std::vector<int> sources;
        for (const Field& f : fields)
            if (f.area != Area::Filter || !f.hidden.isEmpty()) sources.push_back(s.sourceOf(f));
        s.read(sources);
        for (int f : r.rows.fields) r.rowValues.push_back(&s.valuesOf(fields[size_t(f)]));
        for (int f : r.columns.fields) r.columnValues.push_back(&s.valuesOf(fields[size_t(f)]));

        // Records that pass every field's filter, whatever its area.
        std::vector<quint8> passStore;
        r.passing = n;
        for (const Field& f : fields) {
            if (f.hidden.isEmpty()) continue;
            const Values& v = s.valuesOf(f);
            std::vector<quint8> out(size_t(v.count()), 0);
            bool any = false;
            for (int i = 0; i < v.count(); ++i)
                if (f.hidden.contains(v.keys[size_t(i)])) out[size_t(i)] = any = true;
            if (!any) continue;
            if (passStore.empty()) passStore.assign(size_t(n), 1);
            for (int rec = 0; rec < n; ++rec)
                if (out[size_t(v.id(rec))]) passStore[size_t(rec)] = 0;
        }
        if (cut) {
            if (passStore.empty()) passStore.assign(size_t(n), 1);
            for (int rec = 0; rec < n; ++rec)
                if ((*cut)[size_t(rec)]) passStore[size_t(rec)] = 0;
        }
        const std::vector<quint8>* pass = passStore.empty() ? nullptr : &passStore;
        if (pass) r.passing = int(std::count(passStore.begin(), passStore.end(), quint8(1)));

        r.rowOf = buildAxis(r.rows, r.rowValues, n, pass);
        r.colOf = buildAxis(r.columns, r.columnValues, n, pass);
        const std::vector<qint32>& rowOf = r.rowOf;
        const std::vector<qint32>& colOf = r.colOf;

        r.data = int(data.size());
        r.dataFields = data;
        std::vector<const Numbers*> nums;
        // Per data field: 0 no extreme kept, 1 the minimum, 2 the maximum.
        std::vector<quint8> kind;
        for (int f : data) {
            nums.push_back(&s.numbersOf(fields[size_t(f)]));
            r.counts.push_back(nums.back()->count);
            r.summaries.push_back(fields[size_t(f)].summary);
            r.showAs.push_back(fields[size_t(f)].showAs);
            const Summary sm = fields[size_t(f)].summary;
            kind.push_back(nums.back()->count   ? 0
                           : sm == Summary::Min ? 1
                           : sm == Summary::Max ? 2
                                                : 0);
            r.extremes = r.extremes || kind.back() != 0;
        }
        if (pass) r.pass = std::move(passStore);
        pass = r.pass.empty() ? nullptr : &r.pass;
        if (r.data == 0) return r;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        auto extreme = [&kind](double& into, double v, size_t d) {
            if (std::isnan(v)) return;
            if (std::isnan(into) || (kind[d] == 1 ? v < into : v > into)) into = v;
        };
        const quint64 R = r.rows.nodes.size(), C = r.columns.nodes.size(), D = quint64(r.data);
        r.dense = R * C * D <= kDenseCells;
        if (r.dense) {
            r.sums.assign(size_t(R * C * D), 0.0);
            r.present.assign(size_t(R * C * D), 0);
            if (r.extremes) r.ext.assign(size_t(R * C * D), nan);
            // The innermost cells from the records...
            for (int rec = 0; rec < n; ++rec) {
                if (pass && !(*pass)[size_t(rec)]) continue;
                const size_t base =
                    size_t((quint64(rowOf[size_t(rec)]) * C + quint64(colOf[size_t(rec)])) * D);
                for (size_t d = 0; d < D; ++d)
                    if (nums[d]->present[size_t(rec)]) {
                        r.sums[base + d] += nums[d]->values[size_t(rec)];
                        ++r.present[base + d];
                        if (kind[d]) extreme(r.ext[base + d], nums[d]->values[size_t(rec)], d);
                    }
            }
            // ...then every node's from its children: pre-order puts each
            // node after its parent, so going backwards finishes a node
            // before adding it to its parent.
            auto add = [&](size_t to, size_t from) {
                for (size_t d = 0; d < D; ++d) {
                    r.sums[to + d] += r.sums[from + d];
                    r.present[to + d] += r.present[from + d];
                    if (kind[d]) extreme(r.ext[to + d], r.ext[from + d], d);
                }
            };
            for (size_t row = R; row-- > 1;) {
                const size_t p = size_t(r.rows.nodes[row].parent);
                for (size_t c = 0; c < C; ++c) add((p * C + c) * D, (row * C + c) * D);
            }
            for (size_t row = 0; row < R; ++row)
                for (size_t c = C; c-- > 1;) {
                    const size_t p = size_t(r.columns.nodes[c].parent);
                    add((row * C + p) * D, (row * C + c) * D);
                }
        } else {
            // Too many nodes for a table: each record goes into every cell
            // above it, found by hash.
            for (int rec = 0; rec < n; ++rec) {
                if (pass && !(*pass)[size_t(rec)]) continue;
                for (int row = rowOf[size_t(rec)]; row >= 0; row = r.rows.nodes[size_t(row)].parent)
                    for (int c = colOf[size_t(rec)]; c >= 0;
                         c = r.columns.nodes[size_t(c)].parent) {
                        auto [it, added] = r.sparse.try_emplace(quint64(row) << 32 | quint64(c),
                                                                qint32(r.sparseSums.size()));
                        if (added) {
                            r.sparseSums.resize(r.sparseSums.size() + D, 0.0);
                            r.sparsePresent.resize(r.sparsePresent.size() + D, 0);
                            if (r.extremes) r.sparseExt.resize(r.sparseExt.size() + D, nan);
                        }
                        for (size_t d = 0; d < D; ++d)
                            if (nums[d]->present[size_t(rec)]) {
                                r.sparseSums[size_t(it->second) + d] +=
                                    nums[d]->values[size_t(rec)];
                                ++r.sparsePresent[size_t(it->second) + d];
                                if (kind[d])
                                    extreme(r.sparseExt[size_t(it->second) + d],
                                            nums[d]->values[size_t(rec)], d);
                            }
                    }
            }
        }
        return r;
    }
};

Pivot::Pivot(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
    d_->result = d_->compute();
}

Pivot::~Pivot() = default;

void Pivot::setDataset(ds::Dataset* set) {
    if (d_->set) disconnect(d_->set, nullptr, this, nullptr);
    d_->set = set;
    if (set) {
        connect(set, &ds::Dataset::reset, this, [this] { refresh(Data); });
        connect(set, &ds::Dataset::rowInserted, this, &Pivot::scheduleRefresh);
        connect(set, &ds::Dataset::rowRemoved, this, &Pivot::scheduleRefresh);
        connect(set, &ds::Dataset::rowChanged, this, &Pivot::scheduleRefresh);
        connect(set, &QObject::destroyed, this, [this] { refresh(Data); });
    }
    refresh(Data);
}

ds::Dataset* Pivot::dataset() const {
    return d_->set;
}

void Pivot::scheduleRefresh() {
    if (d_->scheduled) return;
    d_->scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!d_->scheduled) return;
            refresh(Data);
        },
        Qt::QueuedConnection);
}

void Pivot::beginUpdate() {
    ++d_->updating;
}

void Pivot::endUpdate() {
    if (d_->updating > 0 && --d_->updating == 0 && d_->pending) {
        const Changes what = d_->pending;
        d_->pending = {};
        refresh(what);
    }
}

void Pivot::refresh(Changes what) {
    if (d_->updating > 0) {
        d_->pending |= what;
        return;
    }
    if (what & Data) {
        d_->scheduled = false;
        d_->readSnapshot();
    }
    Result next;
    const bool recompute = what & (Data | Layout | Filter);
    if (recompute) next = d_->compute();
    emit aboutToChange(what);
    if (recompute) d_->result = std::move(next);
    emit changed(what);
}

// ---- layout

int Pivot::addField(const FieldSetup& setup) {
    d_->setups.push_back(setup);
    Field f;
    f.name = setup.name;
    f.source = setup.source.isEmpty() ? setup.name : setup.source;
    f.caption = setup.caption;
    f.area = setup.area;
    f.grouping = setup.grouping;
    f.summary = setup.summary;
    f.showAs = setup.showAs;
    const int count = int(d_->fieldsIn(setup.area).size());
    f.index = setup.index < 0 || setup.index > count ? count : setup.index;
    for (Field& other : d_->fields)
        if (other.area == f.area && other.index >= f.index) ++other.index;
    d_->fields.push_back(std::move(f));
    refresh(Layout);
    return int(d_->fields.size()) - 1;
}

int Pivot::fieldCount() const {
    return int(d_->fields.size());
}

const Field& Pivot::field(int index) const {
    return d_->fields[size_t(index)];
}

int Pivot::fieldIndex(const QString& name) const {
    for (size_t i = 0; i < d_->fields.size(); ++i)
        if (d_->fields[i].name == name) return int(i);
    return -1;
}

QString Pivot::caption(int index) const {
    const Field& f = field(index);
    if (!f.caption.isEmpty()) return f.caption;
    if (d_->set) {
        const int s = d_->set->fieldIndex(f.source);
        if (s >= 0) return d_->set->fieldDef(s).displayLabel();
    }
    return f.name;
}

std::vector<int> Pivot::fieldsIn(Area area) const {
    return d_->fieldsIn(area);
}

void Pivot::moveField(const QString& name, Area area, int index) {
    const int i = fieldIndex(name);
    if (i < 0) return;
    Field& f = d_->fields[size_t(i)];
    const Area from = f.area;
    f.index = -1;  // out of its area while the others close up
    f.area = Area(-1);
    d_->renumber(from);
    const int count = int(d_->fieldsIn(area).size());
    const int at = index < 0 || index > count ? count : index;
    for (Field& other : d_->fields)
        if (other.area == area && other.index >= at) ++other.index;
    f.area = area;
    f.index = at;
    refresh(Layout);
}

void Pivot::restoreLayout() {
    beginUpdate();
    std::vector<FieldSetup> setups = std::move(d_->setups);
    d_->setups.clear();
    d_->fields.clear();
    d_->collapsed[0].clear();
    d_->collapsed[1].clear();
    for (const FieldSetup& s : setups) addField(s);
    refresh(Filter);
    endUpdate();
}

void Pivot::setSummary(const QString& name, Summary summary) {
    const int i = fieldIndex(name);
    if (i < 0 || d_->fields[size_t(i)].summary == summary) return;
    d_->fields[size_t(i)].summary = summary;
    refresh(Layout);
}

void Pivot::setShowAs(const QString& name, ShowAs showAs) {
    const int i = fieldIndex(name);
    if (i < 0 || d_->fields[size_t(i)].showAs == showAs) return;
    d_->fields[size_t(i)].showAs = showAs;
    refresh(Layout);
}

void Pivot::setGrouping(const QString& name, Grouping grouping) {
    const int i = fieldIndex(name);
    if (i < 0 || d_->fields[size_t(i)].grouping == grouping) return;
    // The keys of the old items name nothing under the new grouping.
    d_->fields[size_t(i)].grouping = grouping;
    d_->fields[size_t(i)].hidden.clear();
    refresh(Layout);
}

void Pivot::setSort(const QString& name, SortOrder order, const QString& byDataField) {
    const int i = fieldIndex(name);
    if (i < 0) return;
    Field& f = d_->fields[size_t(i)];
    if (f.sortOrder == order && f.sortBy == byDataField) return;
    f.sortOrder = order;
    f.sortBy = byDataField;
    refresh(Layout);
}

void Pivot::setTop(const QString& name, int count) {
    const int i = fieldIndex(name);
    count = std::max(count, 0);
    if (i < 0 || d_->fields[size_t(i)].top == count) return;
    d_->fields[size_t(i)].top = count;
    refresh(Layout);
}

QString Pivot::dataCaption(int index) const {
    const Field& f = field(index);
    QString t = caption(index);
    const int source = d_->set ? d_->set->fieldIndex(f.source) : -1;
    // A text or a date in the data area is counted whatever its summary says.
    const Category c = categoryOf(d_->set, source, Grouping::None);
    const bool number = c == Category::Number || c == Category::Missing;
    const Summary s = number ? f.summary : Summary::Count;
    if (s != Summary::Sum) t = summaryName(s) + QStringLiteral(" de ") + t;
    if (f.showAs != ShowAs::Value) t += QStringLiteral(" (") + showAsName(f.showAs) + ')';
    return t;
}

QStringList Pivot::filterLines() const {
    QStringList out;
    for (Area a : {Area::Filter, Area::Row, Area::Column, Area::Data})
        for (int i : fieldsIn(a)) {
            const Field& f = field(i);
            if (!f.hidden.isEmpty()) {
                QStringList kept;
                for (const Value& v : values(f.name))
                    if (v.shown) kept << v.text;
                out << caption(i) + QStringLiteral(": ") +
                           (kept.isEmpty() ? QStringLiteral("(ninguno)")
                                           : kept.join(QStringLiteral(", ")));
            }
            if (f.top > 0 && (a == Area::Row || a == Area::Column)) {
                const int by = f.sortBy.isEmpty() ? -1 : fieldIndex(f.sortBy);
                const bool down = f.sortOrder == SortOrder::Descending;
                const bool one = f.top == 1;
                QString t = caption(i) + (one ? QStringLiteral(": el ")
                                              : QStringLiteral(": los %1 ").arg(f.top));
                if (by >= 0 && field(by).area == Area::Data)
                    t += (down ? (one ? QStringLiteral("mayor") : QStringLiteral("mayores"))
                               : (one ? QStringLiteral("menor") : QStringLiteral("menores"))) +
                         QStringLiteral(" por ") + dataCaption(by);
                else
                    t += down ? (one ? QStringLiteral("último") : QStringLiteral("últimos"))
                              : (one ? QStringLiteral("primero") : QStringLiteral("primeros"));
                out << t;
            }
        }
    return out;
}

QByteArray Pivot::layoutState() const {
    QJsonArray campos;
    for (const Field& f : d_->fields) {
        QJsonArray ocultos;
        QStringList keys(f.hidden.begin(), f.hidden.end());
        keys.sort();
        for (const QString& k : keys) ocultos.append(k);
        campos.append(QJsonObject{{"name", f.name},
                                  {"area", int(f.area)},
                                  {"index", f.index},
                                  {"grouping", int(f.grouping)},
                                  {"summary", int(f.summary)},
                                  {"showAs", int(f.showAs)},
                                  {"sortOrder", int(f.sortOrder)},
                                  {"sortBy", f.sortBy},
                                  {"top", f.top},
                                  {"hidden", ocultos}});
    }
    return QJsonDocument(QJsonObject{{"version", 1}, {"fields", campos}})
        .toJson(QJsonDocument::Compact);
}

bool Pivot::restoreLayoutState(const QByteArray& state) {
    const QJsonDocument doc = QJsonDocument::fromJson(state);
    if (!doc.isObject() || doc.object().value("version").toInt() != 1 ||
        !doc.object().value("fields").isArray())
        return false;
    auto dentro = [](int v, int max) { return v >= 0 && v <= max; };
    for (const QJsonValue& v : doc.object().value("fields").toArray()) {
        const QJsonObject o = v.toObject();
        const int i = fieldIndex(o.value("name").toString());
        if (i < 0) continue;
        Field& f = d_->fields[size_t(i)];
        const int area = o.value("area").toInt(-1), grouping = o.value("grouping").toInt(-1),
                  summary = o.value("summary").toInt(-1), showAs = o.value("showAs").toInt(-1);
        if (dentro(area, int(Area::Filter))) f.area = Area(area);
        f.index = o.value("index").toInt(f.index);
        if (dentro(grouping, int(Grouping::Day))) f.grouping = Grouping(grouping);
        if (dentro(summary, int(Summary::Max))) f.summary = Summary(summary);
        if (dentro(showAs, int(ShowAs::PercentOfTotal))) f.showAs = ShowAs(showAs);
        // Layouts kept before items were ordered carry none of these: as first laid out.
        const int sortOrder = o.value("sortOrder").toInt(0);
        f.sortOrder = dentro(sortOrder, int(SortOrder::Descending)) ? SortOrder(sortOrder)
                                                                    : SortOrder::Ascending;
        f.sortBy = o.value("sortBy").toString();
        f.top = std::max(0, o.value("top").toInt(0));
        f.hidden.clear();
        for (const QJsonValue& k : o.value("hidden").toArray()) f.hidden.insert(k.toString());
    }
    for (Area a : {Area::Row, Area::Column, Area::Data, Area::Filter}) d_->renumber(a);
    refresh(Layout | Filter);
    return true;
}

QString summaryName(Summary s) {
    switch (s) {
        case Summary::Sum:
            return QStringLiteral("Suma");
        case Summary::Count:
            return QStringLiteral("Cuenta");
        case Summary::Average:
            return QStringLiteral("Promedio");
        case Summary::Min:
            return QStringLiteral("Mínimo");
        case Summary::Max:
            return QStringLiteral("Máximo");
    }
    return {};
}

QString showAsName(ShowAs s) {
    switch (s) {
        case ShowAs::Value:
            return QStringLiteral("Valor");
        case ShowAs::PercentOfRow:
            return QStringLiteral("% de la fila");
        case ShowAs::PercentOfColumn:
            return QStringLiteral("% de la columna");
        case ShowAs::PercentOfTotal:
            return QStringLiteral("% del total");
    }
    return {};
}

// ---- filter

std::vector<Value> Pivot::values(const QString& name) const {
    std::vector<Value> out;
    const int i = fieldIndex(name);
    if (i < 0) return out;
    const Field& f = field(i);
    const Values& v = d_->snapshot->valuesOf(f);
    out.reserve(size_t(v.count()));
    for (int id = 0; id < v.count(); ++id)
        out.push_back(Value{v.keys[size_t(id)], v.items[size_t(id)], v.texts[size_t(id)],
                            !f.hidden.contains(v.keys[size_t(id)])});
    return out;
}

void Pivot::setHidden(const QString& name, const QSet<QString>& keys) {
    const int i = fieldIndex(name);
    if (i < 0 || d_->fields[size_t(i)].hidden == keys) return;
    d_->fields[size_t(i)].hidden = keys;
    refresh(Filter);
}

void Pivot::setHiddenValues(const QString& name, const QVariantList& values) {
    QSet<QString> keys;
    for (const QVariant& v : values) keys.insert(keyOf(name, v));
    setHidden(name, keys);
}

bool Pivot::isFiltered(const QString& name) const {
    const int i = fieldIndex(name);
    return i >= 0 && !field(i).hidden.isEmpty();
}

QString Pivot::keyOf(const QString& name, const QVariant& value) const {
    const int i = fieldIndex(name);
    if (i < 0) return {};
    const Field& f = field(i);
    const int source = d_->set ? d_->set->fieldIndex(f.source) : -1;
    return keyText(d_->set ? categoryOf(d_->set, source, f.grouping) : Category::Missing, value);
}

// ---- the result

const Axis& Pivot::rows() const {
    return d_->result.rows;
}

const Axis& Pivot::columns() const {
    return d_->result.columns;
}

bool Pivot::isCount(int dataIndex) const {
    const Result& r = d_->result;
    if (dataIndex < 0 || size_t(dataIndex) >= r.counts.size()) return false;
    return r.counts[size_t(dataIndex)] || r.summaries[size_t(dataIndex)] == Summary::Count;
}

bool Pivot::isPercent(int dataIndex) const {
    const Result& r = d_->result;
    return dataIndex >= 0 && size_t(dataIndex) < r.showAs.size() &&
           r.showAs[size_t(dataIndex)] != ShowAs::Value;
}

QVariant Pivot::summaryValue(int row, int column, int data) const {
    const std::optional<double> v = summaryOf(d_->result, row, column, data);
    if (!v) return {};
    if (isCount(data)) return int(*v);  // counts stay whole numbers in the grid and the export
    return *v;
}

QVariant Pivot::cell(int row, int column, int data) const {
    const QVariant v = summaryValue(row, column, data);
    if (!v.isValid() || !isPercent(data)) return v;
    QVariant total;
    switch (d_->result.showAs[size_t(data)]) {
        case ShowAs::PercentOfRow:
            total = summaryValue(row, 0, data);
            break;
        case ShowAs::PercentOfColumn:
            total = summaryValue(0, column, data);
            break;
        default:
            total = summaryValue(0, 0, data);
            break;
    }
    if (!total.isValid() || total.toDouble() == 0) return {};
    return v.toDouble() / total.toDouble();
}

std::vector<int> Pivot::records(int row, int column) const {
    const Result& r = d_->result;
    std::vector<int> out;
    if (row < 0 || column < 0 || size_t(row) >= r.rows.nodes.size() ||
        size_t(column) >= r.columns.nodes.size())
        return out;
    const int rowEnd = r.rows.nodes[size_t(row)].end, colEnd = r.columns.nodes[size_t(column)].end;
    for (size_t rec = 0; rec < r.rowOf.size(); ++rec) {
        if (!r.pass.empty() && !r.pass[rec]) continue;
        const int a = r.rowOf[rec], b = r.colOf[rec];
        if (a >= row && a < rowEnd && b >= column && b < colEnd) out.push_back(int(rec));
    }
    return out;
}

QString Pivot::cellText(int row, int column, int data) const {
    const QVariant v = cell(row, column, data);
    if (!v.isValid()) return {};
    if (isPercent(data))
        return ds::formatNumber(v.toDouble() * 100, QStringLiteral("0.00")) + QStringLiteral(" %");
    if (isCount(data)) return QString::number(v.toInt());
    const std::vector<int> df = dataFields();
    QString format;
    if (d_->set && size_t(data) < df.size()) {
        const int s = d_->set->fieldIndex(field(df[size_t(data)]).source);
        if (s >= 0) format = d_->set->fieldDef(s).displayFormat;
    }
    return ds::formatNumber(v.toDouble(), format);
}

QVariant Pivot::itemValue(Area axis, int node) const {
    const Result& r = d_->result;
    const Axis& ax = r.axis(axis);
    if (node <= 0 || size_t(node) >= ax.nodes.size()) return {};
    const Node& n = ax.nodes[size_t(node)];
    return r.valuesOf(axis)[size_t(n.level)]->items[size_t(n.value)];
}

QString Pivot::itemText(Area axis, int node) const {
    const Result& r = d_->result;
    const Axis& ax = r.axis(axis);
    if (node == 0) return grandTotalText();
    if (node < 0 || size_t(node) >= ax.nodes.size()) return {};
    const Node& n = ax.nodes[size_t(node)];
    return r.valuesOf(axis)[size_t(n.level)]->texts[size_t(n.value)];
}

QString Pivot::itemKey(Area axis, int node) const {
    const Result& r = d_->result;
    const Axis& ax = r.axis(axis);
    if (node <= 0 || size_t(node) >= ax.nodes.size()) return {};
    const Node& n = ax.nodes[size_t(node)];
    return r.valuesOf(axis)[size_t(n.level)]->keys[size_t(n.value)];
}

int Pivot::find(Area axis, const QVariantList& path) const {
    const Result& r = d_->result;
    const Axis& ax = r.axis(axis);
    int node = 0;
    for (int level = 0; level < path.size(); ++level) {
        if (size_t(level) >= ax.fields.size()) return -1;
        const QString key = keyOf(field(ax.fields[size_t(level)]).name, path[level]);
        int next = -1;
        for (int c : ax.nodes[size_t(node)].children)
            if (itemKey(axis, c) == key) next = c;
        if (next < 0) return -1;
        node = next;
    }
    return node;
}

int Pivot::recordCount() const {
    return d_->result.passing;
}

// ---- shown items

void Pivot::setExpanded(Area axis, int node, bool on) {
    Axis& ax = d_->axis(axis);
    if (node <= 0 || size_t(node) >= ax.nodes.size() || ax.nodes[size_t(node)].expanded == on)
        return;
    const QString key = d_->pathKey(d_->result, axis, node);
    const Changes what = axis == Area::Column ? ColumnExpansion : RowExpansion;
    emit aboutToChange(what);
    if (on)
        d_->collapsed[d_->axisIndex(axis)].remove(key);
    else
        d_->collapsed[d_->axisIndex(axis)].insert(key);
    ax.nodes[size_t(node)].expanded = on;
    emit changed(what);
}

bool Pivot::isExpanded(Area axis, int node) const {
    const Axis& ax = this->axis(axis);
    return node >= 0 && size_t(node) < ax.nodes.size() && ax.nodes[size_t(node)].expanded;
}

void Pivot::setAllExpanded(Area axis, bool on) {
    Axis& ax = d_->axis(axis);
    const Changes what = axis == Area::Column ? ColumnExpansion : RowExpansion;
    emit aboutToChange(what);
    QSet<QString>& c = d_->collapsed[d_->axisIndex(axis)];
    c.clear();
    for (size_t i = 1; i < ax.nodes.size(); ++i) {
        const bool inner = !ax.nodes[i].children.empty();
        ax.nodes[i].expanded = on || !inner;
        if (!on && inner) c.insert(d_->pathKey(d_->result, axis, int(i)));
    }
    emit changed(what);
}

std::vector<int> Pivot::shown(Area axis) const {
    const Axis& ax = this->axis(axis);
    std::vector<int> out;
    if (ax.fields.empty()) {
        out.push_back(0);
        return out;
    }
    // Pre-order: a collapsed node skips its subtree.
    for (int i = 1; i < int(ax.nodes.size());) {
        const Node& n = ax.nodes[size_t(i)];
        if (n.children.empty() || !n.expanded) {
            out.push_back(i);
            i = n.end;
        } else {
            ++i;
        }
    }
    return out;
}

QString Pivot::blankText() {
    return QStringLiteral("(en blanco)");
}

QString Pivot::grandTotalText() {
    return QStringLiteral("Total general");
}

}  // namespace pv
