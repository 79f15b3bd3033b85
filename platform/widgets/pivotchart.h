// Feeds a line chart from a pivot as it is laid out: one category per row
// item shown (the innermost items, a collapsed item standing for its
// children), one line series per column item shown (per item and data field
// when there are several data fields), each point the cell's summary. Empty
// cells give no point. Every change of the pivot's data, layout, filters or
// expansion rebuilds the chart, so it always shows what the grid shows.
//
// With many categories the axis labels only some of them, evenly spaced, and
// the points go unmarked, so they stay legible; every category still has its
// point. With many series the legend is left out.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "pivot/pivot.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace wg {

class PivotChartLink : public QObject {
    Q_OBJECT
  public:
    PivotChartLink(pv::Pivot* pivot, QChart* chart, QObject* parent = nullptr);

    const QStringList& categories() const { return categories_; }
    static constexpr int kMaxLabels = 24;   // category labels on the axis
    static constexpr int kMaxMarkers = 60;  // categories up to which points are marked
    static constexpr int kMaxLegend = 20;   // series up to which the legend shows

  public slots:
    void rebuild();

  signals:
    void rebuilt();

  private:
    QPointer<pv::Pivot> pivot_;
    QPointer<QChart> chart_;
    QStringList categories_;
};

// "2020 | 10": a node's items from the top.
QString pivotItemPath(const pv::Pivot& pivot, pv::Area axis, int node);

}  // namespace wg
