#include "pivotexport.h"

#include "dataset/dataset.h"
#include "pivot.h"

namespace pv {

namespace {

// Nodes of an axis with every item expanded, each outer item followed by its
// subtotal and the grand total last (when the axis has fields).
struct Line {
    int node;
    bool total;  // the subtotal of an outer item, or the grand total
};

std::vector<Line> expanded(const Axis& axis) {
    std::vector<Line> out;
    if (axis.fields.empty()) {
        out.push_back({0, false});
        return out;
    }
    auto walk = [&](auto&& self, int node) -> void {
        const Node& n = axis.nodes[size_t(node)];
        if (node != 0 && n.children.empty()) {
            out.push_back({node, false});
            return;
        }
        for (int c : n.children) self(self, c);
        if (node != 0 || !n.children.empty()) out.push_back({node, true});
    };
    walk(walk, 0);
    return out;
}

QString totalText(const Pivot& p, Area area, int node) {
    return node == 0 ? Pivot::grandTotalText() : QStringLiteral("Total ") + p.itemText(area, node);
}

// A row item as the file holds it, read as the grid shows it: a day as a
// date (the grouping keeps it as a day number), a month or quarter by its
// name ("marzo", "T2"), any other item as its value.
QVariant exportedItem(const Pivot& p, int node) {
    const QVariant v = p.itemValue(Area::Row, node);
    if (!v.isValid()) return v;
    const Axis& rows = p.rows();
    const Grouping g = p.field(rows.fields[size_t(rows.nodes[size_t(node)].level)]).grouping;
    if (g == Grouping::Day) return QDateTime(QDate::fromJulianDay(v.toInt()), QTime(0, 0));
    if (g == Grouping::Month || g == Grouping::Quarter) return p.itemText(Area::Row, node);
    return v;
}

// The kind of a row field's column, from its items.
xls::Kind kindOf(const Pivot& p, const Axis& rows, int level) {
    bool dates = false, midnight = true, numbers = false, booleans = false;
    for (size_t i = 1; i < rows.nodes.size(); ++i) {
        if (rows.nodes[i].level != level) continue;
        const QVariant v = exportedItem(p, int(i));
        switch (v.typeId()) {
            case QMetaType::QDateTime:
                dates = true;
                midnight = midnight && v.toDateTime().time() == QTime(0, 0);
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Double:
                numbers = true;
                break;
            case QMetaType::Bool:
                booleans = true;
                break;
            default:
                break;
        }
    }
    if (dates) return midnight ? xls::Kind::Date : xls::Kind::DateTime;
    if (numbers) return xls::Kind::Number;
    if (booleans) return xls::Kind::Boolean;
    return xls::Kind::Text;
}

// The grid's format of a data field as a spreadsheet's number format: a
// share as "25.00 %", a count as a whole number, a number as its field shows.
QString numberFormat(const Pivot& p, int data) {
    if (p.isPercent(data)) return QStringLiteral("0.00 %");
    if (p.isCount(data)) return QStringLiteral("0");
    const ds::Dataset* set = p.dataset();
    const int source = set ? set->fieldIndex(p.field(p.dataFields()[size_t(data)]).source) : -1;
    return source >= 0 ? set->fieldDef(source).displayFormat : QString();
}

}  // namespace

xls::Table exportTable(const Pivot& pivot) {
    const Axis& rows = pivot.rows();
    const Axis& columns = pivot.columns();
    const std::vector<int> data = pivot.dataFields();
    const int levels = int(rows.fields.size());

    xls::Table t;
    t.notes = pivot.filterLines();
    for (int l = 0; l < levels; ++l)
        t.columns.append({pivot.caption(rows.fields[size_t(l)]), kindOf(pivot, rows, l)});

    struct Value {
        int node;
        int data;
    };
    std::vector<Value> values;
    for (const Line& c : expanded(columns)) {
        QString caption;
        if (!columns.fields.empty()) {
            if (c.total) {
                caption = totalText(pivot, Area::Column, c.node);
            } else {
                QStringList path;
                for (int n = c.node; n > 0; n = columns.nodes[size_t(n)].parent)
                    path.prepend(pivot.itemText(Area::Column, n));
                caption = path.join(QStringLiteral(" / "));
            }
        }
        for (int d = 0; d < int(data.size()); ++d) {
            QString name = caption;
            if (columns.fields.empty())
                name = pivot.dataCaption(data[size_t(d)]);
            else if (data.size() > 1)
                name += QStringLiteral(" / ") + pivot.dataCaption(data[size_t(d)]);
            t.columns.append({name, xls::Kind::Number, numberFormat(pivot, d)});
            values.push_back({c.node, d});
        }
    }

    const std::vector<Line> lines = expanded(rows);
    t.rowCount = qsizetype(lines.size());
    const Pivot* p = &pivot;
    t.cell = [p, lines, values, levels](qsizetype row, int column) -> QVariant {
        const Line& line = lines[size_t(row)];
        const Axis& ax = p->rows();
        if (column >= levels) {
            const Value& v = values[size_t(column - levels)];
            return p->cell(line.node, v.node, v.data);
        }
        const int level = line.node == 0 ? -1 : ax.nodes[size_t(line.node)].level;
        if (line.total && column == std::max(level, 0)) return totalText(*p, Area::Row, line.node);
        if (column > level) return {};
        int n = line.node;
        while (ax.nodes[size_t(n)].level > column) n = ax.nodes[size_t(n)].parent;
        const QVariant v = exportedItem(*p, n);
        return v.isValid() ? v : QVariant(Pivot::blankText());
    };
    return t;
}

}  // namespace pv
