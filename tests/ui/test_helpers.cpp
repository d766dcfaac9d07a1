// Shared window helpers: text lookup, menus under buttons, drag-to-move, Escape.
#include "helpers.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace pellumin::ui;

namespace {

struct LookupTable {
    QString switchText;
    QStringList table;
};

// The pointer at `screen`: the event carries it in the target's current coordinates,
// which change as the window moves.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, QPoint screen) {
    // The local position is recomputed on every call from the target's current place, so the same
    // screen point gives a different local point once the window has moved.
    const QPoint local = target->mapFromGlobal(screen);
    // A press holds its button, a move holds the dragging button, and a release holds none. Moves
    // also report NoButton as the triggering button.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? Qt::MouseButtons(button)
                                                                     : button;
    QMouseEvent event(type, QPointF(local), QPointF(screen),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Lets Qt::MouseButton be a QTest data column.
Q_DECLARE_METATYPE(Qt::MouseButton)

class TestHelpers : public QObject {
    Q_OBJECT

  private slots:
    // Runs after each test function, resetting the text table, fake clock, hooks and last-popup
    // memory so none of them reach the next test.
    void cleanup() {
        TextTableSwitch.clear();
        TextTable.clear();
        setTickSource({});
        setMenuPopper({});
        setMessageBoxShower({});
        LastPopupButton = nullptr;
        LastPopupMenu = nullptr;
        LastPopupTick = 0;
    }

    // A line matches only if it starts with "{key}" exactly and case-sensitively, and the first
    // matching line wins. An empty remainder gives back the key, and with no switch the table is
    // ignored.
    void lookupText_data() {
        QTest::addColumn<QString>("switchText");
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QStringList turkish{"{About}Hakkinda", "{OK}Tamam"};
        QTest::newRow("no switch, no table") << "" << QStringList{} << "About"
                                             << "About";
        QTest::newRow("no switch ignores a table") << "" << turkish << "About"
                                                   << "About";
        QTest::newRow("translation") << "tr" << turkish << "OK"
                                     << "Tamam";
        QTest::newRow("empty first match wins") << "tr" << QStringList{"{OK}", "{OK}Tamam"} << "OK"
                                                << "OK";
        QTest::newRow("case matters") << "tr" << QStringList{"{about}Hakkinda"} << "About"
                                      << "About";
        QTest::newRow("brace in translation kept")
            << "tr" << QStringList{"{About}Hak}kinda"} << "About"
            << "Hak}kinda";
        // The line matches by its "{a}b}" prefix, but the translation starts after the line's
        // first closing brace, which gives "b}rest".
        QTest::newRow("cut at the line's first brace") << "tr" << QStringList{"{a}b}rest"} << "a}b"
                                                       << "b}rest";
        QTest::newRow("remainder untrimmed") << "tr" << QStringList{"{OK}  Tamam "} << "OK"
                                             << "  Tamam ";
        QTest::newRow("prefix only at line start")
            << "tr" << QStringList{" {OK}Tamam", "x{OK}Tamam"} << "OK"
            << "OK";
        QTest::newRow("shorter key is no match")
            << "tr" << QStringList{"{Abo}x", "{About us}y"} << "About"
            << "About";
        QTest::newRow("switch set, no table") << "tr" << QStringList{} << "Failure"
                                              << "Failure";
    }

    void lookupText() {
        QFETCH(QString, switchText);
        QFETCH(QStringList, table);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TextTableSwitch = switchText;
        TextTable = table;
        QCOMPARE(LookupText(key), expected);
    }

    // The first click shows the menu, which stays open until `closeTick`; a second
    // click comes at `clickTick` with the same or another button and menu.
    void popupSwallowsTheClosingClick_data() {
        // A click on the same button and menu less than 100 ticks after the first menu closed is
        // swallowed; 100 or more shows the menu again, as does another button or menu.
        QTest::addColumn<quint32>("closeTick");
        QTest::addColumn<quint32>("clickTick");
        QTest::addColumn<bool>("sameButton");
        QTest::addColumn<bool>("sameMenu");
        QTest::addColumn<bool>("shown");

        QTest::newRow("50 ms later: swallowed") << 5000u << 5050u << true << true << false;
        QTest::newRow("at once: swallowed") << 5000u << 5000u << true << true << false;
        QTest::newRow("99 ms: swallowed") << 5000u << 5099u << true << true << false;
        QTest::newRow("100 ms: shown") << 5000u << 5100u << true << true << true;
        QTest::newRow("other button") << 5000u << 5010u << false << true << true;
        QTest::newRow("other menu") << 5000u << 5010u << true << false << true;
        // The tick difference wraps: 0x20 - 0xFFFFFFF0 is 0x30, which is 48, so the click is
        // swallowed. In the next row, 0x54 - 0xFFFFFFF0 is 0x64, which is 100, so the menu is
        // shown.
        QTest::newRow("clock wrapped: swallowed")
            << 0xFFFFFFF0u << 0x00000020u << true << true << false;
        QTest::newRow("clock wrapped: shown") << 0xFFFFFFF0u << 0x00000054u << true << true << true;
    }

    void popupSwallowsTheClosingClick() {
        QFETCH(quint32, closeTick);
        QFETCH(quint32, clickTick);
        QFETCH(bool, sameButton);
        QFETCH(bool, sameMenu);
        QFETCH(bool, shown);

        QWidget window;
        QPushButton buttonA(&window), buttonB(&window);
        QMenu menuA, menuB;
        // The first popup starts 700 ticks before closeTick, and the popper advances the clock to
        // closeTick. LastPopupTick equal to closeTick shows that the tick is read after the menu
        // returns.
        quint32 now = closeTick - 700;
        setTickSource([&] { return now; });
        int shows = 0;
        setMenuPopper([&](QMenu *, const QPoint &) {
            if (++shows == 1)
                now = closeTick; // the first menu stays open until then
        });

        PopupUnderButton(&buttonA, &menuA);
        QCOMPARE(shows, 1);
        QCOMPARE(LastPopupTick, closeTick);

        now = clickTick;
        PopupUnderButton(sameButton ? &buttonA : &buttonB, sameMenu ? &menuA : &menuB);
        QCOMPARE(shows, shown ? 2 : 1);

        if (!shown) {
            // The swallowed click forgets the menu: the next one shows it, however soon.
            now = clickTick + 1;
            PopupUnderButton(&buttonA, &menuA);
            QCOMPARE(shows, 2);
        }
    }

    void popupOpensUnderTheButton() {
        QWidget window;
        window.setGeometry(200, 150, 300, 200);
        QPushButton button(&window);
        button.setGeometry(40, 60, 122, 33);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu menu;
        QMenu *poppedMenu = nullptr;
        QPoint poppedAt;
        setMenuPopper([&](QMenu *m, const QPoint &at) {
            poppedMenu = m;
            poppedAt = at;
        });
        PopupUnderButton(&button, &menu);
        QCOMPARE(poppedMenu, &menu);
        // The menu opens at the button's bottom-left corner: local (0, 33) for a button 33 px
        // high, in screen coordinates. The button is also stored on the menu as "popupComponent".
        QCOMPARE(poppedAt, button.mapToGlobal(QPoint(0, 33)));
        QCOMPARE(menu.property("popupComponent").value<QObject *>(), &button);
    }

    void dragMovesTheWindow_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<bool>("moves");

        // Left and middle buttons drag, right does not, and a large move is not clamped to the
        // screen.
        QTest::newRow("left") << Qt::LeftButton << QPoint(30, 20) << true;
        QTest::newRow("middle") << Qt::MiddleButton << QPoint(-12, 41) << true;
        QTest::newRow("right") << Qt::RightButton << QPoint(30, 20) << false;
        QTest::newRow("far off the screen") << Qt::LeftButton << QPoint(-5000, -4000) << true;
    }

    // Drives the mover through real mouse events on a child surface.
    void dragMovesTheWindow() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, delta);
        QFETCH(bool, moves);

        QWidget window;
        window.setGeometry(300, 200, 200, 120);
        QWidget surface(&window);
        surface.setGeometry(20, 10, 100, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DragMover mover;
        // The mover listens on both the window and the child surface.
        attachDragMover(mover, &window, {&window, &surface});
        const QPoint start = window.pos();
        const QSize size = window.size();

        const QPoint grip = surface.mapToGlobal(QPoint(5, 5));
        sendMouse(&surface, QEvent::MouseButtonPress, button, grip);
        // dragging is set on the press only for a button that drags.
        QCOMPARE(mover.dragging, moves);
        // Two steps: the second one is measured from where the first one left off.
        sendMouse(&surface, QEvent::MouseMove, button, grip + delta / 2);
        sendMouse(&surface, QEvent::MouseMove, button, grip + delta);
        // The window moves by the pointer's total travel, and its size never changes.
        QCOMPARE(window.pos(), moves ? start + delta : start);
        QCOMPARE(window.size(), size);

        sendMouse(&surface, QEvent::MouseButtonRelease, button, grip + delta);
        QVERIFY(!mover.dragging);
        const QPoint after = window.pos();
        // After the release, a move with no button held leaves the window in place.
        sendMouse(&window, QEvent::MouseMove, Qt::NoButton, grip + delta + QPoint(40, 40));
        QCOMPARE(window.pos(), after);
    }

    void escapeClosesOnlyOnEscape() {
        QWidget window;
        // The window lives on the stack, so closing must hide it, not delete it.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        QPushButton first(&window), second(&window);
        attachEscapeClose(&window, {&first, &second});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Neither A nor Return closes the window; only Escape does.
        QTest::keyClick(&first, Qt::Key_A);
        QTest::keyClick(&second, Qt::Key_Return);
        QVERIFY(window.isVisible());
        QTest::keyClick(&second, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void messageBoxTextsPassThroughLookup_data() {
        QTest::addColumn<int>("icon");
        // The values are cast to MessageIcon, and the shown icon is compared as an int, so they
        // must survive the round trip unchanged.
        QTest::newRow("error") << 16;
        QTest::newRow("information") << 64;
    }

    void messageBoxTextsPassThroughLookup() {
        QFETCH(int, icon);
        TextTableSwitch = QStringLiteral("tr");
        TextTable = {QStringLiteral("{Failure}Hata"), QStringLiteral("{Sent!}Gonderildi!")};
        QString caption, text;
        int shownIcon = 0;
        setMessageBoxShower([&](QWidget *, const QString &c, const QString &t, MessageIcon i) {
            caption = c;
            text = t;
            shownIcon = static_cast<int>(i);
        });
        ShowMessageBox(nullptr, QStringLiteral("Failure"), QStringLiteral("Sent!"),
                       static_cast<MessageIcon>(icon));
        // Both the caption and the text pass through LookupText with the table above.
        QCOMPARE(caption, QStringLiteral("Hata"));
        QCOMPARE(text, QStringLiteral("Gonderildi!"));
        QCOMPARE(shownIcon, icon);
    }
};

QTEST_MAIN(TestHelpers)
#include "test_helpers.moc"
