#pragma once
// The update-available popup: a small frameless window at the top right of the
// primary screen that announces the new version and opens its download page.
#include "helpers.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QPropertyAnimation;

namespace pellumin::ui {

// Counted down once a second by the popup; nothing resets it, and the popup is
// created at most once per run, so every popup starts from 11.
extern qint64 PopupCountdown;

class TNewVer;
// The popup while it exists.
extern QPointer<TNewVer> NewVer;

class TNewVer : public QWidget, public DragMover {
    Q_OBJECT
  public:
    // `mainWindow` gets the keyboard focus back once the popup has appeared.
    explicit TNewVer(QWidget *mainWindow);

    QFrame *Panel1;
    QLabel *Image1;
    QFrame *Panel2;
    QLabel *Label1;
    QLabel *Label2;
    QTimer *Timer1; // 1000 ms: the countdown
    QTimer *Timer2; // 1 ms: appears on its first tick

    static constexpr int kClientWidth = 320;
    static constexpr int kClientHeight = 68;
    static constexpr int kAnimationMs = 500;

    // Where the popup sits on a primary screen of the given geometry.
    static QRect placement(const QRect &screen);
    // The address a click opens: the download address when it is a web address (http
    // or https, any letter case), else the vendor's home page.
    static QString downloadTarget(const QString &downloadAddress, const QString &vendorHost);

    void Label2Click();

  private:
    void FormCreate();
    void Timer1Timer();
    void Timer2Timer();

    QPointer<QWidget> mainWindow_;
    QRect home_; // the full-size geometry
    QPropertyAnimation *animation_ = nullptr;
};

} // namespace pellumin::ui
