#include "pivotchart.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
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
    // The room across decides how many labels fit.
    connect(chart_, &QChart::plotAreaChanged, this, &PivotChartLink::relabel);
    rebuild();
}

QString PivotChartLink::note() const {
    if (seriesShown_ >= seriesTotal_) return {};
    return QStringLiteral("Se muestran %1 de %2 series, las primeras de la tabla")
        .arg(QLocale().toString(seriesShown_), QLocale().toString(seriesTotal_));
}

void PivotChartLink::setType(Type type) {
    if (type_ == type) return;
    type_ = type;
    rebuild();
}

QString PivotChartLink::categoryAt(const QPointF& at) const {
    if (!chart_ || !x_ || categories_.isEmpty()) return {};
    const QRectF area = chart_->plotArea();
    if (at.y() <= area.bottom() || at.x() < area.left() || at.x() > area.right()) return {};
    const QList<QAbstractSeries*> series = chart_->series();
    if (series.isEmpty()) return {};
    const int i = int(std::lround(chart_->mapToValue(at, series.first()).x()));
    return i >= 0 && i < categories_.size() ? categories_[i] : QString();
}

bool PivotChartLink::eventFilter(QObject* watched, QEvent* e) {
    const bool mueve = e->type() == QEvent::MouseMove, ayuda = e->type() == QEvent::ToolTip;
    if ((!mueve && !ayuda) || !chart_ || !chart_->scene()) return false;
    for (QGraphicsView* v : chart_->scene()->views()) {
        if (v->viewport() != watched) continue;
        const QPoint en = mueve ? static_cast<QMouseEvent*>(e)->position().toPoint()
                                : static_cast<QHelpEvent*>(e)->pos();
        const QPointF at = chart_->mapFromScene(v->mapToScene(en));
        const QString c = categoryAt(at);
        if (!c.isEmpty()) {
            QToolTip::showText(v->viewport()->mapToGlobal(en), c, v->viewport());
            // The scene would answer the pointer's rest with no tip, hiding this one.
            return ayuda;
        }
        if (mueve && at.y() > chart_->plotArea().bottom()) QToolTip::hideText();
    }
    return false;
}

void PivotChartLink::watchViews() {
    if (!chart_ || !chart_->scene()) return;
    for (QGraphicsView* v : chart_->scene()->views())
        if (!watched_.contains(v->viewport())) {
            v->viewport()->installEventFilter(this);
            v->viewport()->setMouseTracking(true);  // moves without a button held
            watched_ << v->viewport();
        }
}

void PivotChartLink::relabel() {
    if (!chart_ || !x_) return;
    const int n = int(paths_.size());
    // The axis as wide as the plot, or a guess before the chart is laid out.
    double ancho = chart_->plotArea().width();
    if (ancho <= 1) ancho = std::max(200.0, chart_->size().width() - 100);
    const QFontMetricsF fm(x_->labelsFont());
    // A label is its items one under the other, an item wider than its room
    // wrapped at its spaces while lines remain, then ended by "…" (it reads
    // whole under the pointer). The room: the axis gives each label its
    // width over the labels shown plus one, less a padding each side; a few
    // categories are each labelled, of many at least two labels are whole.
    const double extra = 2 * kLabelPadding;
    const double maxLinea =
        std::max(3 * fm.averageCharWidth(), ancho / (n <= kMinLabels ? n + 1 : 3) - extra);
    // The lines there is height for: the chart gives its axes at most 0.4 of
    // its height inside its margins and frame (and the title), the axis' own title and
    // paddings taken from it; 3 at the consultation's 200 pixels.
    const double alto = chart_->size().height() > 1 ? chart_->size().height() : 200;
    const double titulo = chart_->title().isEmpty() ? 0 : 1.4 * fm.lineSpacing();
    const double marcos = chart_->margins().top() + chart_->margins().bottom() + 18;
    const int maxLineas =
        std::max(1, int((0.4 * (alto - marcos - titulo) - 28) / fm.lineSpacing()));
    // One item a line while there is room, the innermost joined by " / "
    // when there is not; a line too wide wrapped at its spaces while lines
    // remain, then ended by "…".
    // An item's lines, with up to `libres` more than one; the same few items
    // recur under many categories, so each is wrapped once.
    struct Envuelto {
        QStringList lineas;
        double ancho = 0;
    };
    QHash<QPair<int, QString>, Envuelto> envueltos;
    auto envolver = [&](const QString& t, int libres) -> const Envuelto& {
        const QPair<int, QString> clave(libres, t);
        if (auto it = envueltos.constFind(clave); it != envueltos.constEnd()) return *it;
        Envuelto e;
        QString linea;
        for (const QString& palabra : t.split(QLatin1Char(' '))) {
            const QString con = linea.isEmpty() ? palabra : linea + QLatin1Char(' ') + palabra;
            if (linea.isEmpty() || libres == 0 || fm.horizontalAdvance(con) <= maxLinea) {
                linea = con;
                continue;
            }
            e.lineas << fm.elidedText(linea, Qt::ElideRight, maxLinea);
            --libres;
            linea = palabra;
        }
        e.lineas << fm.elidedText(linea, Qt::ElideRight, maxLinea);
        for (const QString& l : e.lineas) e.ancho = std::max(e.ancho, fm.horizontalAdvance(l));
        return *envueltos.insert(clave, e);
    };
    // A category's lines and their widest.
    auto lineas = [&](const QStringList& path, double* ancho) {
        QStringList items = path;
        while (items.size() > maxLineas && items.size() > 1) {
            const QString ultimo = items.takeLast();
            items.last() += QStringLiteral(" / ") + ultimo;
        }
        int libres = maxLineas - int(items.size());
        QStringList out;
        for (const QString& t : items) {
            const Envuelto& e = envolver(t, libres);
            libres -= int(e.lineas.size()) - 1;
            out << e.lineas;
            if (ancho) *ancho = std::max(*ancho, e.ancho);
        }
        return out;
    };
    double widest = 0;
    for (const QStringList& path : paths_) (void)lineas(path, &widest);
    // The fewest steps that leave each label its room.
    const double hueco = widest + extra;
    int step = std::max(1, int(std::ceil(double(n) / kMaxLabels)));
    while (step < n && (std::ceil(double(n) / step) + 1) * hueco > ancho) ++step;
    if (step == labelStep_ && std::abs(maxLinea - labelLine_) < 1 && maxLineas == labelLines_)
        return;
    labelStep_ = step;
    labelLines_ = maxLineas;
    labelLine_ = maxLinea;
    for (const QString& l : x_->categoriesLabels()) x_->remove(l);
    for (int i = 0; i < n; i += step) {
        QStringList texto;
        for (const QString& l : lineas(paths_[size_t(i)], nullptr)) texto << l.toHtmlEscaped();
        // A category axis' labels must differ: a comment keeps them apart.
        const QString label = QStringLiteral("<center>") + texto.join(QStringLiteral("<br>")) +
                              QStringLiteral("</center>");
        x_->append(label + QStringLiteral("<!--%1-->").arg(i), i);
    }
    x_->setLabelsAngle(0);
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
    paths_.clear();
    x_ = nullptr;
    second_.clear();
    seriesTotal_ = seriesShown_ = 0;
    chart_->setTitle(QString());
    shown_ = type_ == Type::Columns ? Type::Columns : Type::Lines;

    const std::vector<int> rows = p.recordCount() > 0 ? p.shown(Area::Row) : std::vector<int>();
    const std::vector<int> columns =
        p.recordCount() > 0 ? p.shown(Area::Column) : std::vector<int>();
    const std::vector<int> data = p.dataFields();
    for (int r : rows) {
        QStringList path;
        for (int k = r; k > 0; k = p.rows().nodes[size_t(k)].parent)
            path.prepend(p.itemText(Area::Row, k));
        if (path.isEmpty()) path << pv::Pivot::grandTotalText();
        categories_ << path.join(QStringLiteral(" | "));
        paths_.push_back(std::move(path));
    }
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
    seriesTotal_ = int(columns.size() * D);
    for (int c : columns)
        for (size_t d = 0; d < D && series.size() < size_t(kMaxSeries); ++d) {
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
    seriesShown_ = int(series.size());
    if (seriesShown_ < seriesTotal_) {
        // Told in the chart itself, so a saved picture says it too.
        QFont f = chart_->titleFont();
        f.setBold(false);
        f.setPointSizeF(std::max(6.0, QFont().pointSizeF() * 0.85));
        chart_->setTitleFont(f);
        chart_->setTitle(note());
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
    // Categories as ranges of one unit around each index, a label under some:
    // as many as fit across (relabel()), columns centred on the indices.
    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setStartValue(-0.5);
    x->setRange(-0.5, n - 0.5);
    x_ = x;
    labelStep_ = 0;
    relabel();
    watchViews();  // the whole category under the pointer over the labels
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
