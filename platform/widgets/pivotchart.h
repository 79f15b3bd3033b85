// Feeds a line chart from a pivot as it is laid out: one category per row
// item shown (the innermost items, a collapsed item standing for its
// children), one line series per column item shown (per item and data field
// when there are several data fields), each point the cell's summary. Empty
// cells give no point. Every change of the pivot's data, layout, filters or
// expansion rebuilds the chart, so it always shows what the grid shows.
//
// A category's label is its items one under the other; the axis writes as
// many labels as fit across at its present width, evenly spaced, wrapping or
// ending with "…" an item too wide, and the pointer over the labels shows the
// category whole. With many categories the points go unmarked, so they stay
// legible; every category still has its point. With many series the legend is left out, and past
// kMaxSeries only the first kMaxSeries in the table's order are drawn, the chart's title saying so
// ("Se muestran 40 de 970 series, las primeras de la tabla"): hundreds of
// lines read as nothing and cost the drag its speed.
//
// Type: columns or lines, or chosen from the layout (Automatic, the default):
// columns when the innermost row field groups a date by period (year,
// quarter, month, ISO week) and there are at most kMaxColumns categories,
// lines otherwise (many points read better as a line; days and plain values
// are no periods). In a column chart an empty cell is a missing column.
//
// Second axis: with several data fields, those whose largest magnitude is at
// most 1/kSecondAxisRatio of the largest field's go to a value axis on the
// right (titled with them), so a field of hours is not flattened under one of
// cubic metres. In a column chart they are drawn as lines over the columns.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "pivot/pivot.h"

QT_BEGIN_NAMESPACE
class QChart;
class QCategoryAxis;
QT_END_NAMESPACE

namespace wg {

class PivotChartLink : public QObject {
    Q_OBJECT
  public:
    enum class Type { Automatic, Columns, Lines };

    PivotChartLink(pv::Pivot* pivot, QChart* chart, QObject* parent = nullptr);

    const QStringList& categories() const { return categories_; }
    static constexpr int kMaxLabels = 24;  // category labels on the axis
    // Categories up to which each is labelled, its items cut short if need be;
    // past them, at least two labels, whole as far as a third of the axis allows.
    static constexpr int kMinLabels = 4;
    static constexpr int kMaxMarkers = 60;  // categories up to which points are marked
    static constexpr int kMaxLegend = 20;   // series up to which the legend shows
    static constexpr int kMaxColumns = 31;  // categories up to which a period axis gets columns
    static constexpr int kMaxSeries = 40;   // series drawn at most
    static constexpr double kSecondAxisRatio = 100;

    void setType(Type type);  // rebuilds
    Type type() const { return type_; }
    // What the chart is drawn as now: Columns or Lines, never Automatic.
    Type shownType() const { return shown_; }
    // The data fields (their positions among the data fields) on the right axis.
    const std::vector<int>& secondAxis() const { return second_; }
    // The series the layout gives (column items shown x data fields) and
    // those drawn; the note the chart shows when they differ, else empty.
    int seriesTotal() const { return seriesTotal_; }
    int seriesShown() const { return seriesShown_; }
    QString note() const;
    // The category under a point of the chart below its plot (over the axis
    // labels), whole; empty elsewhere.
    QString categoryAt(const QPointF& at) const;
    // Each side of a label: the axis' padding and the text's own margin.
    static constexpr double kLabelPadding = 9;

  public slots:
    void rebuild();
    void relabel();  // the category labels that fit the axis as it is now

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  signals:
    void rebuilt();

  private:
    QPointer<pv::Pivot> pivot_;
    QPointer<QChart> chart_;
    QStringList categories_;
    std::vector<QStringList> paths_;  // each category's items from the top
    QPointer<QCategoryAxis> x_;
    int labelStep_ = 0;                 // a label every so many categories
    double labelLine_ = 0;              // the widest a label's line may be
    int labelLines_ = 0;                // the lines a label may take
    QList<QPointer<QWidget>> watched_;  // the views' viewports, for the pointer
    void watchViews();
    Type type_ = Type::Automatic;
    Type shown_ = Type::Lines;
    std::vector<int> second_;
    int seriesTotal_ = 0, seriesShown_ = 0;
};

// "2020 | 10": a node's items from the top.
QString pivotItemPath(const pv::Pivot& pivot, pv::Area axis, int node);

}  // namespace wg
