#pragma once
// Pieces the secondary windows share: text lookup, opening addresses, dragging a
// window by its body, menus under buttons, Escape-closes and message boxes.
//
// The platform calls (browser, clock, menu, message box) go through replaceable
// function objects so that window tests can record them instead of blocking.
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <random>

class QAbstractButton;
class QFont;
class QMenu;
class QUrl;
class QWidget;

namespace pellumin::ui {

// ---- Text lookup -------------------------------------------------------------------

// Lines of the form "{key}translation". Nothing in the program loads a table, so the
// switch stays empty and every lookup returns its key. Read by the UI thread and the
// update-check thread without a lock: change them only while no other thread runs.
extern QString TextTableSwitch;
extern QStringList TextTable;

QString LookupText(const QString &key);

// ---- Opening addresses and files ---------------------------------------------------

using UrlOpener = std::function<void(const QUrl &)>;
// Replaces how URLs are opened; an empty function restores the desktop's handler.
// Returns the previous opener so a test can put it back.
UrlOpener setUrlOpener(UrlOpener opener);
// Opens a web address or a file URL with the desktop's handler; failures are silent.
void openUrl(const QUrl &url);
void OpenAddress(const QString &address);

// ---- Drag-to-move ------------------------------------------------------------------

// Moves the window of `sender` while the left or middle button is held. Windows that
// are dragged by their body inherit it, which makes the drag state public fields.
class DragMover {
  public:
    bool dragging = false;
    qint32 dx = 0; // pointer at the last drag event, screen coordinates
    qint32 dy = 0;

    void FormMouseDown(QWidget *sender, Qt::MouseButton button, QPoint clientPos);
    void FormMouseMove(QWidget *sender, QPoint clientPos);
    void FormMouseUp(QWidget *sender, Qt::MouseButton button, QPoint clientPos);
};

// Routes mouse presses, moves and releases on the watched widgets to a mover and
// swallows them, so a press anywhere on those surfaces starts a drag.
class DragMoveFilter : public QObject {
    Q_OBJECT
  public:
    DragMoveFilter(DragMover &mover, QObject *parent);
    void watch(QWidget *surface);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    DragMover &mover_;
};

// Attaches `mover` to every surface; the filter belongs to `owner` (the window).
DragMoveFilter *attachDragMover(DragMover &mover, QWidget *owner,
                                std::initializer_list<QWidget *> surfaces);

// ---- Menus under buttons -----------------------------------------------------------

// Shared by every window. Only compared with the next call's arguments, never followed.
extern QAbstractButton *LastPopupButton;
extern QMenu *LastPopupMenu;
extern quint32 LastPopupTick;

using TickSource = std::function<quint32()>;
// Replaces the millisecond tick; an empty function restores the steady clock.
TickSource setTickSource(TickSource source);
// Milliseconds of a steady clock, truncated to 32 bits (wraps about every 49 days).
quint32 tickCount();

// Shows `menu` at `globalPos` and returns once it has closed.
using MenuPopper = std::function<void(QMenu *menu, const QPoint &globalPos)>;
// Replaces how menus are shown; an empty function restores QMenu::exec.
MenuPopper setMenuPopper(MenuPopper popper);

// Pops `menu` up under `button`. A click on the button that closed its own menu arrives
// within 100 ms of the close and is swallowed, so that click does not reopen it.
void PopupUnderButton(QAbstractButton *button, QMenu *menu);

// ---- Window conventions ------------------------------------------------------------

// Closes `window` on Escape pressed in any of the watched controls; other keys pass.
class EscapeCloser : public QObject {
    Q_OBJECT
  public:
    explicit EscapeCloser(QWidget *window);
    void watch(QWidget *control);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QWidget *window_;
};

EscapeCloser *attachEscapeClose(QWidget *window, std::initializer_list<QWidget *> controls);

// Standard message box icons, valued as the Windows flags they stand for.
enum class MessageIcon : int { Error = 16, Warning = 48, Information = 64 };

using MessageBoxShower = std::function<void(QWidget *owner, const QString &caption,
                                            const QString &text, MessageIcon icon)>;
// Replaces the modal box (tests record instead of blocking); empty restores QMessageBox.
MessageBoxShower setMessageBoxShower(MessageBoxShower shower);

// A modal box with one OK button, owned by the active window (else `owner`). Caption
// and text are English keys; they pass through LookupText here.
void ShowMessageBox(QWidget *owner, const QString &caption, const QString &text, MessageIcon icon);
// The same box with caption and text shown exactly as given (no lookup), always as
// plain text: for text that comes from outside, such as the vendor's notice.
void ShowPlainMessageBox(QWidget *owner, const QString &caption, const QString &text,
                         MessageIcon icon);

// ---- Beep --------------------------------------------------------------------------

using Beeper = std::function<void(unsigned type)>;
// Replaces the beep (tests count it); an empty function restores QApplication::beep.
Beeper setBeeper(Beeper beeper);
// The system's beep; `type` 0 is the default sound.
void MessageBeep(unsigned type);

// ---- Window placement --------------------------------------------------------------

// Centres `window` on its screen as a person sees it, frame included. Before the window
// manager has framed it, the frame of an already framed window of ours stands in, and
// the window is centred again once its own frame is known (unless it was moved).
void centreOnScreen(QWidget *window);

// A modal window that the window manager minimises comes straight back: some window
// managers offer minimise on every window and hide the blocked owner with it.
void keepFromMinimising(QWidget *window);

// ---- Fonts -------------------------------------------------------------------------

// The layouts were drawn for Tahoma; this is the one place that picks the font. A
// font with Tahoma's metrics is used when the system has one (fontconfig, or Wine's
// copy, which fontconfig does not list); otherwise the font matcher's substitute.
QFont tahomaFont(int pixelSize);
// The family tahomaFont uses.
QString tahomaFamily();

// ---- Random numbers ----------------------------------------------------------------

// The one generator of the user-interface thread, seeded once on first use.
std::mt19937 &randomGenerator();
void reseedRandom(quint32 seed);
// A uniform integer from 0 to n - 1; 0 when n is 0 or less.
int RandomBelow(int n);

} // namespace pellumin::ui
