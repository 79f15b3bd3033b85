#include "gridexport.h"

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "dbgrid.h"

namespace wg {

xls::Table exportTable(const DBGrid& grid) {
    xls::Table t;
    ds::Dataset* set = grid.dataset();
    if (!set) return t;
    const QHeaderView* header = grid.view()->horizontalHeader();
    struct Column {
        int field;
        const GridColumn* column;  // null for a column the grid shows by default
        int viewColumn;
    };
    std::vector<Column> columns;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical)) continue;
        const QString name =
            grid.model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        const int field = grid.model()->fieldOfColumn(logical);
        const GridColumn* c = logical < grid.columns().size() ? &grid.columns()[logical] : nullptr;
        columns.push_back({field, c, logical});
        const ds::FieldDef& def = set->fieldDef(field);
        xls::Kind kind = xls::Kind::Text;
        const bool lookup = c && c->lookupList;
        if (!lookup) switch (def.kind) {
                case ds::FieldKind::Double:
                case ds::FieldKind::Int16:
                case ds::FieldKind::Int32:
                    kind = xls::Kind::Number;
                    break;
                case ds::FieldKind::Timestamp:
                case ds::FieldKind::DateTime: {
                    kind = xls::Kind::Date;
                    for (int r = 0, n = set->recordCount(); r < n; ++r) {
                        const QVariant v = set->valueAt(r, field);
                        if (v.isValid() && ds::toDateTime(v).time() != QTime(0, 0)) {
                            kind = xls::Kind::DateTime;
                            break;
                        }
                    }
                    break;
                }
                case ds::FieldKind::Boolean:
                    kind = xls::Kind::Boolean;
                    break;
                default:
                    break;
            }
        t.columns.append({name, kind});
    }
    t.rowCount = set->recordCount();
    t.cell = [set, columns](qsizetype row, int column) -> QVariant {
        const Column& c = columns[size_t(column)];
        const QVariant v = set->valueAt(int(row), c.field);
        if (c.column && c.column->lookupList) {
            // What the lookup shows for the key the record holds.
            ds::Dataset* list = c.column->lookupList;
            const int key = list->fieldIndex(c.column->lookupKey);
            const int shown = list->fieldIndex(c.column->lookupDisplay);
            if (!v.isValid() || key < 0 || shown < 0) return {};
            for (int r = 0, n = list->recordCount(); r < n; ++r)
                if (ds::toText(list->valueAt(r, key)) == ds::toText(v))
                    return ds::toText(list->valueAt(r, shown));
            return {};
        }
        return v;
    };
    return t;
}

}  // namespace wg
