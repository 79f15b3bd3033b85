#include "pivotfieldheader.h"

#include "pivotgrid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>

#include "dataset/dataset.h"

namespace wg {

using pv::Area;

PivotFieldHeader::PivotFieldHeader(PivotGrid* grid, const QString& field, QWidget* parent)
    : QWidget(parent), grid_(grid), field_(field) {
    setObjectName(QStringLiteral("hdr_") + field);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    const int i = grid_->pivot()->fieldIndex(field_);
    setToolTip(grid_->pivot()->caption(i) +
               QStringLiteral("\nArrastre a otra área o use el menú contextual; F4 filtra."));
    setAccessibleName(grid_->pivot()->caption(i));
}

QSize PivotFieldHeader::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QString caption = grid_->pivot()->caption(grid_->pivot()->fieldIndex(field_));
    return QSize(fm.horizontalAdvance(caption) + 12 + 18, fm.height() + 8);
}

QRect PivotFieldHeader::arrowRect() const {
    return QRect(width() - 18, 0, 18, height());
}

QMimeData* PivotFieldHeader::mimeData() const {
    auto* m = new QMimeData;
    m->setData(PivotGrid::mimeType(), field_.toUtf8());
    return m;
}

void PivotFieldHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hasFocus() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
    p.setBrush(pal.color(QPalette::Button));
    p.drawRoundedRect(r, 3, 3);
    const pv::Pivot* pivot = grid_->pivot();
    p.setPen(pal.color(QPalette::ButtonText));
    p.drawText(rect().adjusted(6, 0, -18, 0), Qt::AlignVCenter | Qt::AlignLeft,
               pivot->caption(pivot->fieldIndex(field_)));
    // The filter arrow: filled in the highlight colour while the field filters.
    const QRect a = arrowRect();
    const QPointF c = QRectF(a).center();
    QPainterPath tri;
    tri.moveTo(c.x() - 4, c.y() - 2);
    tri.lineTo(c.x() + 4, c.y() - 2);
    tri.lineTo(c.x(), c.y() + 3);
    tri.closeSubpath();
    const bool filtered = pivot->isFiltered(field_);
    p.setPen(Qt::NoPen);
    p.setBrush(filtered ? pal.color(QPalette::Highlight) : pal.color(QPalette::ButtonText));
    p.drawPath(tri);
    if (filtered) {
        p.setPen(pal.color(QPalette::Highlight));
        p.drawLine(QPointF(a.left() + 4, a.bottom() - 3), QPointF(a.right() - 4, a.bottom() - 3));
    }
}

void PivotFieldHeader::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    if (arrowRect().contains(e->position().toPoint())) {
        grid_->openFilter(field_);
        return;
    }
    pressed_ = e->position().toPoint();
    dragging_ = true;
}

void PivotFieldHeader::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    if ((e->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance())
        return;
    dragging_ = false;
    // The drop rebuilds the strips: this header is deleted later, not under the drag.
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData());
    drag->setPixmap(grab());
    drag->setHotSpot(pressed_);
    drag->exec(Qt::MoveAction);
}

void PivotFieldHeader::keyPressEvent(QKeyEvent* e) {
    const bool alt = e->modifiers() & Qt::AltModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
        case Qt::Key_F4:
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            grid_->openFilter(field_);
            return;
        case Qt::Key_Down:
            if (alt) {
                grid_->openFilter(field_);
                return;
            }
            break;
        case Qt::Key_F10:
            if (e->modifiers() & Qt::ShiftModifier) {
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(0, height()),
                                       mapToGlobal(QPoint(0, height())));
                contextMenuEvent(&menu);
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (ctrl) {
                const pv::Field& f = grid_->pivot()->field(grid_->pivot()->fieldIndex(field_));
                const int to = f.index + (e->key() == Qt::Key_Left ? -1 : 1);
                if (to >= 0) grid_->moveField(field_, f.area, to);
                return;
            }
            // The arrows go from header to header, as Tab does.
            focusNextPrevChild(e->key() == Qt::Key_Right);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(e);
}

QMenu* PivotFieldHeader::contextMenu() {
    auto* m = new QMenu(this);
    m->setObjectName(QStringLiteral("menuCampo"));
    pv::Pivot* pivot = grid_->pivot();
    const pv::Field& f = pivot->field(pivot->fieldIndex(field_));
    const Area area = f.area;
    const int index = f.index;
    const int count = int(pivot->fieldsIn(area).size());
    const QString name = field_;
    PivotGrid* grid = grid_;
    for (Area a : {Area::Row, Area::Column, Area::Data, Area::Filter}) {
        QAction* act = m->addAction(QStringLiteral("Mover a ") + PivotAreaStrip::areaName(a));
        act->setObjectName(QStringLiteral("moverA_") + PivotAreaStrip::areaName(a));
        act->setEnabled(a != area);
        connect(act, &QAction::triggered, grid, [grid, name, a] { grid->moveField(name, a); });
    }
    m->addSeparator();
    QAction* left = m->addAction(QStringLiteral("Mover a la izquierda"));
    left->setEnabled(index > 0);
    connect(left, &QAction::triggered, grid,
            [grid, name, area, index] { grid->moveField(name, area, index - 1); });
    QAction* right = m->addAction(QStringLiteral("Mover a la derecha"));
    right->setEnabled(index < count - 1);
    connect(right, &QAction::triggered, grid,
            [grid, name, area, index] { grid->moveField(name, area, index + 1); });
    m->addSeparator();
    QAction* filter = m->addAction(QStringLiteral("Filtrar…"));
    // Opened once the menu has closed: a popup does not open inside a closing one.
    connect(filter, &QAction::triggered, grid, [grid, name] {
        QTimer::singleShot(0, grid, [grid, name] { grid->openFilter(name); });
    });
    QAction* clear = m->addAction(QStringLiteral("Quitar filtro"));
    clear->setEnabled(pivot->isFiltered(name));
    connect(clear, &QAction::triggered, grid, [pivot, name] { pivot->setHidden(name, {}); });
    if (area == Area::Row || area == Area::Column) {
        m->addSeparator();
        QMenu* ordenar = m->addMenu(QStringLiteral("Ordenar"));
        ordenar->setObjectName(QStringLiteral("menuOrdenar"));
        // An order by a field that left the data area is an order by the items.
        const int by = f.sortBy.isEmpty() ? -1 : pivot->fieldIndex(f.sortBy);
        const QString vigente =
            by >= 0 && pivot->field(by).area == Area::Data ? f.sortBy : QString();
        auto orden = [&](const QString& texto, pv::SortOrder o, const QString& dato) {
            QAction* a = ordenar->addAction(texto);
            a->setCheckable(true);
            a->setChecked(f.sortOrder == o && vigente == dato);
            connect(a, &QAction::triggered, grid,
                    [pivot, name, o, dato] { pivot->setSort(name, o, dato); });
        };
        orden(QStringLiteral("Ascendente"), pv::SortOrder::Ascending, {});
        orden(QStringLiteral("Descendente"), pv::SortOrder::Descending, {});
        for (int d : pivot->dataFields()) {
            const QString caption = pivot->dataCaption(d);
            const QString dato = pivot->field(d).name;
            orden(QStringLiteral("Por %1, de mayor a menor").arg(caption),
                  pv::SortOrder::Descending, dato);
            orden(QStringLiteral("Por %1, de menor a mayor").arg(caption), pv::SortOrder::Ascending,
                  dato);
        }
        QMenu* mostrar = m->addMenu(QStringLiteral("Mostrar elementos"));
        mostrar->setObjectName(QStringLiteral("menuPrimeros"));
        QAction* todos = mostrar->addAction(QStringLiteral("Todos"));
        todos->setCheckable(true);
        todos->setChecked(f.top == 0);
        connect(todos, &QAction::triggered, grid, [pivot, name] { pivot->setTop(name, 0); });
        QAction* primeros =
            mostrar->addAction(f.top > 0 ? QStringLiteral("Los %1 primeros…").arg(f.top)
                                         : QStringLiteral("Los primeros…"));
        primeros->setCheckable(true);
        primeros->setChecked(f.top > 0);
        // Asked once the menu has closed: a modal box does not open inside a closing popup.
        const QString caption = pivot->caption(pivot->fieldIndex(name));
        const int actual = f.top;
        connect(primeros, &QAction::triggered, grid, [grid, pivot, name, caption, actual] {
            QTimer::singleShot(0, grid, [grid, pivot, name, caption, actual] {
                bool ok = false;
                const int n = QInputDialog::getInt(
                    grid, QStringLiteral("Zanjeta"),
                    QStringLiteral("¿Cuántos elementos de «%1» se muestran, en el orden elegido?")
                        .arg(caption),
                    actual > 0 ? actual : 10, 1, 9999, 1, &ok);
                if (ok) pivot->setTop(name, n);
            });
        });
    }
    if (area == Area::Data) {
        m->addSeparator();
        QMenu* resumir = m->addMenu(QStringLiteral("Resumir por"));
        resumir->setObjectName(QStringLiteral("menuResumir"));
        for (pv::Summary sm : {pv::Summary::Sum, pv::Summary::Count, pv::Summary::Average,
                               pv::Summary::Min, pv::Summary::Max}) {
            QAction* a = resumir->addAction(pv::summaryName(sm));
            a->setCheckable(true);
            a->setChecked(f.summary == sm);
            connect(a, &QAction::triggered, grid,
                    [pivot, name, sm] { pivot->setSummary(name, sm); });
        }
        QMenu* mostrar = m->addMenu(QStringLiteral("Mostrar como"));
        mostrar->setObjectName(QStringLiteral("menuMostrar"));
        for (pv::ShowAs sa : {pv::ShowAs::Value, pv::ShowAs::PercentOfRow,
                              pv::ShowAs::PercentOfColumn, pv::ShowAs::PercentOfTotal}) {
            QAction* a = mostrar->addAction(pv::showAsName(sa));
            a->setCheckable(true);
            a->setChecked(f.showAs == sa);
            connect(a, &QAction::triggered, grid,
                    [pivot, name, sa] { pivot->setShowAs(name, sa); });
        }
    }
    ds::Dataset* set = pivot->dataset();
    const int source = set ? set->fieldIndex(f.source) : -1;
    if (source >= 0 && (set->fieldDef(source).kind == ds::FieldKind::DateTime ||
                        set->fieldDef(source).kind == ds::FieldKind::Timestamp)) {
        m->addSeparator();
        QMenu* agrupar = m->addMenu(QStringLiteral("Agrupar por"));
        agrupar->setObjectName(QStringLiteral("menuAgrupar"));
        for (pv::Grouping g : {pv::Grouping::None, pv::Grouping::Year, pv::Grouping::Quarter,
                               pv::Grouping::Month, pv::Grouping::WeekOfYear, pv::Grouping::Day}) {
            QAction* a = agrupar->addAction(pv::groupingName(g));
            a->setCheckable(true);
            a->setChecked(f.grouping == g);
            connect(a, &QAction::triggered, grid,
                    [pivot, name, g] { pivot->setGrouping(name, g); });
        }
    }
    return m;
}

void PivotFieldHeader::contextMenuEvent(QContextMenuEvent* e) {
    QPointer<QMenu> m = contextMenu();
    const QPoint at =
        e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(QPoint(0, height()));
    m->exec(at);
    delete m;
}

}  // namespace wg
