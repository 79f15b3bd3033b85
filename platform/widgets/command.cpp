#include "command.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPainter>
#include <QThread>

#include "guard.h"

namespace wg {

QIcon themeIcon(std::initializer_list<const char*> names, const QString& caption) {
    for (const char* n : names) {
        const QIcon i = QIcon::fromTheme(QString::fromLatin1(n));
        if (!i.isNull()) return i;
    }
    QString initials;
    for (const QString& w : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (initials.size() < 2) initials += w[0].toUpper();
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2b, 0x57, 0x9a));
        p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
        QFont f = p.font();
        f.setPixelSize(size * (initials.size() > 1 ? 0.42 : 0.6));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initials);
        icon.addPixmap(pm);
    }
    return icon;
}

Command::Command(const QString& name, const QString& caption, const QString& hint,
                 const QIcon& icon, QObject* parent)
    : QAction(icon, caption, parent) {
    setObjectName(name);
    setToolTip(hint.isEmpty() ? caption : hint);
    setStatusTip(hint);
}

void Command::updateEnabled() {
    if (!rule_) return;
    bool on = false;
    try {
        on = rule_();
    } catch (...) {
        on = false;
    }
    if (on != isEnabled()) setEnabled(on);
}

void Command::onExecute(std::function<void()> fn) {
    connect(this, &QAction::triggered, this, [this, fn = std::move(fn)] {
        run(fn);
        updateEnabled();
    });
}

CommandList::CommandList(QObject* parent) : QObject(parent) {
    if (auto* d = QAbstractEventDispatcher::instance(QThread::currentThread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &CommandList::update);
}

Command* CommandList::add(const QString& name, const QString& caption, const QString& hint,
                          const QIcon& icon) {
    auto* c = new Command(name, caption, hint, icon, this);
    commands_.push_back(c);
    return c;
}

Command* CommandList::add(const char* name, const char* caption,
                          std::initializer_list<const char*> icons) {
    const QString c = QString::fromUtf8(caption);
    return add(QString::fromLatin1(name), c, c, themeIcon(icons, c));
}

Command* CommandList::command(const QString& name) const {
    for (Command* c : commands_)
        if (c->objectName() == name) return c;
    return nullptr;
}

void CommandList::update() {
    for (Command* c : commands_) c->updateEnabled();
    emit updated();
}

}  // namespace wg
