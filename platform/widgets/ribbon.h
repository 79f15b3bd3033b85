// A flat, white ribbon: tabs holding groups of large buttons (a 32 px icon
// over the caption) and small check items, each bound to a command.
#pragma once

#include <QFrame>
#include <QTabWidget>
#include <QToolButton>

class QAction;
class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace wg {

// A large button that follows its command (enabled, icon, hint) but may read
// differently from the command's caption.
class RibbonButton : public QToolButton {
    Q_OBJECT
  public:
    RibbonButton(QAction* action, const QString& caption, QWidget* parent = nullptr);
    QAction* action() const { return action_; }

  private:
    void sync();
    QAction* action_;
    QString caption_;
};

class RibbonGroup : public QFrame {
    Q_OBJECT
  public:
    RibbonGroup(const QString& caption, QWidget* parent = nullptr);
    QString caption() const;
    // caption: the button's text when it differs from the command's.
    RibbonButton* addLargeButton(QAction* action, const QString& caption = {});
    QCheckBox* addCheckItem(QAction* action);  // a checkable command
    QList<RibbonButton*> buttons() const;

  private:
    QHBoxLayout* items_;
    QVBoxLayout* checks_ = nullptr;
    QLabel* caption_;
};

class RibbonPage : public QWidget {
    Q_OBJECT
  public:
    explicit RibbonPage(QWidget* parent = nullptr);
    RibbonGroup* addGroup(const QString& caption);
    QList<RibbonGroup*> groups() const;

  private:
    QHBoxLayout* layout_;
};

class Ribbon : public QTabWidget {
    Q_OBJECT
  public:
    explicit Ribbon(QWidget* parent = nullptr);
    RibbonPage* addPage(const QString& caption);
    RibbonPage* page(int index) const;
    RibbonGroup* group(const QString& caption) const;  // across pages; null when absent
};

}  // namespace wg
