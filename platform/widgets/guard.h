// How the kit reports a failed edit and asks its own confirmations. Widgets
// run every change of a record set through run(), so a refused post or a
// failed send ends there and the program goes on. The program installs its
// own answers (its standard error box, its question box) for as long as a
// window lives; tests install scripted ones.
#pragma once

#include <QString>
#include <functional>

namespace wg {

using Runner = std::function<void(const std::function<void()>&)>;
using Asker = std::function<bool(const QString&)>;

// Runs fn; an exception it raises reaches the installed runner's report.
void run(const std::function<void()>& fn);
// A Yes/No question; true for Yes.
bool ask(const QString& text);

// Installs a runner and an asker until destroyed, then restores the previous ones.
class Handlers {
  public:
    Handlers(Runner runner, Asker asker);
    ~Handlers();
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;

  private:
    Runner oldRunner_;
    Asker oldAsker_;
};

}  // namespace wg
