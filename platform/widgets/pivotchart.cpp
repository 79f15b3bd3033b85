#include "pivotchart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QCursor>
#include <QLineSeries>
#include <QLocale>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <optional>

namespace wg {

using pv::Area;

QString pivotItemPath(const pv::Pivot& pivot, Area axis, int node) {
    if (node == 0) return pv::Pivot::grandTotalText();
    QStringList path;
    for (int n = node; n > 0; n = pivot.axis(axis).nodes[size_t(n)].parent)
        path.prepend(pivot.itemText(axis, n));
    return path.join(QStringLiteral(" | "));
}

PivotChartLink::PivotChartLink(pv::Pivot* pivot, QChart* chart, QObject* parent)
    : QObject(parent), pivot_(pivot), chart_(chart) {
    chart_->setAnimationOptions(QChart::NoAnimation);
    connect(pivot_, &pv::Pivot::changed, this, &PivotChartLink::rebuild);
    rebuild();
}

void PivotChartLink::setType(Type type) {
    if (type_ == type) return;
    type_ = type;
    rebuild();
}

namespace {

// The tooltip of a value: its category, its series and the value as the axis reads it.
void showValue(const QString& category, const QString& series, double value, bool percent) {
    QToolTip::showText(QCursor::pos(), QStringLiteral("%1\n%2: %3%4")
                                           .arg(category, series, QLocale().toString(value, 'f', 2),
                                                percent ? QStringLiteral(" %") : QString()));
}

// Axis titles in a smaller type, so they are read whole in the short strip.
void smallTitle(QAbstractAxis* axis) {
    QFont f = axis->titleFont();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.8));
    f.setBold(false);
    axis->setTitleFont(f);
}

}  // namespace

void PivotChartLink::rebuild() {
    if (!chart_ || !pivot_) return;
    const pv::Pivot& p = *pivot_;
    chart_->legend()->setVisible(false);  // nothing laid out while series come and go
    chart_->removeAllSeries();
    for (QAbstractAxis* a : chart_->axes()) {
        chart_->removeAxis(a);
        delete a;
    }
    categories_.clear();
    second_.clear();
    shown_ = type_ == Type::Columns ? Type::Columns : Type::Lines;

    const std::vector<int> rows = p.recordCount() > 0 ? p.shown(Area::Row) : std::vector<int>();
    const std::vector<int> columns =
        p.recordCount() > 0 ? p.shown(Area::Column) : std::vector<int>();
    const std::vector<int> data = p.dataFields();
    for (int r : rows) categories_ << pivotItemPath(p, Area::Row, r);
    if (rows.empty() || data.empty()) {
        emit rebuilt();
        return;
    }
    const int n = int(categories_.size());
    if (type_ == Type::Automatic) {
        bool period = false;
        if (!p.rows().fields.empty()) {
            const pv::Grouping g = p.field(p.rows().fields.back()).grouping;
            period = g == pv::Grouping::Year || g == pv::Grouping::Quarter ||
                     g == pv::Grouping::Month || g == pv::Grouping::WeekOfYear;
        }
        shown_ = period && n <= kMaxColumns ? Type::Columns : Type::Lines;
    }

    // Every value first: the second axis depends on their sizes. Shares are
    // drawn in percent, as the grid shows them.
    const size_t D = data.size();
    struct Serie {
        QString name;
        size_t data;
        std::vector<std::optional<double>> values;
    };
    std::vector<Serie> series;
    std::vector<double> biggest(D, 0.0);
    for (int c : columns)
        for (size_t d = 0; d < D; ++d) {
            Serie s;
            s.name =
                p.columns().fields.empty() ? p.caption(data[d]) : pivotItemPath(p, Area::Column, c);
            if (!p.columns().fields.empty() && D > 1)
                s.name += QStringLiteral(" | ") + p.caption(data[d]);
            s.data = d;
            const double scale = p.isPercent(int(d)) ? 100.0 : 1.0;
            for (int r : rows) {
                const QVariant v = p.cell(r, c, int(d));
                if (!v.isValid()) {
                    s.values.emplace_back();
                    continue;
                }
                const double y = v.toDouble() * scale;
                if (std::isfinite(y)) biggest[d] = std::max(biggest[d], std::abs(y));
                s.values.emplace_back(y);
            }
            series.push_back(std::move(s));
        }
    const double top = *std::max_element(biggest.begin(), biggest.end());
    std::vector<bool> right(D, false);
    if (D > 1 && top > 0)
        for (size_t d = 0; d < D; ++d)
            if (biggest[d] > 0 && biggest[d] * kSecondAxisRatio <= top) {
                right[d] = true;
                second_.push_back(int(d));
            }

    // Each value axis: its range, its fields' captions, percent when all are shares.
    struct Eje {
        double lo = 0, hi = 0;
        bool any = false, percent = true;
        QStringList titles;
    } ejes[2];
    for (size_t d = 0; d < D; ++d) {
        Eje& e = ejes[right[d] ? 1 : 0];
        e.percent = e.percent && p.isPercent(int(d));
        e.titles << p.dataCaption(data[d]);
    }
    for (const Serie& s : series)
        for (const auto& v : s.values) {
            if (!v || !std::isfinite(*v)) continue;
            Eje& e = ejes[right[s.data] ? 1 : 0];
            e.lo = e.any ? std::min(e.lo, *v) : *v;
            e.hi = e.any ? std::max(e.hi, *v) : *v;
            e.any = true;
        }

    QBarSeries* bars = nullptr;
    std::vector<std::pair<QLineSeries*, bool>> lines;  // and whether on the right axis
    int entries = 0;
    for (const Serie& s : series) {
        const bool percent = p.isPercent(int(s.data));
        if (shown_ == Type::Columns && !right[s.data]) {
            if (!bars) {
                bars = new QBarSeries;
                // The value under the pointer, with its category and set.
                QObject::connect(
                    bars, &QBarSeries::hovered, bars, [this, bars](bool on, int i, QBarSet* set) {
                        if (!on || !set) return QToolTip::hideText();
                        showValue(i >= 0 && i < categories_.size() ? categories_[i] : QString(),
                                  set->label(), set->at(i), set->property("percent").toBool());
                    });
            }
            auto* set = new QBarSet(s.name);
            set->setProperty("percent", percent);
            // An empty cell is a column of no height: a bar set has a value per category.
            QList<qreal> values;
            values.reserve(qsizetype(s.values.size()));
            for (const auto& v : s.values) values.append(v && std::isfinite(*v) ? *v : 0.0);
            set->append(values);
            bars->append(set);
            ++entries;
            continue;
        }
        QList<QPointF> points;
        points.reserve(qsizetype(s.values.size()));
        for (size_t i = 0; i < s.values.size(); ++i)
            if (s.values[i]) points.append(QPointF(double(i), *s.values[i]));
        auto* l = new QLineSeries;
        l->setName(s.name);
        // Markers show which weeks hold a value while there is room for them.
        l->setPointsVisible(n <= kMaxMarkers);
        l->replace(points);
        QObject::connect(
            l, &QLineSeries::hovered, l, [this, l, percent](const QPointF& pt, bool on) {
                if (!on) return QToolTip::hideText();
                const int i = int(std::lround(pt.x()));
                showValue(i >= 0 && i < categories_.size() ? categories_[i] : QString(), l->name(),
                          pt.y(), percent);
            });
        lines.emplace_back(l, right[s.data]);
        ++entries;
    }
    if (bars) chart_->addSeries(bars);
    for (const auto& [l, derecha] : lines) chart_->addSeries(l);
    // A legend of many entries has no room in the strip, and costs more than the lines.
    chart_->legend()->setVisible(entries <= kMaxLegend);
    chart_->legend()->setShowToolTips(true);  // a name cut short reads whole under the pointer

    QStringList filas;
    for (int f : p.rows().fields) filas << p.caption(f);
    QAbstractAxis* x = nullptr;
    if (shown_ == Type::Columns) {
        auto* cat = new QBarCategoryAxis;
        cat->append(categories_);
        x = cat;
    } else {
        // Categories as ranges of one unit around each index; a label on some.
        auto* cat = new QCategoryAxis;
        cat->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        cat->setStartValue(-0.5);
        const int step = std::max(1, int(std::ceil(double(n) / kMaxLabels)));
        for (int i = 0; i < n; i += step) cat->append(categories_[i], i);
        cat->setRange(-0.5, n - 0.5);
        x = cat;
    }
    x->setLabelsAngle(n > 8 ? -45 : 0);
    x->setTitleText(filas.join(QStringLiteral(" / ")));
    smallTitle(x);
    chart_->addAxis(x, Qt::AlignBottom);
    QValueAxis* y[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        const Eje& e = ejes[k];
        if (k == 1 && second_.empty()) break;
        y[k] = new QValueAxis;
        y[k]->setRange(std::min(0.0, e.lo), e.hi > e.lo ? e.hi : e.lo + 1);
        y[k]->applyNiceNumbers();
        y[k]->setLabelFormat(e.percent ? QStringLiteral("%.0f %%") : QStringLiteral("%.0f"));
        // The data fields as the axis reads them, with the summary when it is not a sum.
        y[k]->setTitleText(e.titles.join(QStringLiteral(", ")));
        smallTitle(y[k]);
        chart_->addAxis(y[k], k == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    if (bars) {
        bars->attachAxis(x);
        bars->attachAxis(y[0]);
    }
    for (const auto& [l, derecha] : lines) {
        l->attachAxis(x);
        l->attachAxis(y[derecha ? 1 : 0]);
    }
    emit rebuilt();
}

}  // namespace wg
