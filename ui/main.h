#pragma once
// The main window: two pictures, four sliders, the composite, and saving it.
#include "graphics/picture.h"
#include "graphics/textfonts.h"
#include "iconbutton.h"
#include "pictureview.h"
#include "rebuild.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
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

class TAppForm : public QMainWindow {
    Q_OBJECT
  public:
    // fonts: what metafile text is drawn with; it must outlive the window.
    explicit TAppForm(const gfx::TextFonts &fonts, QWidget *parent = nullptr);
    ~TAppForm() override;

    // Replaceable for tests: the dialogs' file names and the drop menu.
    std::function<QString()> openFileName;                        // empty: cancelled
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

    const gfx::TextFonts &fonts_;
    blend::Compositor compositor_;
    int rebuildCount_ = 0;
    QString lastSaveFilter_;
    QPointer<TPreviewForm> preview_;
};

} // namespace pellumin::ui
