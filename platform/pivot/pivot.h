// The pivot: a summary of any record set by the values of some of its fields,
// as a spreadsheet's pivot table makes one. Qt Core only: the pivot grid, its
// chart and the .xls export read the result computed here.
//
// Terms:
//   Field     a pivot field: a name of its own, the record set's field it
//             reads (several pivot fields may read one, grouped differently),
//             a caption (the source field's label unless one is set), an area,
//             an index within the area, a grouping (grouping.h) and the values
//             it filters out.
//   Area      Row and Column fields split the records into items; Data fields
//             are summed in each cell; Filter fields stand aside. Any field
//             filters, whatever its area.
//   Value     one distinct value of a field over the whole record set, after
//             grouping. Values are sorted ascending, as a spreadsheet sorts
//             them: numbers and dates by value, texts by the locale's
//             collation ignoring case, and the empty value, shown as
//             "(en blanco)", last. A value has a key (text) that names it
//             across refills; filters keep keys, so a refill keeps them.
//   Axis      the rows or the columns: a tree whose root is the grand total,
//             whose nodes at depth k are the values of the axis' k-th field
//             that occur under their parent, children in value order. Nodes
//             are numbered in pre-order (the order shown), so a parent comes
//             before its children; node 0 is the root.
//   Cell      for a row node, a column node and a data field: the field's
//             summary (sum, count, average, minimum or maximum) of its
//             non-empty values over the records under both nodes (empty when
//             there is none). A data field that is not a number counts its
//             non-empty values whatever its summary: a sum of texts or dates
//             means nothing. Every node carries its cells, so an outer item
//             holds its subtotals and the root the grand totals. A data field
//             may show its cells as a share of their row's total, their
//             column's or the grand total (0.25 for a quarter), each the same
//             summary over those records.
//   Order     a row or column field's items under each parent: by the items
//             (ascending as above, or descending), or by a data field's
//             total for each item (its cell in the other axis' grand total,
//             before any share), descending or ascending. Items without a
//             total go last either way, and ties keep the items' ascending
//             order, so the order is the same at every refill. The blank
//             item stays last when ordered by items, descending included.
//   Top N     a row or column field may keep only the first N items of each
//             parent in its order; the rest and their records leave the
//             table, its totals and the chart, as a spreadsheet's top-10
//             filter does: the totals and shares are of what is shown, and no
//             "others" item is added. Exactly N are kept: ties at the N-th
//             place are cut by the order above. The items are chosen on the
//             totals before any top N of either axis, then ordered on the
//             totals that remain. N larger than the items keeps them all.
//   Expanded  whether a node's children are shown; every node starts
//             expanded. Kept by item path and field, so a refill or a move of
//             another field keeps what the person collapsed.
//   Shown     the innermost nodes shown: the leaves and the collapsed nodes
//             whose ancestors are all expanded, in order. The chart's
//             categories and series (a single root when the axis has no field).
//
// Speed: the fields a layout needs are read from the record set once per
// refill, in one pass over the records (calculated fields included), and kept
// as dense ids in value order (groupings work on the distinct values, not on
// every record); a later field is read when first needed. A change of layout,
// filter or expansion then works on those ids only: tables indexed by id, no
// QVariant in the loops. Cells are a dense table over every node pair,
// filled from the innermost nodes and added up the trees, or a hash map when
// the axes are too large for one.
#pragma once

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

#include "grouping.h"

namespace ds {
class Dataset;
}

namespace pv {

enum class Area { Row, Column, Data, Filter };

// What a data field's cell holds, over the records under it.
enum class Summary { Sum, Count, Average, Min, Max };
// How a data field's cells are shown: as they are, or as a share of a total.
enum class ShowAs { Value, PercentOfRow, PercentOfColumn, PercentOfTotal };
enum class SortOrder { Ascending, Descending };

QString summaryName(Summary s);  // "Suma", "Cuenta", "Promedio", "Mínimo", "Máximo"
QString showAsName(ShowAs s);    // "Valor", "% de la fila", "% de la columna", "% del total"

struct FieldSetup {
    QString name;    // the pivot field's own name ("ANIO")
    QString source;  // the record set's field it reads ("FECHA")
    Area area = Area::Filter;
    int index = -1;  // position within the area; -1 at its end
    Grouping grouping = Grouping::None;
    QString caption{};  // empty: the source field's label
    Summary summary = Summary::Sum;
    ShowAs showAs = ShowAs::Value;
};

struct Field {
    QString name;
    QString source;
    QString caption;  // as set; Pivot::caption() resolves an empty one
    Area area = Area::Filter;
    int index = 0;
    Grouping grouping = Grouping::None;
    QSet<QString> hidden;  // keys of the values filtered out
    Summary summary = Summary::Sum;
    ShowAs showAs = ShowAs::Value;
    SortOrder sortOrder = SortOrder::Ascending;
    QString sortBy;  // a data field's name: ordered by its totals; empty: by the items
    int top = 0;     // the first N items under each parent; 0: all
};

struct Node {
    int parent = -1;
    int level = -1;  // depth - 1: the index of its field in the axis; -1 for the root
    int value = -1;  // id of its value among its field's values; -1 for the root
    int end = 1;     // one past its last descendant: its subtree is [node, end)
    std::vector<int> children;
    bool expanded = true;
};

struct Axis {
    std::vector<int> fields;  // pivot fields of the axis, in area order
    std::vector<Node> nodes;  // pre-order; node 0 is the root
};

// One value of a field, as the filter lists it.
struct Value {
    QString key;
    QVariant value;  // the item: the grouped value; empty for "(en blanco)"
    QString text;    // as shown
    bool shown = true;
};

class Pivot : public QObject {
    Q_OBJECT
  public:
    enum ChangeFlag { Data = 1, Layout = 2, Filter = 4, RowExpansion = 8, ColumnExpansion = 16 };
    Q_DECLARE_FLAGS(Changes, ChangeFlag)

    explicit Pivot(QObject* parent = nullptr);
    ~Pivot() override;

    // Follows the record set: a reset (opened, refilled, closed) recomputes at
    // once; edits of single rows recompute once the event loop is idle.
    void setDataset(ds::Dataset* set);
    ds::Dataset* dataset() const;

    // ---- layout
    // Several changes in a row recompute once, at the outermost endUpdate().
    void beginUpdate();
    void endUpdate();
    int addField(const FieldSetup& setup);  // returns its index in fields()
    int fieldCount() const;
    const Field& field(int index) const;
    int fieldIndex(const QString& name) const;  // -1 when absent
    QString caption(int field) const;
    std::vector<int> fieldsIn(Area area) const;  // in index order
    // Puts the field at index within area (-1 or past the end: last); the
    // other fields of both areas close up.
    void moveField(const QString& name, Area area, int index = -1);
    // The pivot as first laid out: every field back in the area and at the
    // index it was added with, no value filtered out, every item expanded.
    void restoreLayout();
    void setSummary(const QString& name, Summary summary);
    void setShowAs(const QString& name, ShowAs showAs);
    void setGrouping(const QString& name, Grouping grouping);  // its hidden values go
    // How a row or column field orders its items, and how many it keeps
    // (see Order and Top N above). byDataField names a pivot field; while it
    // is not in the data area the items are ordered by themselves.
    void setSort(const QString& name, SortOrder order, const QString& byDataField = {});
    void setTop(const QString& name, int count);  // 0: every item
    // A data field's caption as the grid heads it: "Promedio de Horas (% del
    // total)"; a count, whatever counts it, "Cuenta de Parcela".
    QString dataCaption(int field) const;
    // What the filters and top N leave out, one line per field, as written
    // above an exported table: "Parcela: Lote Norte, Lote Sur" (the values
    // kept), "Parcela: los 5 primeros por Suma de Volumen".
    QStringList filterLines() const;
    // The layout as a person left it (areas, order, groupings, summaries,
    // shares and filters), as JSON text to keep between sessions, and back.
    // Restoring applies what names a field this pivot has and ignores the
    // rest; a text that is not such a layout changes nothing (false).
    QByteArray layoutState() const;
    bool restoreLayoutState(const QByteArray& state);

    // ---- filter
    // Every value of the field over the record set, whatever the other filters.
    std::vector<Value> values(const QString& name) const;
    void setHidden(const QString& name, const QSet<QString>& keys);
    void setHiddenValues(const QString& name, const QVariantList& values);
    bool isFiltered(const QString& name) const;
    QString keyOf(const QString& name, const QVariant& value) const;  // of a grouped value

    // ---- the result
    const Axis& rows() const;
    const Axis& columns() const;
    const Axis& axis(Area area) const { return area == Area::Column ? columns() : rows(); }
    std::vector<int> dataFields() const { return fieldsIn(Area::Data); }
    bool isCount(int dataIndex) const;    // counts: not a number field, or its summary is Count
    bool isPercent(int dataIndex) const;  // shown as a share of a total
    // The summary of the data-th data field, as it is shown (a share for a
    // percentage); empty without values, or for a share of a zero total.
    QVariant cell(int row, int column, int data = 0) const;
    // The same before any share is taken.
    QVariant summaryValue(int row, int column, int data = 0) const;
    // As the grid shows it: the field's display format (a count as an
    // integer), a share as "25.00 %".
    QString cellText(int row, int column, int data = 0) const;
    // The records (indices into the record set) behind a cell: under both
    // nodes and passing every filter, in record order.
    std::vector<int> records(int row, int column) const;
    // A node's item: its grouped value (empty for "(en blanco)" and the root),
    // as shown, its key. The root reads "Total general".
    QVariant itemValue(Area axis, int node) const;
    QString itemText(Area axis, int node) const;
    QString itemKey(Area axis, int node) const;
    // The node whose items, from the top, are these values; -1 when absent.
    int find(Area axis, const QVariantList& path) const;
    int recordCount() const;  // records that pass the filters

    // ---- shown items
    void setExpanded(Area axis, int node, bool on);
    bool isExpanded(Area axis, int node) const;
    void setAllExpanded(Area axis, bool on);
    std::vector<int> shown(Area axis) const;

    static QString blankText();       // "(en blanco)"
    static QString grandTotalText();  // "Total general"

  signals:
    // Around every change of the result: views built on it reset between them.
    void aboutToChange(pv::Pivot::Changes what);
    void changed(pv::Pivot::Changes what);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    void refresh(Changes what);
    void scheduleRefresh();
};

}  // namespace pv

Q_DECLARE_OPERATORS_FOR_FLAGS(pv::Pivot::Changes)
