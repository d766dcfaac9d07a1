/*
 * Builds the update popup and runs its life. On its first tick, the 1 ms Timer2 shows the popup
 * and animates it growing from the centre of its home rectangle. The 1 s Timer1 counts the shared
 * PopupCountdown down, and at zero it shrinks the popup back to that centre and closes it, which
 * deletes it. A click on the message area opens the download address, or the vendor's page, and
 * closes the popup. Drags on the other parts move it; ClickFilter keeps presses on the clickable
 * parts from reaching the drag handling.
 */
#include "newversion.h"

#include "icons.h"

#include "check.h"
#include "identity.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>

namespace pellumin::ui {

qint64 PopupCountdown = 11;
QPointer<TNewVer> NewVer;

namespace {

// A left click (press and release on the same surface) runs the handler; presses are
// taken here so they do not reach the window's drag.
class ClickFilter : public QObject {
  public:
    ClickFilter(QObject *parent, std::function<void()> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}

  protected:
    // Returning true swallows the event. A release counts as a click only for the left button
    // inside the widget's rectangle, so pressing, moving off and releasing does nothing.
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::MouseButtonRelease: {
            auto *e = static_cast<QMouseEvent *>(event);
            auto *w = static_cast<QWidget *>(watched);
            if (e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint()))
                onClick_();
            return true;
        }
        case QEvent::MouseMove:
            return true;
        default:
            return false;
        }
    }

  private:
    std::function<void()> onClick_;
};

// Example: home (699, 5, 320, 68) has its right edge at 1018 and its bottom at 72, which gives the
// 1 x 1 rectangle at (858, 38).
QRect centrePoint(const QRect &r) {
    return QRect(r.center(), QSize(1, 1));
}

} // namespace

TNewVer::TNewVer(QWidget *mainWindow) : QWidget(nullptr), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("NewVer"));
    // close() therefore deletes the popup, and that clears the NewVer pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // It must not take the focus from what the user is typing into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(tahomaFont(11));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, kClientWidth, kClientHeight);
    Panel1->setCursor(Qt::ArrowCursor);

    // Aligned controls keep 3 px each from their neighbours: 6 px between two.
    const int inner = 1 + 3;
    Image1 = new QLabel(Panel1);
    Image1->setGeometry(inner, inner, 60, 60);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setCursor(Qt::ArrowCursor);

    Panel2 = new QFrame(Panel1);
    Panel2->setFrameStyle(QFrame::NoFrame);
    // With a width of 320 this starts at x = 70 and is 246 px wide, ending 4 px from the right
    // edge like Image1's gap on the left.
    Panel2->setGeometry(inner + 60 + 6, inner, kClientWidth - 1 - 3 - (inner + 60 + 6), 60);
    Panel2->setCursor(Qt::ArrowCursor);

    Label1 = new QLabel(Panel2);
    Label1->setGeometry(3, 3, Panel2->width() - 6, 16);
    Label1->setAlignment(Qt::AlignCenter);
    QFont heading = tahomaFont(13);
    heading.setBold(true);
    Label1->setFont(heading);
    Label1->setText(QStringLiteral("UPDATE AVAILABLE"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setCursor(Qt::ArrowCursor);

    Label2 = new QLabel(Panel2);
    // Starts at y = 25 under the 16 px heading and is 60 - 25 - 3 = 32 px tall.
    Label2->setGeometry(3, 3 + 16 + 6, Panel2->width() - 6, Panel2->height() - (3 + 16 + 6) - 3);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    QFont link = tahomaFont(13);
    link.setUnderline(true);
    Label2->setFont(link);
    // The version comes from the service: never markup.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setCursor(Qt::PointingHandCursor);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

    // Panel2 and Label2 are left out of the drag areas because the click filter handles them.
    attachDragMover(*this, this, {this, Panel1, Image1, Label1});
    auto *click = new ClickFilter(this, [this] { Label2Click(); });
    Panel2->installEventFilter(click);
    Label2->installEventFilter(click);

    // Runs before the timers start, so home_ is set before Timer2 first uses it.
    FormCreate();
    Timer1->start();
    Timer2->start();
}

QRect TNewVer::placement(const QRect &screen) {
    // Example: a screen of (0, 0, 1024, 768) gives (699, 5, 320, 68), 5 px from the top and right
    // edges.
    return QRect(screen.x() + screen.width() - kClientWidth - 5, screen.y() + 5, kClientWidth,
                 kClientHeight);
}

QString TNewVer::downloadTarget(const QString &downloadAddress, const QString &vendorHost) {
    if (downloadAddress.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        downloadAddress.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return downloadAddress;
    return QStringLiteral("http://") + vendorHost;
}

void TNewVer::FormCreate() {
    // Falls back to the drawn application icon when the application has none set.
    const QIcon icon =
        QApplication::windowIcon().isNull() ? applicationIcon() : QApplication::windowIcon();
    Image1->setPixmap(icon.pixmap(32, 32));
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 x 768 screen is assumed.
    home_ = placement(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    move(home_.topLeft());
    Label1->setText(LookupText(QStringLiteral("UPDATE AVAILABLE")));
    Label2->setText(LookupText(QStringLiteral("Click to download")) + u' ' +
                    QString::fromStdString(AppProductName) + u' ' +
                    QString::fromStdString(services::LatestVersion));
}

void TNewVer::Timer2Timer() {
    Timer2->stop();
    // Grows from its centre; the window's contents keep their places meanwhile.
    setMinimumSize(1, 1);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(centrePoint(home_));
    show();
    // Kept in animation_ so that Timer1Timer can stop the growth if it is still running.
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(kAnimationMs);
    animation_->setStartValue(centrePoint(home_));
    animation_->setEndValue(home_);
    connect(animation_, &QPropertyAnimation::finished, this, [this] {
        setFixedSize(kClientWidth, kClientHeight);
        setGeometry(home_);
    });
    animation_->start();
    raise();
    // Hand the keyboard back to the main window; nothing happens when it cannot take it.
    if (mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized())
        mainWindow_->activateWindow();
}

void TNewVer::Timer1Timer() {
    // Starting from 11, the count reaches zero on the eleventh tick, about 11 seconds after the
    // popup is created; Timer1 then stops, so it never goes below zero.
    --PopupCountdown;
    if (PopupCountdown != 0)
        return;
    Timer1->stop();
    if (animation_)
        animation_->stop();
    home_ = geometry(); // it may have been dragged
    setMinimumSize(1, 1);
    auto *shrink = new QPropertyAnimation(this, "geometry", this);
    shrink->setDuration(kAnimationMs);
    shrink->setStartValue(home_);
    shrink->setEndValue(centrePoint(home_));
    // Hidden first so nothing flashes; close() then deletes the popup because of WA_DeleteOnClose.
    connect(shrink, &QPropertyAnimation::finished, this, [this] {
        hide();
        close();
    });
    shrink->start();
}

void TNewVer::Label2Click() {
    OpenAddress(downloadTarget(QString::fromStdString(services::DownloadAddress),
                               QString::fromStdString(vendorHost())));
    close();
}

} // namespace pellumin::ui
