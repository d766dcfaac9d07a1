#pragma once
// The main window: two pictures, four sliders, the composite, and saving it.
#include "blend/rebuild.h"
#include "graphics/picture.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace pellumin::ui {

class TPreviewForm;

// The overlay's scale, zoom position / 125; 0 until the first composite.
extern double ZoomFactor;
// Set by the first tick of TimerChecker, which starts the update check; never reset,
// so a run checks once.
extern int CheckStarted;

// A 177 x 177 view that draws its picture scaled to fit, proportions kept, from
// the top-left corner; transparent parts show the window behind.
class PictureView : public QWidget {
    Q_OBJECT
  public:
    explicit PictureView(QWidget *parent);
    void setPicture(gfx::PicturePtr picture);
    void setComposite(std::shared_ptr<const blend::WorkBitmap> composite);
    void clear();
    gfx::PicturePtr picture() const { return picture_; }
    std::shared_ptr<const blend::WorkBitmap> composite() const { return composite_; }
    bool isEmpty() const { return !picture_ && !composite_; }
    // What is drawn, at the fitted size (for tests and painting).
    const QImage &shown() const { return shown_; }

    // Fitted size of a w x h picture in a box of the given side.
    static QSize fittedSize(int w, int h, int box);

  signals:
    void doubleClicked();

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;

  private:
    gfx::PicturePtr picture_;
    std::shared_ptr<const blend::WorkBitmap> composite_;
    QImage shown_;
};

// A push button that draws its 16 x 16 icon 3 pixels from its left edge.
class IconButton : public QPushButton {
    Q_OBJECT
  public:
    IconButton(const QIcon &icon, const QString &caption, QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QIcon leftIcon_;
};

class TAppForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TAppForm(QWidget *parent = nullptr);
    ~TAppForm() override;

    // Replaceable for tests: the dialogs' file names and the drop menu.
    std::function<QString()> openFileName;                  // empty: cancelled
    std::function<QString(QString &selectedFilter)> saveFileName; // empty: cancelled
    std::function<void(QMenu *, QPoint)> popupMenu;

    void AlphaBlendYap();
    void Resetle();
    void LoadImage1(const QString &ImageFilename);
    void LoadImage2(const QString &ImageFilename);
    // Handles files dropped on the window: a menu for each, in turn.
    void WMDropFiles(const QStringList &fileNames);

    QString DroppedFileName;
    // How many composites were built so far (tests watch it).
    int rebuildCount() const { return rebuildCount_; }

    QPushButton *BitBtn1, *BitBtn2, *BitBtn3;
    QLabel *Label1, *Label2, *Label4, *Label5, *Label6, *Label7;
    QSlider *TrackBar1, *TrackBar2, *TrackBar3, *TrackBar4;
    PictureView *Image1, *Image2, *Image3;
    QTimer *Timer1, *TimerChecker;
    QMenu *File1, *View1, *Help1, *PopupMenu1;
    QAction *AddFile1, *LoadImage21, *Exit1, *CompositePreview1, *Help2, *UpdateNotifications1,
        *SendFeedback1, *About1, *LoadasImage11, *LoadasImage21;
    // The large preview while it is open.
    TPreviewForm *previewForm() const;

    // Web address of the help page for a product name.
    static QString helpAddress(const QString &productName, const QString &host);
    // Open dialog filter in Qt's form, built from the registered formats.
    static QString openDialogFilterForQt();
    static const char *const kSaveFilter;

  signals:
    // After every rebuild, with or without a composite.
    void compositeRebuilt();

  protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

  private:
    void FormCreate();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void TrackBar1Change();
    void TrackBar2Change();
    void TrackBar3Change();
    void TrackBar4Change();
    void Timer1Timer();
    void TimerCheckerTimer();
    void AddFile1Click();
    void LoadImage21Click();
    void Exit1Click();
    void Help2Click();
    void UpdateNotifications1Click();
    void SendFeedback1Click();
    void About1Click();
    void CompositePreview1Click();
    void LoadasImage11Click();
    void LoadasImage21Click();

    void loadInto(PictureView *view, QLabel *label, const QString &fileName);

    blend::Compositor compositor_;
    int rebuildCount_ = 0;
    QString lastSaveFilter_;
    QPointer<TPreviewForm> preview_;
};

} // namespace pellumin::ui
