#pragma once
// The About window: product name and version on a black panel inside a falling
// character rain, with links to the vendor's pages and the licence file.
#include "helpers.h"

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QStaticText>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPainter;
class QPushButton;
class QTimer;

namespace pellumin::ui {

struct RainDrop {
    qint32 column = 0;     // 0 .. matrixWidth - 1
    qint32 row = 0;        // 0 .. matrixHeight + 1
    qint32 period = 1;     // moves one row every period-th tick, 1 .. 3
    qint32 brightness = 0; // 0 .. 99
};

// Fixed storage: the rain never allocates while it runs.
struct RainDropTable {
    static constexpr qint32 capacity = 5000;
    std::array<RainDrop, capacity> drops{};
    qint32 count = 0;
};

// Rain state of the process; reset by every About window that is created.
extern QString RainLetters;
extern RainDropTable RainDrops;
extern qint32 RainFrame;

class TAboutBox : public QDialog, public DragMover {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget *owner);
    ~TAboutBox() override;

    // Controls.
    QFrame *Panel1 = nullptr;
    QLabel *Image2 = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QLabel *Label5 = nullptr;
    QTimer *tmTimer = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Credits1 = nullptr;
    QAction *Howtouninstall1 = nullptr;
    QAction *LicensePrivacyPolicy1 = nullptr;

    // Rain.
    void StartRain();
    void LayoutRain();
    void ResetDrops();
    void AddDrop();
    void StepRain();
    // Draws one drop with the letter at `letterIndex` of RainLetters.
    void DrawRainCell(const RainDrop &drop, int letterIndex);

    // Called with the drop and its letter at every DrawRainCell; lets tests watch the rain.
    std::function<void(const RainDrop &drop, QChar letter)> rainCellObserver;

    // The licence file: beside the executable (whose folder the source below may
    // replace), else in the installed data folder; the first when neither exists.
    static QString licenseFilePath();
    static std::function<QString()> setExecutableFolderSource(std::function<QString()> source);

  public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void Label5Click();
    void Credits1Click();
    void Howtouninstall1Click();
    void LicensePrivacyPolicy1Click();
    void tmTimerTimer();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void FormCreate();
    void FormResize();
    void FormPaint(const QRect &area);
    void buildControls();
    QSize outerSize() const;

    // Where the rain is drawn: kept for the window's life and shown by paintEvent.
    QImage outCanvas;
    std::unique_ptr<QPainter> canvasPainter; // open on outCanvas while it exists
    QFont rainFont;
    QList<QStaticText> letterTexts; // one laid-out text per letter of RainLetters
    QList<int> letterWidths;

    qint32 matrixWidth = 0;
    qint32 matrixHeight = 0;
    qint32 charWidth = 8;
    qint32 charHeight = 12;
    qint32 bitmapWidth = 0; // outer size when the rain started
    qint32 bitmapHeight = 0;

    friend class TestAbout;
};

// The open About window, if any; cleared when it is destroyed.
extern TAboutBox *AboutBox;

} // namespace pellumin::ui
