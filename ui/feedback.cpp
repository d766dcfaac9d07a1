/*
 * Builds the feedback window and its drawn artwork, and sends what the user wrote to the vendor's
 * service. The constructor lays out fixed-size controls, then FormCreate swaps their English texts
 * for looked-up ones. Clicking a face highlights one ChoicePanel and resets the other, and that
 * colour later tells BitBtn1Click which one was chosen. Send builds the text and fields with the
 * feedbackrules functions. postAndWait runs the post on a worker thread under a nested event loop
 * while InputHold drops user input and closeEvent refuses to close, and the reply picks the
 * success box, which closes the window, or the failure box.
 */
#include "feedback.h"

#include "client.h"
#include "helpers.h"
#include "identity.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <exception>
#include <memory>

namespace pellumin::ui {

// ---- The post ----------------------------------------------------------------------

namespace {

// Returns the reply body, whatever its HTTP status; throws when no reply came.
std::string postToService(const std::string &host, const std::vector<std::string> &fields) {
    // Runs on the worker thread inside postAndWait, which reads vendorHost() on the GUI thread
    // beforehand and passes the host in by value.
    return services::PostWithFallback(services::PostKind::Feedback, host, "/php/feedback.php",
                                      fields);
}

// Holds off the user's input to every window while a post runs and shows the busy
// cursor; painting, timers and everything else go on.
class InputHold : public QObject {
  public:
    // Installed on qApp, the filter sees the events of every object before delivery; the wait
    // cursor stays until the destructor restores it, so the two calls must stay paired.
    InputHold() {
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Held in a block in postAndWait, so input comes back as soon as the worker has been waited
    // for, before any outcome is rethrown.
    ~InputHold() override {
        QApplication::restoreOverrideCursor();
        qApp->removeEventFilter(this);
    }

  protected:
    // Returning true swallows the event: each listed mouse, keyboard, shortcut, wheel, touch,
    // tablet, input-method and drop event is dropped, while paint, timer and queued-call events
    // pass on with false.
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::Drop:
            event->ignore();
            return true;
        // Spontaneous closes come from the window system, such as the title bar's button; closes
        // requested by code, such as close(), still pass.
        case QEvent::Close:
            // The title bar's close button, on any of our windows.
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

} // namespace

// ---- Artwork -----------------------------------------------------------------------

namespace {

// Draws the face without a mouth on a transparent 32 x 32 pixmap: a disc shaded by a radial
// gradient whose centre lies up and left, two dark eyes and a small white highlight in each.
QPixmap faceBase() {
    QPixmap face(32, 32);
    face.fill(Qt::transparent);
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient skin(QPointF(12, 10), 20);
    skin.setColorAt(0, QColor(255, 246, 150));
    skin.setColorAt(0.6, QColor(255, 214, 40));
    skin.setColorAt(1, QColor(236, 170, 0));
    p.setPen(QPen(QColor(150, 100, 0), 1.2));
    p.setBrush(skin);
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 40, 0));
    p.drawEllipse(QRectF(9.5, 9.5, 4, 5.5));
    p.drawEllipse(QRectF(18.5, 9.5, 4, 5.5));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QRectF(10.5, 10.3, 1.5, 1.5));
    p.drawEllipse(QRectF(19.5, 10.3, 1.5, 1.5));
    return face;
}

// Both mouths span about the same width; the smile's control points lie below its ends so it bows
// downward, and the frown's lie above so it bows upward.
void drawMouth(QPixmap &face, bool smiling) {
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 45, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath mouth;
    if (smiling) {
        mouth.moveTo(9, 19);
        mouth.cubicTo(11.5, 25.5, 20.5, 25.5, 23, 19);
    } else {
        mouth.moveTo(9.5, 24.5);
        mouth.cubicTo(12, 19, 20, 19, 22.5, 24.5);
    }
    p.drawPath(mouth);
}

} // namespace

// Each call paints a fresh pixmap from scratch; nothing is cached.
QPixmap smilingFace() {
    QPixmap face = faceBase();
    drawMouth(face, true);
    return face;
}

QPixmap frowningFace() {
    QPixmap face = faceBase();
    drawMouth(face, false);
    return face;
}

QPixmap sendGlyph() {
    // A paper dart flying up and to the right.
    QPixmap glyph(16, 16);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.moveTo(1, 7.5);
    body.lineTo(15, 1);
    body.lineTo(10.5, 14.5);
    body.lineTo(7, 9.5);
    body.closeSubpath();
    QLinearGradient paper(QPointF(2, 2), QPointF(14, 14));
    paper.setColorAt(0, QColor(255, 255, 255));
    paper.setColorAt(1, QColor(170, 200, 235));
    p.setPen(QPen(QColor(30, 80, 150), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    p.drawPath(body);
    // The line from the fold point to the nose draws the crease over the filled body.
    p.drawLine(QPointF(7, 9.5), QPointF(15, 1));
    QPainterPath fold;
    fold.moveTo(7, 9.5);
    fold.lineTo(6.5, 14);
    fold.lineTo(9, 11.7);
    p.setBrush(QColor(120, 160, 210));
    p.drawPath(fold);
    return glyph;
}

// ---- Choice panels and pictures ----------------------------------------------------

ChoicePanel::ChoicePanel(QWidget *parent) : QFrame(parent) {
    // Starts in the unchosen look; choose() and countsAsChosen compare against these same palette
    // roles, so the panel must begin with the button colour.
    color_ = palette().color(QPalette::Button);
    fontColor_ = palette().color(QPalette::WindowText);
    // No focus, so clicking a face never takes focus from the memo or the e-mail edit.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ChoicePanel::setCaption(const QString &caption) {
    caption_ = caption;
    update();
}

void ChoicePanel::setColor(const QColor &color) {
    color_ = color;
    update();
}

void ChoicePanel::setFontColor(const QColor &color) {
    fontColor_ = color;
    update();
}

void ChoicePanel::setBevelOuter(Bevel bevel) {
    bevel_ = bevel;
    update();
}

// Background first, then the caption inset by one pixel, then the bevel lines last so they sit on
// top of both; Raised puts the light colour on the top and left edges, Lowered swaps the two
// colours.
void ChoicePanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), color_);
    p.setPen(fontColor_);
    p.setFont(font());
    p.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignCenter, caption_);
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor topLeft = bevel_ == Bevel::Raised ? light : shadow;
    const QColor bottomRight = bevel_ == Bevel::Raised ? shadow : light;
    // The last pixel column and row: for the 256 x 43 dislike panel, r is 255 and b is 42.
    const int r = width() - 1;
    const int b = height() - 1;
    p.setPen(topLeft);
    p.drawLine(0, 0, r, 0);
    p.drawLine(0, 0, 0, b);
    p.setPen(bottomRight);
    p.drawLine(r, 0, r, b);
    p.drawLine(0, b, r, b);
}

ClickablePicture::ClickablePicture(QWidget *parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

// Only a left press arms the click; any other button clears the flag.
void ClickablePicture::mousePressEvent(QMouseEvent *e) {
    pressed_ = e->button() == Qt::LeftButton;
}

// A click needs a left press and then a left release inside the picture, so releasing after
// dragging outside cancels it; the flag is cleared before the signal is emitted.
void ClickablePicture::mouseReleaseEvent(QMouseEvent *e) {
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click)
        emit clicked();
}

// ---- The window --------------------------------------------------------------------

namespace {

// A flat frame that serves only as a container for controls placed by absolute geometry.
QFrame *plainPanel(QWidget *parent, const char *name, QRect r) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::NoFrame);
    panel->setGeometry(r);
    return panel;
}

} // namespace

TFeedbackForm::TFeedbackForm(QWidget *owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FeedbackForm"));
    setAttribute(Qt::WA_DeleteOnClose); // FormClose: closing frees the window
    // Only a title and a close button, so the window has no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(525, 326);
    setFont(tahomaFont(11));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setWindowTitle(QStringLiteral("Feedback"));

    buildControls();
    FormCreate();
    centreOnScreen(this);
    keepFromMinimising(this);
}

TFeedbackForm::~TFeedbackForm() = default;

void TFeedbackForm::buildControls() {
    // W and H repeat the fixed size set in the constructor; m is the margin used throughout the
    // layout.
    constexpr int W = 525, H = 326, m = 3;

    Panel3 = plainPanel(this, "Panel3", QRect(0, 0, W, 49));
    auto choice = [&](const char *panelName, const char *imageName, QRect r, QPixmap face) {
        auto *panel = new ChoicePanel(Panel3);
        panel->setObjectName(QLatin1String(panelName));
        panel->setGeometry(r);
        panel->setFont(tahomaFont(16));
        // Inside the 1-pixel bevel, with margins.
        auto *image = new ClickablePicture(panel);
        image->setObjectName(QLatin1String(imageName));
        // With m = 3 the picture sits 4 pixels in from every side: in the 256 x 43 dislike panel
        // it is 248 x 35 at (4, 4).
        image->setGeometry(1 + m, 1 + m, r.width() - 2 * (1 + m), r.height() - 2 * (1 + m));
        image->setPixmap(face);
        return std::pair{panel, image};
    };
    // Worked numbers: the dislike panel is 256 wide at x = 525 - 3 - 256 = 266 and 49 - 6 = 43
    // high; the like panel starts at 3 and is 266 - 9 = 257 wide, which leaves 6 pixels between
    // the two.
    const QRect dislikeRect(W - m - 256, m, 256, 49 - 2 * m);
    const QRect likeRect(m, m, dislikeRect.left() - 2 * m - m, 49 - 2 * m);
    std::tie(Panel4, Image1) = choice("Panel4", "Image1", likeRect, smilingFace());
    std::tie(Panel5, Image2) = choice("Panel5", "Image2", dislikeRect, frowningFace());
    Panel4->setCaption(QStringLiteral("I like it!"));
    Panel5->setCaption(QStringLiteral("I dislike it!"));
    connect(Image1, &ClickablePicture::clicked, this, &TFeedbackForm::Image1Click);
    connect(Image2, &ClickablePicture::clicked, this, &TFeedbackForm::Image2Click);

    // Each label is one line of its font tall and spans the window between the margins, starting
    // at the given top.
    auto topLabel = [&](const char *name, const QString &caption, QFont font, int top) {
        auto *label = new QLabel(caption, this);
        label->setObjectName(QLatin1String(name));
        label->setFont(font);
        label->setGeometry(m, top, W - 2 * m, QFontMetrics(font).height());
        return label;
    };
    Label1 = topLabel("Label1", QStringLiteral("We would really appreciate your feedback."),
                      tahomaFont(16), 49 + m);
    QFont bold = tahomaFont(13);
    bold.setBold(true);
    // bottom() + 1 is the first row below Label1, so Label2 starts six pixels under it; the memo
    // is placed below Label2 the same way.
    Label2 = topLabel("Label2", QStringLiteral("What did you like or dislike?"), bold,
                      Label1->geometry().bottom() + 1 + 2 * m);

    // The bottom strips stack upward: Panel2 holds Send in the last 40 pixels (y 286), Panel1
    // holds the e-mail row in the 30 above it (y 256), and the memo fills the space between.
    Panel2 = plainPanel(this, "Panel2", QRect(0, H - 40, W, 40));
    Panel1 = plainPanel(this, "Panel1", QRect(0, H - 40 - 30, W, 30));

    const int memoTop = Label2->geometry().bottom() + 1 + 2 * m;
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(tahomaFont(13));
    Memo1->setGeometry(m, memoTop, W - 2 * m, Panel1->y() - m - memoTop);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    // contentsChange reports where text changed and how much was added; limitMemo acts only on
    // additions.
    connect(Memo1->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { limitMemo(position, added); });

    Label3 = new QLabel(QStringLiteral("Include my e-mail:"), Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(tahomaFont(13));
    Label3->setAlignment(Qt::AlignCenter);
    // The label is only as wide as its own text; the edit starts six pixels after it and runs to
    // the right margin.
    Label3->setGeometry(m, m, Label3->sizeHint().width(), 30 - 2 * m);

    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(tahomaFont(13));
    Edit1->setMaxLength(kEditMaxLength);
    const int editLeft = Label3->geometry().right() + 1 + 2 * m;
    Edit1->setGeometry(editLeft, m, W - m - editLeft, 30 - 2 * m);

    BitBtn1 = new QPushButton(QStringLiteral("Send"), Panel2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFont(tahomaFont(13));
    BitBtn1->setIcon(QIcon(sendGlyph()));
    BitBtn1->setIconSize(QSize(16, 16));
    BitBtn1->setGeometry(W - m - 154, m, 154, 40 - 2 * m);
    // As the dialog's default button, Send is triggered by Enter in the e-mail edit.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &TFeedbackForm::BitBtn1Click);

    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit1, BitBtn1);
    Memo1->setFocus();

    // Escape in any control closes; what was typed is dropped without asking.
    attachEscapeClose(this, {Memo1, Edit1, BitBtn1});
}

// Must run after buildControls, because each control's current English text is the key that is
// looked up; the title becomes the product name plus the looked-up word.
void TFeedbackForm::FormCreate() {
    setWindowTitle(QString::fromStdString(AppProductName) + QLatin1Char(' ') +
                   LookupText(QStringLiteral("feedback")));
    Label1->setText(LookupText(Label1->text()));
    Label2->setText(LookupText(Label2->text()));
    Label3->setText(LookupText(Label3->text()));
    BitBtn1->setText(LookupText(BitBtn1->text()));
    Panel4->setCaption(LookupText(Panel4->caption()));
    Panel5->setCaption(LookupText(Panel5->caption()));
}

// limiting_ stops the recursion: removing text below fires contentsChange again, and that nested
// call returns at once.
void TFeedbackForm::limitMemo(int position, int added) {
    if (limiting_ || added <= 0)
        return;
    // How far the whole document runs over the limit once the insertion is in.
    const qsizetype excess = Memo1->toPlainText().size() - kMemoMaxLength;
    if (excess <= 0)
        return;
    // Keep what fits of the insertion and drop its tail.
    limiting_ = true;
    QTextCursor cursor(Memo1->document());
    const int end = position + added;
    // Cuts the last excess characters of the insertion, but never before its start. Example: 9,995
    // characters with 10 pasted at 9,995 gives excess 5, so 10,000 to 10,005 is removed and the
    // first 5 pasted characters stay.
    cursor.setPosition(static_cast<int>(std::max<qsizetype>(position, end - excess)));
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    limiting_ = false;
}

namespace {

// Highlights the chosen panel only while it shows the button face, and resets the other only while
// it is highlighted, so clicking an already chosen face changes nothing and only the clicked panel
// stays chosen.
void choose(ChoicePanel *chosen, ChoicePanel *other) {
    const QPalette &pal = chosen->palette();
    const QColor face = pal.color(QPalette::Button);
    if (chosen->color() == face) {
        chosen->setColor(pal.color(QPalette::Highlight));
        chosen->setFontColor(pal.color(QPalette::HighlightedText));
        chosen->setBevelOuter(ChoicePanel::Bevel::Lowered);
    }
    if (other->color() == pal.color(QPalette::Highlight)) {
        other->setColor(face);
        other->setFontColor(pal.color(QPalette::WindowText));
        other->setBevelOuter(ChoicePanel::Bevel::Raised);
    }
}

// Any colour other than the button face counts, which after choose() means the highlight.
bool countsAsChosen(const ChoicePanel *panel) {
    return panel->color() != panel->palette().color(QPalette::Button);
}

} // namespace

void TFeedbackForm::Image1Click() {
    choose(Panel4, Panel5);
}

void TFeedbackForm::Image2Click() {
    choose(Panel5, Panel4);
}

void TFeedbackForm::BitBtn1Click() {
    // Ignores Send while an earlier post is still waiting in postAndWait's nested event loop.
    if (sending_)
        return;
    const QString feedback =
        FeedbackText(Panel4->caption(), countsAsChosen(Panel4), Panel5->caption(),
                     countsAsChosen(Panel5), Memo1->toPlainText());
    // With no face chosen and a blank memo the text is empty: a beep, and nothing is posted.
    if (feedback.isEmpty()) {
        MessageBeep(0);
        return;
    }
    // A blank address is allowed and just leaves out the email field; a non-blank one must pass
    // IsValidEmail.
    const QString email = TrimBlanks(Edit1->text());
    if (!email.isEmpty() && !IsValidEmail(email)) {
        ShowMessageBox(this, QStringLiteral("Failure"), QStringLiteral("Invalid e-mail address!"),
                       MessageIcon::Error);
        return;
    }

    // Stays false on any exception, so no reply, a failing exchange and a reply other than OK all
    // end at the failure box.
    bool received = false;
    try {
        const std::string reply =
            postAndWait(FeedbackFields(AppTitle, AppVersionText, feedback, email));
        received = IsFeedbackReceived(reply);
    } catch (...) {
        // Any failure of the exchange is the failure box below, nothing more.
    }

    // Each sentence is looked up on its own; the joined text is shown as it is.
    auto paragraphs = [](const char *first, const char *second) {
        // The two carriage returns set the two sentences apart as paragraphs.
        return LookupText(QString::fromLatin1(first)) + QStringLiteral("\r\r") +
               LookupText(QString::fromLatin1(second));
    };
    if (received) {
        ShowPlainMessageBox(this, LookupText(QStringLiteral("Success")),
                            paragraphs("Your feedback is received.", "Thank you!"),
                            MessageIcon::Information);
        // Only success closes the window; after a failure the typed text stays for another try.
        close();
    } else {
        ShowPlainMessageBox(
            this, LookupText(QStringLiteral("Failure")),
            paragraphs("Something went wrong. Your feedback could not be delivered.",
                       "Please try again later."),
            MessageIcon::Error);
    }
}

std::string TFeedbackForm::postAndWait(const std::vector<std::string> &fields) {
    struct Outcome {
        std::string reply;
        std::exception_ptr error;
    };
    // Shared so that the outcome outlives both the thread and this frame; the worker writes it,
    // and this thread reads it only after wait(), which orders the two.
    auto outcome = std::make_shared<Outcome>();
    // vendorHost() and the fields are captured by value here on the GUI thread, so the worker
    // reads none of this window's members.
    std::unique_ptr<QThread> worker(QThread::create([outcome, host = vendorHost(), fields] {
        try {
            outcome->reply = postToService(host, fields);
        } catch (...) {
            outcome->error = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Queued, so the quit runs inside loop.exec() even when the thread finishes before exec
    // starts.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    // Set before the loop runs, so Send and closing are refused for the whole wait; it is cleared
    // before the outcome is examined or rethrown.
    sending_ = true;
    {
        InputHold hold;
        worker->start();
        loop.exec();
        // finished can arrive just before the thread has fully ended; wait() makes sure it has,
        // before the QThread is destroyed at scope exit.
        worker->wait();
    }
    sending_ = false;

    // An exception from the worker is rethrown on the GUI thread, where BitBtn1Click's catch takes
    // it.
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return outcome->reply;
}

// Closing during a post would free the window through WA_DeleteOnClose while postAndWait is still
// running on its stack; InputHold drops only title-bar closes, and this also refuses closes
// requested by code.
void TFeedbackForm::closeEvent(QCloseEvent *e) {
    // The post's thread and its wait belong to this window.
    if (sending_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

} // namespace pellumin::ui
