/*
 * Builds the About dialog: fixed-position controls on a black window, filled with the product
 * name, version and translated texts, plus a falling-letter animation behind them. A 50 ms timer
 * calls StepRain, which moves each drop in the shared RainDrops table and, through a painter that
 * stays open, draws its letters on an offscreen image and erases an older cell. paintEvent only
 * copies that image to the window, so the animation survives repaints. Every resize lays the grid
 * out again and reseeds the drops. The link label and the menu items open addresses on the
 * vendor's host, and License opens a licence file found beside the executable or in the data
 * folder.
 */
#include "about.h"

#include "icons.h"
#include "identity.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <QUrl>

namespace pellumin::ui {

// State shared by the animation: the letters it draws, the drop table, and a tick counter.
// AboutBox points at the open dialog, if there is one.
QString RainLetters;
RainDropTable RainDrops;
qint32 RainFrame = 0;
TAboutBox *AboutBox = nullptr;

namespace {

QString vendorHostText() {
    return QString::fromStdString(vendorHost());
}

// The vendor's banner: three overlapping discs (one picture laid over another) beside
// the company name, on a transparent ground.
QPixmap makeLogoBanner() {
    // Same size as Image2, which shows the banner.
    QPixmap banner(344, 105);
    banner.fill(Qt::transparent);
    QPainter p(&banner);
    p.setRenderHint(QPainter::Antialiasing);

    const struct {
        QPointF centre;
        QColor colour;
    } discs[] = {{{40, 42}, QColor(0, 200, 70, 190)},
                 {{64, 42}, QColor(40, 150, 255, 170)},
                 {{52, 63}, QColor(250, 210, 40, 170)}};
    for (const auto &disc : discs) {
        // The gradient's centre is shifted up and to the left of the disc's centre, so each disc
        // looks lit from that corner.
        QRadialGradient glow(disc.centre - QPointF(6, 6), 24);
        glow.setColorAt(0, disc.colour.lighter(150));
        glow.setColorAt(1, disc.colour);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.2));
        p.setBrush(glow);
        p.drawEllipse(disc.centre, 20, 20);
    }

    QFont nameFont(QStringLiteral("Tahoma"));
    nameFont.setPixelSize(38);
    nameFont.setBold(true);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    QPainterPath name;
    // Added as a path so that the name can be outlined and filled with a gradient.
    name.addText(98, 58, nameFont, QStringLiteral("BRINDLEX"));
    QLinearGradient shine(0, 24, 0, 60);
    shine.setColorAt(0, QColor(235, 255, 235));
    shine.setColorAt(1, QColor(60, 210, 90));
    p.setPen(QPen(QColor(0, 90, 30), 1));
    p.setBrush(shine);
    p.drawPath(name);

    QFont tagFont(QStringLiteral("Tahoma"));
    tagFont.setPixelSize(12);
    tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(tagFont);
    p.setPen(QColor(170, 190, 170));
    p.drawText(QRectF(98, 66, 240, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("SOFTWARE"));

    p.setPen(QPen(QColor(0, 200, 70, 160), 1));
    p.drawLine(QPointF(10, 94), QPointF(334, 94));
    return banner;
}

// The OK button's glyph: a green check mark.
QIcon makeCheckGlyph() {
    QPixmap glyph(16, 16);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.5, 12.5);
    tick.lineTo(13.5, 3.5);
    p.setPen(QPen(QColor(0, 90, 20), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The path is stroked twice, wide and dark and then narrow and bright, which gives the tick a
    // dark rim.
    p.drawPath(tick);
    p.setPen(QPen(QColor(40, 190, 60), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return QIcon(glyph);
}

// The Info button's glyph: a white "i" on a blue disc.
QIcon makeInfoGlyph() {
    QPixmap glyph(16, 16);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(QPointF(6, 5), 10);
    disc.setColorAt(0, QColor(120, 180, 255));
    disc.setColorAt(1, QColor(20, 80, 190));
    p.setPen(QPen(QColor(10, 50, 130), 1));
    p.setBrush(disc);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6.6, 3.0, 2.8, 2.8));
    p.drawRoundedRect(QRectF(6.8, 6.8, 2.4, 6.2), 0.8, 0.8);
    return QIcon(glyph);
}

std::function<QString()> &executableFolderSource() {
    // Empty by default; while empty, licenseFilePath falls back to the executable's own folder.
    static std::function<QString()> source;
    return source;
}

// Largest pixel size whose line height fits the 12-pixel cell.
QFont makeRainFont(int cellHeight) {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    // Hard pixels keep each letter its exact colour.
    font.setStyleStrategy(QFont::NoAntialias);
    // Tries each size from cellHeight down to 5 and stops at the first one whose line height fits.
    // If none fits, the font is left at 5 pixels.
    for (int size = cellHeight; size > 4; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    return font;
}

} // namespace

TAboutBox::TAboutBox(QWidget *owner) : QDialog(owner) {
    // Published first, so other code can reach the dialog while it is being built.
    AboutBox = this;
    setObjectName(QStringLiteral("AboutBox"));
    setAttribute(Qt::WA_DeleteOnClose); // FormClose: closing frees the window
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Fixed at 446×374, so outside of construction a resize happens only if the code itself
    // changes the size.
    setFixedSize(446, 374);
    setFont(tahomaFont(11));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setWindowTitle(QStringLiteral("About"));

    buildControls();

    centreOnScreen(this);
    keepFromMinimising(this);

    // Presses on these widgets drag the window; Label5 is left out so that it can act as a link.
    attachDragMover(*this, this, {this, Panel1, Image1, Label2, Image2});
    attachEscapeClose(this, {BitBtn1, BitBtn2});

    // Must come after buildControls: it writes texts into the controls and starts tmTimer.
    FormCreate();
}

TAboutBox::~TAboutBox() {
    // Cleared only if it still points here, so a newer dialog keeps its entry.
    if (AboutBox == this)
        AboutBox = nullptr;
    // Ends painting before outCanvas, the image it paints on, is destroyed.
    canvasPainter.reset();
}

void TAboutBox::buildControls() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(48, 42, 350, 291);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, Qt::black);
    panelPalette.setColor(QPalette::WindowText, Qt::white);
    panelPalette.setColor(QPalette::Light, Qt::white);
    panelPalette.setColor(QPalette::Dark, QColor(160, 160, 160));
    Panel1->setPalette(panelPalette);
    Panel1->setFont(tahomaFont(11));

    Image2 = new QLabel(Panel1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(2, 2, 344, 105);
    Image2->setPixmap(makeLogoBanner());

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(9, 122, 34, 34);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setLineWidth(1);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(10, 123, 32, 32);
    Image1->setAlignment(Qt::AlignCenter);

    Label2 = new QLabel(Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(49, 122, 290, 40);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setFont(tahomaFont(16));

    // The buttons use the application's push-button colours rather than the panel's black palette.
    const QPalette buttonPalette = QApplication::palette("QPushButton");
    BitBtn1 = new QPushButton(Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(49, 224, 122, 33);
    BitBtn1->setPalette(buttonPalette);
    BitBtn1->setFont(tahomaFont(16));
    BitBtn1->setIcon(makeCheckGlyph());
    BitBtn1->setIconSize(QSize(16, 16));

    BitBtn2 = new QPushButton(Panel1);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(177, 224, 122, 33);
    BitBtn2->setPalette(buttonPalette);
    BitBtn2->setFont(tahomaFont(16));
    BitBtn2->setIcon(makeInfoGlyph());
    BitBtn2->setIconSize(QSize(16, 16));
    // BitBtn2 reacts to Enter as the default button, while focus starts on BitBtn1.
    BitBtn2->setDefault(true);

    setTabOrder(BitBtn1, BitBtn2);
    BitBtn1->setFocus();

    // Bottom-aligned inside the panel's 1-pixel bevel with 3-pixel margins.
    Label5 = new QLabel(Panel1);
    Label5->setObjectName(QStringLiteral("Label5"));
    // For the 350×291 panel this gives x 4, y 274 (291 − 1 − 3 − 13), width 342 and height 13.
    Label5->setGeometry(1 + 3, 291 - 1 - 3 - 13, 350 - 2 - 6, 13);
    Label5->setAlignment(Qt::AlignCenter);
    QFont linkFont(QStringLiteral("MS Sans Serif"));
    linkFont.setPixelSize(11);
    linkFont.setUnderline(true);
    Label5->setFont(linkFont);
    Label5->setAutoFillBackground(true);
    QPalette linkPalette = Label5->palette();
    linkPalette.setColor(QPalette::Window, Qt::black);
    linkPalette.setColor(QPalette::WindowText, QColor(0, 255, 0));
    Label5->setPalette(linkPalette);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setText(vendorHostText());
    Label5->setToolTip(QStringLiteral("http://") + vendorHostText() + QStringLiteral("/"));
    // Press and release on the link are handled in eventFilter.
    Label5->installEventFilter(this);

    tmTimer = new QTimer(this);
    tmTimer->setObjectName(QStringLiteral("tmTimer"));
    tmTimer->setInterval(50);
    connect(tmTimer, &QTimer::timeout, this, &TAboutBox::tmTimerTimer);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Credits1 = PopupMenu1->addAction(QStringLiteral("Credits..."));
    Howtouninstall1 = PopupMenu1->addAction(QStringLiteral("How to uninstall..."));
    LicensePrivacyPolicy1 = PopupMenu1->addAction(QStringLiteral("License..."));
    // Queued: a chosen item acts after the menu has closed and PopupUnderButton returned.
    connect(Credits1, &QAction::triggered, this, &TAboutBox::Credits1Click, Qt::QueuedConnection);
    connect(Howtouninstall1, &QAction::triggered, this, &TAboutBox::Howtouninstall1Click,
            Qt::QueuedConnection);
    connect(LicensePrivacyPolicy1, &QAction::triggered, this,
            &TAboutBox::LicensePrivacyPolicy1Click, Qt::QueuedConnection);

    connect(BitBtn1, &QPushButton::clicked, this, &TAboutBox::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TAboutBox::BitBtn2Click);
}

void TAboutBox::FormCreate() {
    // Set before StartRain, because LayoutRain prepares one text for each of these letters.
    RainLetters = QStringLiteral("pel");
    StartRain();
    setWindowTitle(LookupText(QStringLiteral("About")) + QLatin1Char(' ') +
                   QString::fromStdString(AppProductName));
    Image1->setPixmap(applicationIcon().pixmap(32, 32));
    Label2->setText(QString::fromStdString(AppProductName) + QLatin1Char(' ') +
                    QString::fromStdString(AppVersionText));
    BitBtn1->setText(LookupText(QStringLiteral("OK")));
    BitBtn2->setText(LookupText(QStringLiteral("Info")));
    Credits1->setText(LookupText(QStringLiteral("Credits...")));
    Howtouninstall1->setText(LookupText(QStringLiteral("How to uninstall...")));
    LicensePrivacyPolicy1->setText(LookupText(QStringLiteral("License...")));
}

// ---- Rain --------------------------------------------------------------------------

QSize TAboutBox::outerSize() const {
    // The rain starts while the window is created, before any window manager
    // has framed it; until then count the frame of a small-caption tool window
    // (3 px borders, 23 px caption), as the rain's column and row counts expect.
    const QSize framed = frameGeometry().size();
    // Before the frame exists, the frame size equals the client size. For 446×374 this returns
    // 452×400: 6 px of side borders, and 23 + 6 − 3 = 26 px in height.
    if (framed == size())
        return size() + QSize(2 * 3, 23 + 2 * 3 - 3);
    return framed;
}

void TAboutBox::StartRain() {
    // Restarting the tick counter restarts every drop's step timing.
    RainFrame = 0;
    const QSize outer = outerSize();
    bitmapWidth = outer.width();
    bitmapHeight = outer.height();
    LayoutRain();
    tmTimer->setInterval(50);
    tmTimer->start();
}

// The grid uses 8×12 cells. With a 452×400 outer size, that is 56 columns (452 / 8) and 33 rows
// (400 / 12).
void TAboutBox::LayoutRain() {
    charWidth = 8;
    charHeight = 12;
    matrixWidth = bitmapWidth / 8;
    matrixHeight = bitmapHeight / 12;

    const QSize outer = outerSize();
    // The canvas stands for the window's own surface: the outer size, at least the
    // client area that shows it, and every cell a drop can reach (rows up to
    // matrixHeight + 1, which lie below the client area and are never seen).
    const QSize canvasSize = outer.expandedTo(size()).expandedTo(
        QSize(matrixWidth * charWidth, (matrixHeight + 2) * charHeight));
    // A new painter is made only when the size changes, and the old one is ended before the image
    // it painted on is replaced.
    if (outCanvas.size() != canvasSize) {
        canvasPainter.reset();
        outCanvas = QImage(canvasSize, QImage::Format_RGB32);
        canvasPainter = std::make_unique<QPainter>(&outCanvas);
    }
    QPainter &p = *canvasPainter;
    p.setBrush(Qt::black);
    // Only the outer-size area is cleared; update then asks for a full repaint from the canvas.
    p.fillRect(QRect(QPoint(0, 0), outer), Qt::black);
    update();

    rainFont = makeRainFont(12);
    p.setFont(rainFont);
    const QFontMetrics metrics(rainFont);
    // Laid out once: ticks build no strings and shape no text.
    letterTexts.clear();
    letterWidths.clear();
    // letterTexts and letterWidths are indexed in the same order as RainLetters; DrawRainCell
    // relies on this.
    for (QChar c : std::as_const(RainLetters)) {
        QStaticText text{QString(c)};
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), rainFont);
        letterTexts.append(text);
        letterWidths.append(metrics.horizontalAdvance(c));
    }

    ResetDrops();
}

void TAboutBox::ResetDrops() {
    RainDrops.count = 0;
    // Two drops per column, for example 112 for 56 columns; AddDrop stops adding once the table's
    // capacity is reached.
    for (qint32 i = 0; i < 2 * matrixWidth; ++i)
        AddDrop();
}

void TAboutBox::AddDrop() {
    if (RainDrops.count >= RainDropTable::capacity)
        return;
    RainDrop &drop = RainDrops.drops[static_cast<std::size_t>(RainDrops.count)];
    // Columns are handed out round-robin by the drop's index. A zero-width grid puts every drop in
    // column 0, which avoids a modulo by zero.
    drop.column = matrixWidth > 0 ? RainDrops.count % matrixWidth : 0;
    drop.row = RandomBelow(matrixHeight);
    // One more than RandomBelow(3), then used as the modulus in StepRain.
    drop.period = RandomBelow(3) + 1;
    drop.brightness = RandomBelow(100);
    ++RainDrops.count;
}

void TAboutBox::StepRain() {
    const int letterCount = static_cast<int>(RainLetters.size());
    for (qint32 i = 0; i < RainDrops.count; ++i) {
        RainDrop &drop = RainDrops.drops[static_cast<std::size_t>(i)];
        // Every drop gets a new random letter on each tick, even when it does not move.
        const int letter = RandomBelow(letterCount);
        DrawRainCell(drop, letter);
        // A waiting drop only redraws its head, with a new letter.
        if (RainFrame % drop.period == 0) {
            // A period of 1 moves down every tick and a period of 3 every third tick, counted on
            // the shared RainFrame.
            ++drop.row;
            // Rows run up to matrixHeight + 1, below the visible area, before the drop wraps to
            // row 0 with a new period and brightness.
            if (drop.row > matrixHeight + 1) {
                drop.row = 0;
                drop.period = RandomBelow(3) + 1;
                drop.brightness = RandomBelow(100);
            }
        }
    }
    // Incremented as unsigned, so reaching the maximum wraps around instead of overflowing a
    // signed integer.
    RainFrame = static_cast<qint32>(static_cast<quint32>(RainFrame) + 1u);
}

void TAboutBox::DrawRainCell(const RainDrop &drop, int letterIndex) {
    // The observer is told the chosen letter before any painting happens, even when there is no
    // canvas.
    if (rainCellObserver && letterIndex >= 0 && letterIndex < RainLetters.size())
        rainCellObserver(drop, RainLetters.at(letterIndex));
    if (!canvasPainter)
        return;
    QPainter &p = *canvasPainter;
    const int x = drop.column * charWidth;

    // The tail forty rows behind the head, counted cyclically over matrixHeight + 1 rows.
    int e = drop.row - 40;
    // With matrixHeight 33 the cycle is 34 rows: for a head at row 5, −35 becomes −1 and then 33.
    while (e < 0)
        e += matrixHeight + 1;
    const QRect erased(x, e * charHeight, charWidth, charHeight);
    p.fillRect(erased, Qt::black);

    // An index outside the prepared letters, for example when RainLetters is empty, only erases
    // the tail cell.
    if (letterIndex < 0 || letterIndex >= letterTexts.size()) {
        update(erased);
        return;
    }
    const QStaticText &text = letterTexts.at(letterIndex);
    const int width = letterWidths.at(letterIndex);
    // Brightness is scaled to a 0–255 level, with a third of it for the trailing letter:
    // brightness 60 gives b = 153 and t = 51.
    const int b = drop.brightness * 255 / 100;
    const int t = b / 3;
    // Each letter covers its cell with black first, like text on an opaque brush.
    auto drawLetter = [&](int y, int level) {
        p.fillRect(x, y, width, charHeight, Qt::black);
        // Green carries the level, with red at 150/255 and blue at 100/255 of it: level 153 gives
        // (90, 153, 60).
        p.setPen(QColor(level * 150 / 255, level, level * 100 / 255));
        p.drawStaticText(x, y, text);
    };
    int top = drop.row * charHeight;
    // A dimmer copy one row above the head, skipped when the head is on row 0.
    if (drop.row > 0) {
        top -= charHeight;
        drawLetter(top, t);
    }
    drawLetter(drop.row * charHeight, b);
    // One column strip from the erased cell to the head: a single dirty rectangle per
    // drop keeps the repaint region small to build.
    const QRect drawn(x, top, qMax(width, charWidth), drop.row * charHeight + charHeight - top);
    update(drawn.united(erased));
}

void TAboutBox::tmTimerTimer() {
    StepRain();
}

void TAboutBox::FormResize() {
    LayoutRain();
}

// Each resize runs LayoutRain again, which clears the canvas and reseeds all drops.
void TAboutBox::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    FormResize();
}

// The rain lives on the canvas, so a repaint shows it instead of wiping it black.
void TAboutBox::FormPaint(const QRect &area) {
    QPainter p(this);
    // Parts of the area not covered by the canvas stay black.
    p.fillRect(area, Qt::black);
    if (!outCanvas.isNull())
        p.drawImage(area.topLeft(), outCanvas, area);
}

void TAboutBox::paintEvent(QPaintEvent *event) {
    FormPaint(event->rect());
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event) {
    // The link takes its own presses, so clicking it never starts a drag of the panel.
    if (watched == Label5 && event->type() == QEvent::MouseButtonPress)
        return true;
    // A left-button release inside the label counts as a click; a release outside it, or with
    // another button, falls through to the default handling.
    if (watched == Label5 && event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton && Label5->rect().contains(e->position().toPoint())) {
            Label5Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Buttons, links, menu ----------------------------------------------------------

void TAboutBox::BitBtn1Click() {
    accept();
}

void TAboutBox::BitBtn2Click() {
    // Menu items are connected with queued connections, so they act only after this call has
    // returned.
    PopupUnderButton(BitBtn2, PopupMenu1);
}

void TAboutBox::Label5Click() {
    // The same address as the label's tooltip.
    OpenAddress(QStringLiteral("http://") + vendorHostText() + QStringLiteral("/"));
}

void TAboutBox::Credits1Click() {
    OpenAddress(QStringLiteral("http://") + vendorHostText() + QStringLiteral("/blog/credits/"));
}

void TAboutBox::Howtouninstall1Click() {
    OpenAddress(QStringLiteral("http://") + vendorHostText() +
                QStringLiteral("/blog/how-to-uninstall-brindlex-software/"));
}

QString TAboutBox::licenseFilePath() {
    QString folder;
    // An override set through setExecutableFolderSource takes priority. Without one, the folder
    // comes from executablePath, or applicationDirPath when that is empty.
    if (const auto &source = executableFolderSource())
        folder = source();
    else {
        const QString exe = QString::fromStdString(executablePath());
        folder =
            exe.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(exe).absolutePath();
    }
    const QString beside = folder + QStringLiteral("/license.txt");
    if (QFileInfo(beside).exists())
        return beside;
    // An installed program keeps its licence in the data folder.
    const QString installed =
        QDir::cleanPath(folder + QStringLiteral("/" PELLUMIN_DATA_FROM_BIN "/license.txt"));
    // If neither file exists, returns the path beside the executable, and the caller then reports
    // that the file is missing.
    return QFileInfo(installed).exists() ? installed : beside;
}

std::function<QString()> TAboutBox::setExecutableFolderSource(std::function<QString()> source) {
    // Swaps in the new source and returns the old one, so that a caller can put it back.
    std::function<QString()> previous = std::move(executableFolderSource());
    executableFolderSource() = std::move(source);
    return previous;
}

// Opens the licence file through openUrl as a local-file URL, or shows an error box when no file
// exists at that path.
void TAboutBox::LicensePrivacyPolicy1Click() {
    const QString path = licenseFilePath();
    // exists() follows a link to its target; a dangling link counts as missing.
    if (QFileInfo(path).exists())
        openUrl(QUrl::fromLocalFile(path));
    else
        ShowMessageBox(this, QStringLiteral("License"), QStringLiteral("File not found!"),
                       MessageIcon::Error);
}

} // namespace pellumin::ui
