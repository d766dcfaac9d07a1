/*
 * Formats error messages and shows them, either through a replaceable handler or a modal critical
 * message box. It also wraps the application's event dispatch, so an exception escaping any
 * handler reaches that box and the event loop goes on.
 */
#include "errorbox.h"

#include "errortext.h"
#include "identity.h"

#include <QMessageBox>

namespace pellumin::ui {

namespace {
// A function-local static, so one slot is shared by every call; while it is empty, showErrorBox
// opens the real box.
std::function<void(const QString &)> &handlerSlot() {
    static std::function<void(const QString &)> h;
    return h;
}
} // namespace

QString errorBoxText(const QString &message) {
    return QString::fromStdString(platform::withFullStop(message.toStdString()));
}

void setErrorBoxHandler(std::function<void(const QString &)> handler) {
    handlerSlot() = std::move(handler);
}

void showErrorBox(const QString &message) {
    const QString text = errorBoxText(message);
    if (handlerSlot()) {
        handlerSlot()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

QString exceptionMessage(const std::exception &e) {
    return QString::fromStdString(platform::innermostMessage(e));
}

bool PelluminApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showErrorBox(exceptionMessage(e));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
    // Reached only after an exception; the event then counts as not handled.
    return false;
}

} // namespace pellumin::ui
