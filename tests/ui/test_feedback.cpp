// The feedback window, driven offscreen against a local stand-in for the service.
#include "about.h"
#include "feedback.h"
#include "helpers.h"

#include "identity.h"
#include "testservice.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace pellumin;
using namespace pellumin::ui;
using pellumin::testing::Reply;
using pellumin::testing::Scheme;
using pellumin::testing::TestService;
using namespace std::chrono_literals;

namespace {

// One message box the window asked for, recorded by the shower installed in initTestCase, so tests
// can check its caption, text and icon without a modal dialog.
struct Box {
    QString caption;
    QString text;
    MessageIcon icon;
};

// The texts are compared exactly, including the bare CR pairs, against what the window passes to
// the message-box shower.
const QString kReceived = "Your feedback is received.\r\rThank you!";
const QString kNotDelivered =
    "Something went wrong. Your feedback could not be delivered.\r\rPlease try again later.";

// What sending expects after Send: a beep with no box, an invalid-address box, a success box with
// the window closing, or a failure box with the window kept open.
enum class Outcome { Beep, InvalidEmail, Success, Failure };

using Fields = std::vector<std::pair<std::string, std::string>>;

// The form fields the service should receive, in order; they are compared with == against the
// parsed request, so both order and values count. The appname and version values match the globals
// set in initTestCase.
Fields expectedFields(const std::string &feedback, const QString &email) {
    Fields f{{"cmd", "feedback"},
             {"appname", "BRINDLEX - Pellumin"},
             {"version", "1.6"},
             {"feedback", feedback}};
    // Only a non-null address adds the email field; rows pass the null `none` where no email line
    // should be posted.
    if (!email.isNull())
        f.emplace_back("email", email.toStdString());
    return f;
}

// Counts paint events of one window.
class PaintCounter : public QObject {
  public:
    // Public so the slow-service test can read it from its timer callbacks.
    int paints = 0;

  protected:
    // Returning false lets every paint event go on to the window, so counting never changes what
    // is drawn.
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// Lets Outcome be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Outcome)

class TestFeedback : public QObject {
    Q_OBJECT
    QList<Box> boxes;
    // Incremented by the beeper installed in initTestCase and reset before each test in init.
    int beeps = 0;
    // Shared by every service started in this test case for its certificate files; initTestCase
    // fails early if it could not be created.
    QTemporaryDir certDir;

    // Tests hold the form through a QPointer so they can wait for it to turn null once the window
    // deletes itself on close. A window that never gets exposed only produces a warning, not a
    // failure.
    QPointer<TFeedbackForm> openForm() {
        QPointer<TFeedbackForm> form = new TFeedbackForm(nullptr);
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("feedback window not exposed");
        return form;
    }

    // The environment variables point the form at the local service, and for HTTPS at its CA file.
    // They must be set before the form sends, and init clears them so that no service address
    // reaches the next test.
    std::unique_ptr<TestService> startService(Scheme scheme) {
        auto svc = std::make_unique<TestService>(scheme, certDir.path().toStdString());
        qputenv("PELLUMIN_SERVICE_HOST", QByteArray::fromStdString(svc->host()));
        if (scheme == Scheme::Https)
            qputenv("PELLUMIN_CA_FILE", QByteArray::fromStdString(svc->caFile()));
        return svc;
    }

    // Each '1' clicks Image1 (like) and any other character clicks Image2 (dislike); for example,
    // "12" clicks like and then dislike.
    static void choose(TFeedbackForm *form, const QString &clicks) {
        for (QChar c : clicks)
            QTest::mouseClick(c == '1' ? form->Image1 : form->Image2, Qt::LeftButton);
    }

  private slots:
    // The globals feed the window title and the posted fields. The hooks replace real message
    // boxes and beeps, so nothing modal blocks the offscreen run and tests can count what was
    // shown.
    void initTestCase() {
        QVERIFY(certDir.isValid());
        AppProductName = "Pellumin";
        AppTitle = "BRINDLEX - Pellumin";
        AppVersionText = "1.6";
        setMessageBoxShower(
            [this](QWidget *, const QString &caption, const QString &text, MessageIcon icon) {
                boxes.append({caption, text, icon});
            });
        setBeeper([this](unsigned type) {
            // Only beep type 0 is expected. A failed comparison is recorded, but it returns only
            // from this lambda, so the count is skipped for that call.
            QCOMPARE(type, 0u);
            ++beeps;
        });
    }

    // Runs before every test function and every data row, so boxes, beeps and environment from one
    // row never leak into the next.
    void init() {
        boxes.clear();
        beeps = 0;
        qunsetenv("PELLUMIN_ALLOW_HTTP");
        qunsetenv("PELLUMIN_CA_FILE");
        qunsetenv("PELLUMIN_SERVICE_HOST");
    }

    // Drops hooks that capture `this` before the test object is destroyed.
    void cleanupTestCase() {
        setMessageBoxShower({});
        setBeeper({});
    }

    void layoutAndChrome() {
        QPointer<TFeedbackForm> form = openForm();
        QCOMPARE(form->windowTitle(), QString("Pellumin feedback"));
        // min equal to max means the window cannot be resized; see the check below.
        QCOMPARE(form->size(), QSize(525, 326));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowContextHelpButtonHint)));

        QCOMPARE(form->Panel4->caption(), QString("I like it!"));
        QCOMPARE(form->Panel5->caption(), QString("I dislike it!"));
        QCOMPARE(form->Label1->text(), QString("We would really appreciate your feedback."));
        QCOMPARE(form->Label2->text(), QString("What did you like or dislike?"));
        QCOMPARE(form->Label3->text(), QString("Include my e-mail:"));
        QCOMPARE(form->BitBtn1->text(), QString("Send"));
        QVERIFY(form->BitBtn1->isDefault());
        QCOMPARE(form->BitBtn1->size(), QSize(154, 34));
        // The point just past the button's last pixel maps to (522, 323), so Send sits 3 px inside
        // the form's bottom-right corner. Its top is at 323 - 34 = 289, which is 3 px below
        // Panel1's end at 286.
        QCOMPARE(form->BitBtn1->mapTo(form, QPoint(154, 34)), QPoint(525 - 3, 326 - 3));
        // The panels span x 3..259 and 266..521: a 3 px margin on each side and a 6 px gap between
        // them.
        QCOMPARE(form->Panel5->geometry(), QRect(266, 3, 256, 43));
        QCOMPARE(form->Panel4->geometry(), QRect(3, 3, 257, 43));
        QCOMPARE(form->Image1->pixmap().size(), QSize(32, 32));
        QVERIFY(form->Image1->pixmap().toImage().hasAlphaChannel());
        QCOMPARE(form->BitBtn1->iconSize(), QSize(16, 16));
        // The memo fills what the labels and the e-mail row leave, 3 px from each.
        QCOMPARE(form->Memo1->geometry().top(), form->Label2->geometry().bottom() + 1 + 6);
        // bottom() is the memo's last row, so +1 is the first row below it; adding the 3 px gap
        // must land exactly on Panel1's top at y 256.
        QCOMPARE(form->Memo1->geometry().bottom() + 1 + 3, form->Panel1->y());
        QCOMPARE(form->Panel1->geometry(), QRect(0, 256, 525, 30));
        QVERIFY(form->Label3->geometry().right() < form->Edit1->geometry().left());
        // right() is the last pixel column, so 521 leaves a 3 px margin to the 525 px edge.
        QCOMPARE(form->Edit1->geometry().right(), 525 - 3 - 1);
        // Every label's text fits its box.
        for (QLabel *label : {form->Label1, form->Label2, form->Label3})
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));

        // Memo first, Tab leaves it, then the e-mail box and Send; the panels take no focus.
        QCOMPARE(form->focusWidget(), form->Memo1);
        // Key clicks move focus only in an active window, so activation is waited for offscreen.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        // Focus is set explicitly so the Tab chain starts from the memo.
        form->Memo1->setFocus();
        // A plain text edit inserts a tab character by default, so reaching Edit1 shows that Tab
        // moves focus out of the memo.
        QTest::keyClick(form->Memo1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Edit1);
        QTest::keyClick(form->Edit1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->BitBtn1);
        QCOMPARE(form->Panel4->focusPolicy(), Qt::NoFocus);
        // Enter in the e-mail box presses Send (nothing to send yet: the beep).
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        // Return in the e-mail box reaches the default button. With an empty memo and no choice,
        // Send only beeps once and posts nothing.
        QCOMPARE(beeps, 1);
        QCOMPARE(form->Memo1->toPlainText(), QString());

        // Both boxes hold at most their limits, however the text arrives.
        form->Memo1->setPlainText(QString(9998, 'a'));
        // Starting from 9998 characters and inserting 10 at the front leaves 10000, beginning with
        // "01a". Only the first two inserted characters fit, and the existing text is kept.
        form->Memo1->moveCursor(QTextCursor::Start);
        form->Memo1->insertPlainText("0123456789");
        QCOMPARE(form->Memo1->toPlainText().size(), 10000);
        QVERIFY(form->Memo1->toPlainText().startsWith("01a"));
        form->Edit1->setText(QString(150, 'e'));
        // 150 characters are cut to the 100-character limit.
        QCOMPARE(form->Edit1->text().size(), 100);
        form->close();
        // The close deletes the form, possibly later, so the test polls for up to 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 2000);
    }

    // Secondary windows: close button only, centred with the frame counted (none
    // offscreen), and a minimised one comes straight back.
    void secondaryWindowChrome_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("feedback") << "feedback";
        QTest::newRow("about") << "about";
    }

    // Checked before show(), so the window is already centred when it is constructed. A difference
    // of up to 1 px allows for halving odd sizes.
    void secondaryWindowChrome() {
        QFETCH(QString, kind);
        QPointer<QWidget> window;
        if (kind == "feedback")
            window = new TFeedbackForm(nullptr);
        else
            window = new TAboutBox(nullptr);
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(window->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(window->frameGeometry().center().y() - screen.center().y()) <= 1);

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setWindowState(Qt::WindowMinimized);
        // The window itself undoes the minimise within 2 s, staying visible.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), 2000);
        QVERIFY(window->isVisible());
        // QPointer does not own the window, so it is deleted here.
        delete window;
    }

    // Runs only where a Tahoma family or the named font file exists. The font must resolve to the
    // Tahoma family at exactly 13 pixels.
    void tahomaMetrics() {
        const bool systemTahoma = QFontDatabase::families().contains("Tahoma");
        if (!systemTahoma && !QFile::exists("/usr/share/wine/fonts/tahoma.ttf"))
            QSKIP("no Tahoma-metric font on this system");
        const QFont font = tahomaFont(13);
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(QFontInfo(font).family(), QString("Tahoma"));
    }

    // Each row's clicks string feeds choose(); "11" shows that a second click on like keeps it
    // chosen, and "1221" shows that the last click decides.
    void choosing_data() {
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<int>("chosen"); // 0 none, 1 like, 2 dislike
        QTest::newRow("none") << "" << 0;
        QTest::newRow("like") << "1" << 1;
        QTest::newRow("dislike") << "2" << 2;
        QTest::newRow("like again stays") << "11" << 1;
        QTest::newRow("like then dislike") << "12" << 2;
        QTest::newRow("back to like") << "1221" << 1;
    }

    void choosing() {
        QFETCH(QString, clicks);
        QFETCH(int, chosen);
        QPointer<TFeedbackForm> form = openForm();
        choose(form, clicks);
        const QPalette &pal = form->palette();
        // A chosen panel uses the highlight colours and a lowered bevel; an unchosen one uses
        // button and window-text colours and a raised bevel. With 0, both panels must look
        // unchosen.
        auto check = [&](ChoicePanel *panel, bool isChosen) {
            QCOMPARE(panel->color(), pal.color(isChosen ? QPalette::Highlight : QPalette::Button));
            QCOMPARE(panel->fontColor(),
                     pal.color(isChosen ? QPalette::HighlightedText : QPalette::WindowText));
            QCOMPARE(panel->bevelOuter(),
                     isChosen ? ChoicePanel::Bevel::Lowered : ChoicePanel::Bevel::Raised);
        };
        check(form->Panel4, chosen == 1);
        check(form->Panel5, chosen == 2);
        delete form;
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("memo") << "Memo1";
        QTest::newRow("e-mail") << "Edit1";
        QTest::newRow("send") << "BitBtn1";
    }

    // Escape from any of the three controls closes the window without a message box. The next
    // window starts empty, so typed text is never carried over.
    void escapeCloses() {
        QFETCH(QString, control);
        QPointer<TFeedbackForm> form = openForm();
        form->Memo1->setPlainText("typed, then dropped");
        form->Edit1->setText("me@example.com");
        QTest::keyClick(form->findChild<QWidget *>(control), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 2000);
        QVERIFY(boxes.isEmpty());
        QPointer<TFeedbackForm> next = openForm();
        QCOMPARE(next->Memo1->toPlainText(), QString());
        QCOMPARE(next->Edit1->text(), QString());
        delete next;
    }

    // Each row sets up the choice clicks, memo, address and service reply, then states the
    // expected outcome and the exact fields posted.
    void sending_data() {
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("allowHttp");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("sentFeedback"); // null: nothing is posted
        QTest::addColumn<QString>("sentEmail");    // null: no email line

        const QString none;
        // A whitespace-only memo with no choice counts as nothing to send, so it beeps and posts
        // nothing, even though the address is valid.
        QTest::newRow("empty feedback beeps")
            << ""
            << " \n\t \n"
            << "me@example.com" << 200 << "OK" << false << Outcome::Beep << none << none;
        // A choice alone is enough to send; its caption is followed by a CR.
        QTest::newRow("like with an empty memo")
            << "1"
            << ""
            << "" << 200 << "OK" << false << Outcome::Success << "I like it!\r" << none;
        // The memo is trimmed at both ends, and each inner LF becomes CR LF.
        QTest::newRow("memo trimmed, lines as CR LF")
            << ""
            << "\n\n  Nice tool.\nThanks  \n\n"
            << "" << 200 << "OK" << false << Outcome::Success << "Nice tool.\r\nThanks" << none;
        // "12" leaves dislike chosen. A blanks-only address counts as none, so no email field is
        // posted.
        QTest::newRow("dislike, blanks-only e-mail")
            << "12"
            << "slow"
            << "   " << 200 << "OK" << false << Outcome::Success << "I dislike it!\rslow" << none;
        QTest::newRow("e-mail trimmed and sent")
            << ""
            << "x"
            << "  me@example.com\t" << 200 << "OK" << false << Outcome::Success << "x"
            << "me@example.com";
        // An invalid address stops before any request is made.
        QTest::newRow("invalid e-mail")
            << "1"
            << "x"
            << "me@example" << 200 << "OK" << false << Outcome::InvalidEmail << none << none;
        QTest::newRow("OK between blank lines") << ""
                                                << "x"
                                                << "" << 200 << "\r\n\r\nOK\r\n\r\n"
                                                << false << Outcome::Success << "x" << none;
        // The reply is compared case-sensitively; the post itself still carries the address.
        QTest::newRow("lower-case ok fails")
            << "1"
            << "x"
            << "a@b.cd" << 200 << "ok" << false << Outcome::Failure << "I like it!\rx"
            << "a@b.cd";
        QTest::newRow("OK. fails")
            << ""
            << "x"
            << "" << 200 << "OK." << false << Outcome::Failure << "x" << none;
        // An error status is still a reply: its body decides, and nothing is retried.
        QTest::newRow("404 page, no second attempt")
            << ""
            << "x"
            << "" << 404 << "<html>Not Found</html>" << true << Outcome::Failure << "x" << none;
        // Even with plain HTTP allowed, a 404 whose body is "OK" counts as received.
        QTest::newRow("404 saying OK")
            << ""
            << "x"
            << "" << 404 << "OK" << true << Outcome::Success << "x" << none;
    }

    void sending() {
        QFETCH(QString, clicks);
        QFETCH(QString, memo);
        QFETCH(QString, email);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(bool, allowHttp);
        QFETCH(Outcome, outcome);
        QFETCH(QString, sentFeedback);
        QFETCH(QString, sentEmail);

        // The service speaks HTTPS, and plain HTTP is allowed only when the row asks for it.
        auto svc = startService(Scheme::Https);
        svc->setReply("/php/feedback.php", {.status = status, .body = reply.toStdString()});
        if (allowHttp)
            qputenv("PELLUMIN_ALLOW_HTTP", "1");

        QPointer<TFeedbackForm> form = openForm();
        choose(form, clicks);
        form->Memo1->setPlainText(memo);
        form->Edit1->setText(email);
        // Recorded before Send to show that the like/dislike choice survives a failed or refused
        // send.
        const QColor likeColor = form->Panel4->color();
        // The checks below run straight after the click, so they rely on the send having finished
        // by the time the click returns.
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);

        const auto requests = svc->requests();
        if (sentFeedback.isNull()) {
            QVERIFY(requests.empty());
        } else {
            QCOMPARE(requests.size(), std::size_t(1));
            QCOMPARE(requests[0].scheme, Scheme::Https);
            QCOMPARE(requests[0].method, std::string("POST"));
            QCOMPARE(requests[0].path, std::string("/php/feedback.php"));
            // The fields must match in both order and value.
            QVERIFY(requests[0].formFields() ==
                    expectedFields(sentFeedback.toStdString(), sentEmail));
        }

        switch (outcome) {
        case Outcome::Beep:
            QCOMPARE(beeps, 1);
            QVERIFY(boxes.isEmpty());
            break;
        case Outcome::InvalidEmail:
            QCOMPARE(beeps, 0);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QString("Failure"));
            QCOMPARE(boxes[0].text, QString("Invalid e-mail address!"));
            QCOMPARE(boxes[0].icon, MessageIcon::Error);
            break;
        case Outcome::Success:
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QString("Success"));
            QCOMPARE(boxes[0].text, kReceived);
            QCOMPARE(boxes[0].icon, MessageIcon::Information);
            // Success closes and deletes the window, so the checks on the kept form below are
            // skipped.
            QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 2000);
            return;
        case Outcome::Failure:
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QString("Failure"));
            QCOMPARE(boxes[0].text, kNotDelivered);
            QCOMPARE(boxes[0].icon, MessageIcon::Error);
            break;
        }
        // Everything entered is still there, and Send works again.
        QTest::qWait(50);
        QVERIFY(!form.isNull());
        QVERIFY(form->isVisible());
        QCOMPARE(form->Memo1->toPlainText(), memo);
        QCOMPARE(form->Edit1->text(), email);
        QCOMPARE(form->Panel4->color(), likeColor);
        // The busy state and the wait cursor must both be undone after a failure or refusal.
        QVERIFY(!form->isSending());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        delete form;
    }

    // The first attempt fails (plain HTTP service behind the https address); the
    // retry over http:// happens only when allowed.
    void plainHttpRetry_data() {
        QTest::addColumn<bool>("allowHttp");
        QTest::newRow("retry allowed") << true;
        QTest::newRow("retry not allowed") << false;
    }

    // The service speaks plain HTTP at the address, so the HTTPS attempt never shows up as a
    // recorded request. Either way, exactly one box is shown: the received text after an allowed
    // retry, or the not-delivered text with zero requests.
    void plainHttpRetry() {
        QFETCH(bool, allowHttp);
        auto svc = startService(Scheme::Http);
        svc->setReply("/php/feedback.php", {.body = "OK\r\n"});
        if (allowHttp)
            qputenv("PELLUMIN_ALLOW_HTTP", "1");

        QPointer<TFeedbackForm> form = openForm();
        form->Memo1->setPlainText("over http");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);

        const auto requests = svc->requests();
        QCOMPARE(requests.size(), std::size_t(allowHttp ? 1 : 0));
        QCOMPARE(boxes.size(), 1);
        if (allowHttp) {
            QCOMPARE(requests[0].scheme, Scheme::Http);
            QVERIFY(requests[0].formFields() == expectedFields("over http", QString()));
            QCOMPARE(boxes[0].text, kReceived);
            QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 2000);
        } else {
            QCOMPARE(boxes[0].text, kNotDelivered);
            QVERIFY(!form.isNull());
            delete form;
        }
    }

    // A slow service: the window keeps painting, input is held off and Send cannot be
    // pressed twice; the result arrives as usual.
    void slowServiceKeepsPainting() {
        auto svc = startService(Scheme::Https);
        // The 1500 ms delay keeps the post running while the 300 ms and 900 ms timers fire inside
        // the Send click.
        svc->setReply("/php/feedback.php", {.body = "OK", .delay = 1500ms});

        QPointer<TFeedbackForm> form = openForm();
        form->Memo1->setPlainText("patience");
        PaintCounter counter;
        form->installEventFilter(&counter);

        bool sendingSeen = false, busyCursor = false;
        int paintsBefore = -1, paintsDuring = -1;
        // Parented to the form, so the timer does not fire if the form is already gone. It records
        // the busy state and cursor, asks for a repaint, and tries input that must have no effect.
        QTimer::singleShot(300, form, [&] {
            sendingSeen = form->isSending();
            busyCursor = QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            paintsBefore = counter.paints;
            form->update();
            // Input during the post goes nowhere: no second send, no close.
            QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
            QTest::keyClick(form->Memo1, Qt::Key_Escape);
            QTest::keyClick(form->Memo1, Qt::Key_A);
        });
        // Read only while still sending; otherwise paintsDuring stays -1 and the repaint check
        // fails.
        QTimer::singleShot(900, form, [&] {
            if (form->isSending())
                paintsDuring = counter.paints;
        });
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);

        QVERIFY(sendingSeen);
        QVERIFY(busyCursor);
        QVERIFY2(paintsDuring > paintsBefore, "no repaint while the post ran");
        // Waiting up to 2 s and then finding exactly one request shows that the second click
        // during the post sent nothing.
        QVERIFY(svc->waitForRequests(1, 2s));
        QCOMPARE(svc->requests().size(), std::size_t(1));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, kReceived);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 2000);
    }
};

// The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestFeedback)
#include "test_feedback.moc"
