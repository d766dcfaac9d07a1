#pragma once
// The default error box: every exception that leaves a handler ends up here.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace pellumin::ui {

// The message with "." appended when its last character sorts above '.'.
QString errorBoxText(const QString &message);

// Shows the error box: caption "Pellumin", error icon, OK, owned by the active window.
void showErrorBox(const QString &message);

// Tests replace the box with a recorder; nullptr restores the real box.
void setErrorBoxHandler(std::function<void(const QString &)> handler);

// Message of an exception (innermost for nested ones).
QString exceptionMessage(const std::exception &e);

// Runs a handler body; an exception leaving it goes to the error box and the
// program carries on.
template <class F> void guarded(F &&body) {
    try {
        body();
    } catch (const std::exception &e) {
        showErrorBox(exceptionMessage(e));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
}

// Catches what a handler let through anyway, so the event loop goes on.
class PelluminApplication : public QApplication {
  public:
    PelluminApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace pellumin::ui
