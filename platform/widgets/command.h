// Named commands (actions) with a caption, a hint, an icon and an optional
// enabled rule. A CommandList re-evaluates every rule whenever the event loop
// is about to wait, so buttons follow the record sets without each window
// listening to every signal.
#pragma once

#include <QAction>
#include <QObject>
#include <functional>
#include <vector>

namespace wg {

// The first of these theme icons that exists; without any (no theme, or no
// SVG support for it), a badge drawn with the caption's initials, so no
// command is ever shown without an icon.
QIcon themeIcon(std::initializer_list<const char*> names, const QString& caption);

class Command : public QAction {
    Q_OBJECT
  public:
    Command(const QString& name, const QString& caption, const QString& hint, const QIcon& icon,
            QObject* parent = nullptr);

    // A rule that throws counts as false. Without a rule, the enabled state is
    // whatever setEnabled() last said.
    void setEnabledRule(std::function<bool()> rule) { rule_ = std::move(rule); }
    bool hasEnabledRule() const { return bool(rule_); }
    void updateEnabled();

    // Runs fn when triggered (through wg::run, so failures are reported).
    void onExecute(std::function<void()> fn);

  private:
    std::function<bool()> rule_;
};

class CommandList : public QObject {
    Q_OBJECT
  public:
    explicit CommandList(QObject* parent = nullptr);

    Command* add(const QString& name, const QString& caption, const QString& hint,
                 const QIcon& icon);
    // A command whose hint is its caption (UTF-8) and whose icon is the first
    // of `icons` the theme has, or one drawn from the caption.
    Command* add(const char* name, const char* caption, std::initializer_list<const char*> icons);
    Command* command(const QString& name) const;  // null when unknown
    const std::vector<Command*>& commands() const { return commands_; }

  public slots:
    void update();  // re-evaluates every rule now

  signals:
    // After every evaluation: what else follows the record sets when idle
    // (a status line) connects here.
    void updated();

  private:
    std::vector<Command*> commands_;
};

}  // namespace wg
