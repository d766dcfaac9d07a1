/*
 * Implements the shared window helpers. Text lookup searches a table of "{key}translation" lines.
 * Each platform call (opening a URL, reading the clock, showing a menu or message box, beeping)
 * goes through a function object kept in a function-local static and falls back to the Qt call
 * while that object is empty; every set function swaps in a new object and returns the old one.
 * Drag-to-move and Escape-to-close are event filters owned by the window: one forwards mouse
 * events to a DragMover, the other closes the window. Window centring, the Tahoma family lookup
 * and the single random generator also live here.
 */
#include "helpers.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <chrono>

namespace pellumin::ui {

// ---- Text lookup -------------------------------------------------------------------

QString TextTableSwitch;
QStringList TextTable;

// Scans the table in order and uses the first line that starts with "{key}"; for key "Save", the
// line "{Save}Store" gives "Store". The key itself comes back when the switch is empty, when no
// line matches, or when the matching line has nothing after the brace.
QString LookupText(const QString &key) {
    if (TextTableSwitch.isEmpty())
        return key;
    const QString prefix = QLatin1Char('{') + key + QLatin1Char('}');
    for (const QString &line : std::as_const(TextTable)) {
        if (!line.startsWith(prefix, Qt::CaseSensitive))
            continue;
        // The key itself may hold a brace; the rule cuts at the line's first one.
        const QString rest = line.mid(line.indexOf(QLatin1Char('}')) + 1);
        return rest.isEmpty() ? key : rest;
    }
    return key;
}

// ---- Opening addresses and files ---------------------------------------------------

namespace {
// Built on first use, so it exists whenever openUrl is first reached; it stays empty until
// setUrlOpener fills it.
UrlOpener &urlOpener() {
    static UrlOpener opener;
    return opener;
}
} // namespace

UrlOpener setUrlOpener(UrlOpener opener) {
    // Moving out leaves the stored object valid but unspecified; the next line overwrites it at
    // once, so no caller ever sees that state.
    UrlOpener previous = std::move(urlOpener());
    urlOpener() = std::move(opener);
    return previous;
}

void openUrl(const QUrl &url) {
    if (const UrlOpener &opener = urlOpener()) {
        opener(url);
        return;
    }
    // Nobody is told when no handler takes it; the caller carries on either way.
    QDesktopServices::openUrl(url);
}

// The string goes to QUrl's constructor unchanged and then through openUrl, so a replacement
// opener receives it as well.
void OpenAddress(const QString &address) {
    openUrl(QUrl(address));
}

// ---- Drag-to-move ------------------------------------------------------------------

void DragMover::FormMouseDown(QWidget *sender, Qt::MouseButton button, QPoint clientPos) {
    // Only the right button is refused, so the left, middle and any extra button all start a drag.
    if (button == Qt::RightButton)
        return;
    // Screen coordinates are stored because the window moves under the pointer, and client
    // coordinates would barely change during a drag.
    const QPoint p = sender->mapToGlobal(clientPos);
    dragging = true;
    dx = p.x();
    dy = p.y();
}

void DragMover::FormMouseMove(QWidget *sender, QPoint clientPos) {
    if (!dragging)
        return;
    const QPoint p = sender->mapToGlobal(clientPos);
    QWidget *window = sender->window();
    // The window moves by the pointer's step since the last event: window left at 100, last
    // pointer x 400, new pointer x 410 gives left 110.
    const int left = window->x() + p.x() - dx;
    const int top = window->y() + p.y() - dy;
    // Updated on every move so the next event measures only its own step.
    dx = p.x();
    dy = p.y();
    // Not clamped to the screen: the window may be dragged off it.
    window->move(left, top);
}

// The flag is cleared whatever the button, so even a right-button release ends a drag.
void DragMover::FormMouseUp(QWidget *, Qt::MouseButton, QPoint) {
    dragging = false;
}

DragMoveFilter::DragMoveFilter(DragMover &mover, QObject *parent)
    : QObject(parent), mover_(mover) {}

void DragMoveFilter::watch(QWidget *surface) {
    surface->installEventFilter(this);
}

// Only widget targets are handled; any other watched object gets its events unfiltered.
bool DragMoveFilter::eventFilter(QObject *watched, QEvent *event) {
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        mover_.FormMouseDown(widget, e->button(), e->position().toPoint());
        // Returning true swallows the press, so the watched surface's own handlers never see it.
        return true;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        mover_.FormMouseMove(widget, e->position().toPoint());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        mover_.FormMouseUp(widget, e->button(), e->position().toPoint());
        return true;
    }
    default:
        return false;
    }
}

// The filter is a child of owner and is deleted with it; the mover is held by reference and must
// outlive the filter.
DragMoveFilter *attachDragMover(DragMover &mover, QWidget *owner,
                                std::initializer_list<QWidget *> surfaces) {
    auto *filter = new DragMoveFilter(mover, owner);
    for (QWidget *surface : surfaces)
        filter->watch(surface);
    return filter;
}

// ---- Menus under buttons -----------------------------------------------------------

QAbstractButton *LastPopupButton = nullptr;
QMenu *LastPopupMenu = nullptr;
quint32 LastPopupTick = 0;

namespace {
TickSource &tickSource() {
    static TickSource source;
    return source;
}

MenuPopper &menuPopper() {
    static MenuPopper popper;
    return popper;
}
} // namespace

TickSource setTickSource(TickSource source) {
    TickSource previous = std::move(tickSource());
    tickSource() = std::move(source);
    return previous;
}

// Without a replacement, the milliseconds since the steady clock's epoch are cut to their low 32
// bits. Differences stay correct across a wrap because the caller subtracts in unsigned
// arithmetic.
quint32 tickCount() {
    if (const TickSource &source = tickSource())
        return source();
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<quint32>(static_cast<quint64>(ms.count()));
}

MenuPopper setMenuPopper(MenuPopper popper) {
    MenuPopper previous = std::move(menuPopper());
    menuPopper() = std::move(popper);
    return previous;
}

// Worked case: a menu closes at tick 5000 through a click on its own button, and that click
// arrives here at 5040. Since 40 < 100, the call returns without showing the menu and clears the
// stored pair, so a later click opens it again. Across a wrap, 10 minus 4294967290 still gives 16.
void PopupUnderButton(QAbstractButton *button, QMenu *menu) {
    if (button == LastPopupButton && menu == LastPopupMenu &&
        static_cast<quint32>(tickCount() - LastPopupTick) < 100u) {
        LastPopupButton = nullptr;
        LastPopupMenu = nullptr;
        return;
    }
    // Item handlers may ask which control invoked the menu.
    menu->setProperty("popupComponent", QVariant::fromValue(static_cast<QObject *>(button)));
    // The button's bottom-left corner in screen coordinates, so the menu hangs just below it.
    const QPoint at = button->mapToGlobal(QPoint(0, button->height()));
    if (const MenuPopper &popper = menuPopper())
        popper(menu, at);
    else
        menu->exec(at);
    // Recorded after the menu has closed, because the 100 ms window counts from the close.
    LastPopupTick = tickCount();
    LastPopupButton = button;
    LastPopupMenu = menu;
}

// ---- Window conventions ------------------------------------------------------------

EscapeCloser::EscapeCloser(QWidget *window) : QObject(window), window_(window) {}

void EscapeCloser::watch(QWidget *control) {
    control->installEventFilter(this);
}

// Only the Escape press is consumed; every other event, the Escape release included, passes on.
bool EscapeCloser::eventFilter(QObject *, QEvent *event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // close sends a close event, which the window can still refuse.
        window_->close();
        return true;
    }
    return false;
}

EscapeCloser *attachEscapeClose(QWidget *window, std::initializer_list<QWidget *> controls) {
    // The closer is a child of window and is deleted with it.
    auto *closer = new EscapeCloser(window);
    for (QWidget *control : controls)
        closer->watch(control);
    return closer;
}

namespace {
MessageBoxShower &messageBoxShower() {
    static MessageBoxShower shower;
    return shower;
}
} // namespace

MessageBoxShower setMessageBoxShower(MessageBoxShower shower) {
    MessageBoxShower previous = std::move(messageBoxShower());
    messageBoxShower() = std::move(shower);
    return previous;
}

void ShowMessageBox(QWidget *owner, const QString &caption, const QString &text, MessageIcon icon) {
    ShowPlainMessageBox(owner, LookupText(caption), LookupText(text), icon);
}

void ShowPlainMessageBox(QWidget *owner, const QString &caption, const QString &text,
                         MessageIcon icon) {
    // The active window is preferred over owner. The box is parentless only when neither exists.
    QWidget *parent = QApplication::activeWindow();
    if (!parent)
        parent = owner;
    if (const MessageBoxShower &shower = messageBoxShower()) {
        shower(parent, caption, text, icon);
        return;
    }
    // Any icon other than Error or Warning shows the information icon.
    const QMessageBox::Icon shown = icon == MessageIcon::Error     ? QMessageBox::Critical
                                    : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                   : QMessageBox::Information;
    // Texts break lines with a bare CR as well; the label only knows LF.
    QString display = text;
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(shown, caption, display, QMessageBox::Ok, parent);
    // Qt would guess rich text from the content; these texts are never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// ---- Random numbers ----------------------------------------------------------------

std::mt19937 &randomGenerator() {
    // Seeded once from random_device on first use; reseedRandom replaces that seed so a sequence
    // can be repeated.
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

void reseedRandom(quint32 seed) {
    randomGenerator().seed(seed);
}

int RandomBelow(int n) {
    if (n <= 0)
        return 0;
    // RandomBelow(6) draws uniformly from 0 to 5; an n of 1 always gives 0.
    return std::uniform_int_distribution<int>(0, n - 1)(randomGenerator());
}

// ---- Beep --------------------------------------------------------------------------

namespace {
Beeper &beeper() {
    static Beeper b;
    return b;
}
} // namespace

Beeper setBeeper(Beeper b) {
    Beeper previous = std::move(beeper());
    beeper() = std::move(b);
    return previous;
}

// type reaches only a replacement beeper; QApplication::beep takes no argument.
void MessageBeep(unsigned type) {
    if (const Beeper &b = beeper()) {
        b(type);
        return;
    }
    QApplication::beep();
}

// ---- Window placement --------------------------------------------------------------

namespace {

// Each side's width is the gap between the outer frame rectangle and the client geometry. Right
// and bottom compare QRect's inclusive edges on both rectangles, so the subtraction still gives a
// width.
QMargins frameMarginsOf(const QWidget *window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// Equal rectangles count as unframed, which is the state before the window manager has added its
// frame.
bool isFramed(const QWidget *window) {
    return window->frameGeometry() != window->geometry();
}

// The frame of another window of ours that the window manager has framed already.
QMargins borrowedFrame(const QWidget *except) {
    // The first visible, framed top-level window other than except lends its margins. With none,
    // zero margins centre the window on its client size alone.
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w != except && w->isVisible() && isFramed(w))
            return frameMarginsOf(w);
    }
    return {};
}

QPoint centredPosition(const QWidget *window, QMargins frame) {
    const QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Example: a 400 x 300 window with margins 1, 30, 1, 1 gives a 402 x 331 outer rectangle. Its
    // top-left is returned because move positions the frame's corner.
    QRect outer(QPoint(0, 0), window->size().grownBy(frame));
    // With no screen at all, the rectangle stays at the origin.
    if (screen)
        outer.moveCenter(screen->availableGeometry().center());
    return outer.topLeft();
}

// Centres the window again once its real frame is known, unless it moved meanwhile.
class RecentreWhenFramed : public QObject {
  public:
    // Parented to the window, so it is deleted with the window even if the frame never appears.
    RecentreWhenFramed(QWidget *window, QPoint placedAt)
        : QObject(window), window_(window), placedAt_(placedAt) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // window_ is a QPointer and turns null once the window is destroyed.
        if (watched != window_ || !window_)
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Expose:
        case QEvent::WindowActivate:
            break;
        default:
            return false;
        }
        // Keeps waiting through the listed events until one of them finds the window framed.
        if (!isFramed(window_))
            return false;
        const QPoint target = centredPosition(window_, frameMarginsOf(window_));
        // Moves only if the window still sits where centreOnScreen put it, so a move in between is
        // kept. Either way it then detaches and deletes itself.
        if (window_->pos() == placedAt_ && target != placedAt_)
            window_->move(target);
        window_->removeEventFilter(this);
        // Deferred deletion, because this object is still running its own eventFilter.
        deleteLater();
        return false;
    }

  private:
    QPointer<QWidget> window_;
    QPoint placedAt_;
};

// Watches one window's state changes and undoes minimising; it never detaches, so it lasts as long
// as the window.
class RestoreWhenMinimised : public QObject {
  public:
    explicit RestoreWhenMinimised(QWidget *window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            window_->isMinimized()) {
            // Runs on the next event-loop pass and checks again there, so a window restored in the
            // meantime is left alone. The timer is bound to the window and is dropped if the
            // window is gone.
            QTimer::singleShot(0, window_, [w = window_] {
                if (w && w->isMinimized()) {
                    w->showNormal();
                    w->activateWindow();
                }
            });
        }
        return false;
    }

  private:
    QPointer<QWidget> window_;
};

} // namespace

// Each call adds another watcher owned by the window.
void keepFromMinimising(QWidget *window) {
    new RestoreWhenMinimised(window);
}

// A framed window is centred once with its own margins. An unframed one gets borrowed margins plus
// a watcher that corrects the position when its real frame appears.
void centreOnScreen(QWidget *window) {
    const bool framed = isFramed(window);
    const QPoint at =
        centredPosition(window, framed ? frameMarginsOf(window) : borrowedFrame(window));
    window->move(at);
    if (!framed)
        new RecentreWhenFramed(window, at);
}

// ---- Fonts -------------------------------------------------------------------------

QString tahomaFamily() {
    const QString tahoma = QStringLiteral("Tahoma");
    // Without a GUI application the font database is not available, so the plain name is returned
    // and nothing is cached.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return tahoma;
    // Computed once, on the first call made with a GUI application; later calls return the cached
    // family.
    static const QString family = [&] {
        if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive))
            return tahoma;
        // Wine ships metric-compatible Tahoma faces outside fontconfig's folders.
        static const char *const folders[] = {"/usr/share/wine/fonts", "/usr/lib/wine/fonts",
                                              "/opt/wine/share/wine/fonts"};
        for (const char *folder : folders) {
            QString found;
            for (const char *file : {"tahoma.ttf", "tahomabd.ttf"}) {
                const QString path =
                    QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(file);
                if (!QFile::exists(path))
                    continue;
                // Every face present, regular and bold, is registered, but the family comes from
                // the first one that registers.
                const int id = QFontDatabase::addApplicationFont(path);
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                // A failed registration yields an empty family list, so it is skipped.
                if (found.isEmpty() && !families.isEmpty())
                    found = families.first();
            }
            if (!found.isEmpty())
                return found;
        }
        return tahoma; // the matcher picks a substitute, as before
    }();
    return family;
}

QFont tahomaFont(int pixelSize) {
    // A pixel size fixes the height in device pixels, whatever the screen's dots per inch.
    QFont font(tahomaFamily());
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace pellumin::ui
