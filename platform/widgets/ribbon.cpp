#include "ribbon.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

namespace wg {

RibbonButton::RibbonButton(QAction* action, const QString& caption, QWidget* parent)
    : QToolButton(parent), action_(action), caption_(caption) {
    setObjectName(QStringLiteral("btn_") + action->objectName());
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(32, 32));
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(58);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    connect(this, &QToolButton::clicked, action_, [this] { action_->trigger(); });
    connect(action_, &QAction::changed, this, &RibbonButton::sync);
    sync();
}

void RibbonButton::sync() {
    QString text = caption_.isEmpty() ? action_->text() : caption_;
    // Long captions wrap onto two lines as the ribbon's buttons do.
    if (text.size() > 12 && text.contains(QLatin1Char(' '))) {
        const int mid = text.size() / 2;
        int best = -1;
        for (int i = 0; i < text.size(); ++i)
            if (text[i] == QLatin1Char(' ') && (best < 0 || qAbs(i - mid) < qAbs(best - mid)))
                best = i;
        text[best] = QLatin1Char('\n');
    }
    setText(text);
    // Style sheets make the button's own size hint too narrow for its caption.
    int w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fontMetrics().horizontalAdvance(line));
    setMinimumWidth(std::max(58, w + 16));
    setIcon(action_->icon());
    setToolTip(action_->toolTip());
    setEnabled(action_->isEnabled());
    setVisible(action_->isVisible());
}

RibbonGroup::RibbonGroup(const QString& caption, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("grupo_") + caption);
    setProperty("ribbonGroup", true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(0);
    items_ = new QHBoxLayout;
    items_->setSpacing(2);
    v->addLayout(items_, 1);
    caption_ = new QLabel(caption, this);
    caption_->setAlignment(Qt::AlignHCenter);
    caption_->setProperty("ribbonCaption", true);
    v->addWidget(caption_);
}

QString RibbonGroup::caption() const {
    return caption_->text();
}

RibbonButton* RibbonGroup::addLargeButton(QAction* action, const QString& caption) {
    auto* b = new RibbonButton(action, caption, this);
    items_->addWidget(b);
    checks_ = nullptr;
    return b;
}

QCheckBox* RibbonGroup::addCheckItem(QAction* action) {
    // Three check items fit the ribbon's height under each other; more go
    // on in a column of their own at the right.
    if (!checks_ || checks_->count() >= 3) {
        checks_ = new QVBoxLayout;
        checks_->setSpacing(2);
        items_->addLayout(checks_);
    }
    auto* c = new QCheckBox(action->text(), this);
    c->setObjectName(QStringLiteral("chk_") + action->objectName());
    c->setFocusPolicy(Qt::NoFocus);
    c->setChecked(action->isChecked());
    connect(c, &QCheckBox::clicked, action, [action](bool on) {
        if (action->isChecked() != on) action->trigger();
    });
    auto sync = [c, action] {
        c->setText(action->text());
        c->setChecked(action->isChecked());
        c->setEnabled(action->isEnabled());
        c->setToolTip(action->toolTip());
    };
    connect(action, &QAction::changed, c, sync);
    connect(action, &QAction::toggled, c, sync);
    sync();
    checks_->addWidget(c);
    return c;
}

QList<RibbonButton*> RibbonGroup::buttons() const {
    return findChildren<RibbonButton*>(Qt::FindDirectChildrenOnly);
}

RibbonPage::RibbonPage(QWidget* parent) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->setSpacing(0);
    layout_->addStretch(1);
}

RibbonGroup* RibbonPage::addGroup(const QString& caption) {
    auto* g = new RibbonGroup(caption, this);
    layout_->insertWidget(layout_->count() - 1, g);
    return g;
}

QList<RibbonGroup*> RibbonPage::groups() const {
    return findChildren<RibbonGroup*>(Qt::FindDirectChildrenOnly);
}

Ribbon::Ribbon(QWidget* parent) : QTabWidget(parent) {
    setObjectName(QStringLiteral("ribbon"));
    setDocumentMode(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(118);
    setStyleSheet(QStringLiteral(
        "wg--Ribbon, wg--RibbonPage { background: white; }"
        "wg--Ribbon::pane { border: none; border-bottom: 1px solid #d4d4d4; background: white; }"
        "wg--Ribbon QTabBar::tab { background: white; color: #444; padding: 4px 14px; border: 1px "
        "solid transparent; }"
        "wg--Ribbon QTabBar::tab:selected { color: #2b579a; border: 1px solid #d4d4d4; "
        "border-bottom-color: white; }"
        "wg--RibbonGroup { background: white; border: none; border-right: 1px solid #e1e1e1; }"
        "QLabel[ribbonCaption=\"true\"] { color: #666; }"
        "wg--RibbonButton { border: 1px solid transparent; padding: 2px; color: #222; background: "
        "white; }"
        "wg--RibbonButton:hover { background: #dcebfc; border: 1px solid #c5dcf7; }"
        "wg--RibbonButton:pressed { background: #c5dcf7; }"
        "wg--RibbonButton:disabled { color: #a0a0a0; }"));
}

RibbonPage* Ribbon::addPage(const QString& caption) {
    auto* p = new RibbonPage(this);
    p->setObjectName(QStringLiteral("pagina_") + caption);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, Qt::white);
    p->setPalette(pal);
    addTab(p, caption);
    return p;
}

RibbonPage* Ribbon::page(int index) const {
    return qobject_cast<RibbonPage*>(widget(index));
}

RibbonGroup* Ribbon::group(const QString& caption) const {
    for (int i = 0; i < count(); ++i)
        if (RibbonPage* p = page(i))
            for (RibbonGroup* g : p->groups())
                if (g->caption() == caption) return g;
    return nullptr;
}

}  // namespace wg
