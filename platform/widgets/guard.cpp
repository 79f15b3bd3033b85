#include "guard.h"

#include <QApplication>
#include <QMessageBox>

#include "dataset/dataerror.h"

namespace wg {

namespace {

// The boxes carry the application's name as their caption. Not its display
// name: a program that sets one gets it appended to every window title.
void defaultRun(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ds::DataError& e) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                              e.message());
    } catch (const std::exception& e) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                              QString::fromUtf8(e.what()));
    }
}

bool defaultAsk(const QString& text) {
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(),
                                 text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

Runner& runner() {
    static Runner r = defaultRun;
    return r;
}
Asker& asker() {
    static Asker a = defaultAsk;
    return a;
}

}  // namespace

void run(const std::function<void()>& fn) {
    runner()(fn);
}
bool ask(const QString& text) {
    return asker()(text);
}

Handlers::Handlers(Runner r, Asker a) : oldRunner_(runner()), oldAsker_(asker()) {
    runner() = std::move(r);
    asker() = std::move(a);
}

Handlers::~Handlers() {
    runner() = std::move(oldRunner_);
    asker() = std::move(oldAsker_);
}

}  // namespace wg
