#include "errorbox.h"

#include "identity.h"

#include <QMessageBox>

namespace pellumin::ui {

namespace {
std::function<void(const QString &)> &handlerSlot() {
    static std::function<void(const QString &)> h;
    return h;
}
} // namespace

QString errorBoxText(const QString &message) {
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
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
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &inner) {
        return exceptionMessage(inner);
    } catch (...) {
    }
    return QString::fromUtf8(e.what());
}

bool PelluminApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showErrorBox(exceptionMessage(e));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace pellumin::ui
