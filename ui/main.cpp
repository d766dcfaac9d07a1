/*
 * Builds the main window and runs its work: two picture views feed a compositor whose result is
 * shown in a third view, and four sliders set transparency, zoom and the X and Y position. Each
 * slider change, each load and the single tick of Timer1 call AlphaBlendYap, which reads both
 * pictures, the slider values and the shared ZoomFactor, rebuilds the composite and then emits
 * compositeRebuilt. Every handler is connected through guarded, so an exception shows the error
 * box instead of ending the program. TimerChecker starts the update check on its first tick and
 * then polls once a second until the check finishes, and it may open the update popup. File
 * dialogs and the drop menu go through replaceable std::function members.
 */
#include "main.h"

#include "about.h"
#include "errorbox.h"
#include "feedback.h"
#include "helpers.h"
#include "icons.h"
#include "newversion.h"
#include "preview.h"

#include "check.h"
#include "graphics/container.h"
#include "identity.h"
#include "save.h"
#include "settings.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QUrl>

// The resources live in a static library; make sure they are registered.
static void initResources() {
    // Registers the "assets" resource collection so that ":/samples/..." paths can be opened.
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits at global
    // scope.
    Q_INIT_RESOURCE(assets);
}

namespace pellumin::ui {

double ZoomFactor = 0.0;
int CheckStarted = 0;

// Pairs of label and pattern list, separated by '|'; qtFilters turns them into Qt's form. The save
// format is later taken from the file name's extension, not from the filter the user picked.
const char *const TAppForm::kSaveFilter =
    "Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
    "TIFF Images (*.tif)|*.tif|Bitmaps (*.bmp)|*.bmp";

namespace {

// Converts with Qt's file-name encoding, so the loader and the saver receive the byte string the
// file system expects for that name.
std::string localName(const QString &name) {
    return QFile::encodeName(name).toStdString();
}

// "Label (*.a;*.b)|*.a;*.b|..." to Qt's "Label (*.a *.b);;..." list.
QStringList qtFilters(const QString &filter) {
    // Example: "A (*.a;*.b)|*.a;*.b" gives "A (*.a *.b)". A trailing label with no pattern part is
    // dropped by the i + 1 test, and an empty filter gives an empty list.
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i];
        // The label's own bracketed pattern text is cut so that the patterns appear only once,
        // rebuilt from the second part.
        const int paren = label.indexOf(QStringLiteral(" ("));
        if (paren >= 0)
            label.truncate(paren);
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << label + QStringLiteral(" (") + patterns + u')';
    }
    return out;
}

// Returns nullptr when the resource cannot be opened or decoded, and the view then starts empty.
gfx::PicturePtr samplePicture(const QString &resource) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.readAll();
    try {
        return std::make_shared<const gfx::Picture>(
            gfx::decodePng({reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                            std::size_t(bytes.size())}));
    } catch (const std::exception &) {
        return nullptr; // our own artwork; an empty view rather than no window
    }
}

} // namespace

// ---------------------------------------------------------------------------

TAppForm::TAppForm(const gfx::TextFonts &fonts, QWidget *parent)
    : QMainWindow(parent), fonts_(fonts) {
    setObjectName(QStringLiteral("AppForm"));
    // The flags leave out the maximise button; together with the fixed size constraint below, the
    // window cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(applicationIcon());
    setFont(tahomaFont(11));

    auto *client = new QWidget(this);
    // Every control below is placed at absolute pixel positions inside this fixed-size client
    // area.
    client->setFixedSize(577, 455);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    const QFont big = tahomaFont(16);
    // icon is an index into the 0..49 collection.
    auto button = [&](int icon, const QString &caption, QRect r) {
        auto *b = new IconButton(collectionIcon(icon), caption, client);
        b->setFont(big);
        b->setGeometry(r);
        return b;
    };
    // Example for a right-aligned label: Label4's rectangle {84, 70, 101, 19} has its right edge
    // at 184. A size hint of 110 gives w = 110 and x = 185 - 110 = 75, so the text still ends next
    // to its slider.
    auto label = [&](const QString &caption, QRect r, bool rightAligned) {
        auto *l = new QLabel(caption, client);
        l->setFont(big);
        if (rightAligned) {
            // Keep the right edge where the layout puts it, whatever the font.
            const int w = std::max(r.width(), l->sizeHint().width());
            l->setGeometry(r.right() + 1 - w, r.top(), w, r.height());
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        } else {
            l->setGeometry(r);
        }
        return l;
    };
    // Ticks every 10; the arrow keys move by 1 and Page Up/Down by 2.
    auto slider = [&](int lo, int hi, int pos, QRect r) {
        auto *s = new QSlider(Qt::Horizontal, client);
        s->setRange(lo, hi);
        s->setValue(pos);
        s->setTickPosition(QSlider::TicksBelow);
        s->setTickInterval(10);
        s->setSingleStep(1);
        s->setPageStep(2);
        s->setGeometry(r);
        return s;
    };

    BitBtn1 = button(48, QStringLiteral("Load Image #1"), {8, 8, 176, 26});
    BitBtn2 = button(48, QStringLiteral("Load Image #2"), {8, 39, 176, 26});
    Label1 = label(QStringLiteral("[None]"), {200, 13, 49, 19}, false);
    Label2 = label(QStringLiteral("[None]"), {200, 44, 49, 19}, false);
    // Shrinks or grows the label to fit "[None]"; loadInto does the same after a file name is set.
    Label1->adjustSize();
    Label2->adjustSize();
    Label4 = label(QStringLiteral("Transparency:"), {84, 70, 101, 19}, true);
    // Transparency goes unscaled into the blend as 0..250, starting at the midpoint.
    TrackBar1 = slider(0, 250, 125, {194, 69, 375, 45});
    Label5 = label(QStringLiteral("Zoom:"), {143, 105, 47, 19}, true);
    // A minimum of 1 keeps ZoomFactor above zero (1 / 125 = 0.008); 125 gives 1.0.
    TrackBar2 = slider(1, 250, 125, {194, 104, 375, 45});
    Label6 = label(QStringLiteral("X:"), {169, 139, 15, 19}, true);
    TrackBar3 = slider(0, 99, 0, {194, 139, 375, 45});
    Label7 = label(QStringLiteral("Y:"), {168, 174, 16, 19}, true);
    TrackBar4 = slider(0, 99, 0, {194, 176, 375, 45});
    Image1 = new PictureView(client);
    Image1->setGeometry(8, 227, 177, 177);
    Image2 = new PictureView(client);
    Image2->setGeometry(200, 227, 177, 177);
    Image3 = new PictureView(client);
    Image3->setGeometry(392, 227, 177, 177);
    BitBtn3 = button(49, QStringLiteral("Save to File..."), {392, 410, 177, 37});

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, TrackBar1);
    setTabOrder(TrackBar1, TrackBar2);
    setTabOrder(TrackBar2, TrackBar3);
    setTabOrder(TrackBar3, TrackBar4);
    setTabOrder(TrackBar4, BitBtn3);

    // Menus.
    File1 = menuBar()->addMenu(QStringLiteral("File"));
    AddFile1 = File1->addAction(collectionIcon(48), QStringLiteral("Load Image #1..."));
    LoadImage21 = File1->addAction(collectionIcon(48), QStringLiteral("Load Image #2..."));
    File1->addSeparator();
    Exit1 = File1->addAction(collectionIcon(40), QStringLiteral("Exit"));
    View1 = menuBar()->addMenu(QStringLiteral("View"));
    CompositePreview1 = View1->addAction(QStringLiteral("Composite Preview"));
    CompositePreview1->setShortcut(QKeySequence(Qt::Key_F3));
    Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    Help2 = Help1->addAction(collectionIcon(39), QStringLiteral("Help"));
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    Help1->addSeparator();
    UpdateNotifications1 = Help1->addAction(QStringLiteral("Update Notifications"));
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    // Stays disabled until TimerCheckerTimer sees the check finish and sets the mark from the
    // stored setting.
    UpdateNotifications1->setEnabled(false);
    Help1->addSeparator();
    SendFeedback1 = Help1->addAction(collectionIcon(41), QStringLiteral("Send Feedback..."));
    About1 = Help1->addAction(collectionIcon(38), QStringLiteral("About..."));

    // Shown once for each dropped file, so the user can choose which slot it loads into.
    PopupMenu1 = new QMenu(this);
    LoadasImage11 = PopupMenu1->addAction(QStringLiteral("Load as Image #1"));
    LoadasImage21 = PopupMenu1->addAction(QStringLiteral("Load as Image #2"));

    Timer1 = new QTimer(this);
    // Runs a single time: Timer1Timer stops it and builds the first composite after the event loop
    // has started.
    Timer1->setInterval(1);
    TimerChecker = new QTimer(this);
    TimerChecker->setInterval(1000);

    // Every handler runs guarded: an exception shows the error box and the
    // program carries on.
    auto on = [this](auto *sender, auto signal, void (TAppForm::*handler)()) {
        connect(sender, signal, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    on(BitBtn1, &QPushButton::clicked, &TAppForm::BitBtn1Click);
    on(BitBtn2, &QPushButton::clicked, &TAppForm::BitBtn2Click);
    on(BitBtn3, &QPushButton::clicked, &TAppForm::BitBtn3Click);
    on(TrackBar1, &QSlider::valueChanged, &TAppForm::TrackBar1Change);
    on(TrackBar2, &QSlider::valueChanged, &TAppForm::TrackBar2Change);
    on(TrackBar3, &QSlider::valueChanged, &TAppForm::TrackBar3Change);
    on(TrackBar4, &QSlider::valueChanged, &TAppForm::TrackBar4Change);
    // The notification that ends a drag counts as a change too.
    on(TrackBar1, &QSlider::sliderReleased, &TAppForm::TrackBar1Change);
    on(TrackBar2, &QSlider::sliderReleased, &TAppForm::TrackBar2Change);
    on(TrackBar3, &QSlider::sliderReleased, &TAppForm::TrackBar3Change);
    on(TrackBar4, &QSlider::sliderReleased, &TAppForm::TrackBar4Change);
    on(Timer1, &QTimer::timeout, &TAppForm::Timer1Timer);
    on(TimerChecker, &QTimer::timeout, &TAppForm::TimerCheckerTimer);
    on(AddFile1, &QAction::triggered, &TAppForm::AddFile1Click);
    on(LoadImage21, &QAction::triggered, &TAppForm::LoadImage21Click);
    on(Exit1, &QAction::triggered, &TAppForm::Exit1Click);
    on(CompositePreview1, &QAction::triggered, &TAppForm::CompositePreview1Click);
    // A double click on the composite opens the same preview as F3.
    on(Image3, &PictureView::doubleClicked, &TAppForm::CompositePreview1Click);
    on(Help2, &QAction::triggered, &TAppForm::Help2Click);
    on(UpdateNotifications1, &QAction::triggered, &TAppForm::UpdateNotifications1Click);
    on(SendFeedback1, &QAction::triggered, &TAppForm::SendFeedback1Click);
    on(About1, &QAction::triggered, &TAppForm::About1Click);
    on(LoadasImage11, &QAction::triggered, &TAppForm::LoadasImage11Click);
    on(LoadasImage21, &QAction::triggered, &TAppForm::LoadasImage21Click);

    // The filter comes from the registered picture formats. An empty string means the dialog was
    // cancelled, and callers then load nothing.
    openFileName = [this] {
        QFileDialog dlg(this, QString(), QString(), qtFilters(openDialogFilterForQt()).join(";;"));
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setOption(QFileDialog::ReadOnly, false);
        dlg.setDefaultSuffix(QStringLiteral("png"));
        dlg.setSizeGripEnabled(true);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    };
    // Preselects the caller's filter when it is still in the list, else the first one (PNG). Only
    // on acceptance is the chosen filter written back through the reference.
    saveFileName = [this](QString &selectedFilter) {
        const QStringList filters = qtFilters(QString::fromLatin1(kSaveFilter));
        QFileDialog dlg(this, QString(), QString(), filters.join(";;"));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("png"));
        dlg.setSizeGripEnabled(true);
        dlg.selectNameFilter(filters.contains(selectedFilter) ? selectedFilter : filters.first());
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        selectedFilter = dlg.selectedNameFilter();
        return dlg.selectedFiles().first();
    };
    // QMenu::exec blocks until an action is chosen or the menu is dismissed; WMDropFiles relies on
    // this to show its menus one after another.
    popupMenu = [](QMenu *menu, QPoint at) { menu->exec(at); };

    // The form's stored pictures.
    initResources();
    Image1->setPicture(samplePicture(QStringLiteral(":/samples/image1.png")));
    Image2->setPicture(samplePicture(QStringLiteral(":/samples/image2.png")));

    // Fixed single border: the window keeps the size of its client and menu.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    setAcceptDrops(true);
    // Guarded so that a failure during identity setup shows the error box while construction still
    // finishes and both timers start.
    guarded([this] { FormCreate(); });

    Timer1->start();
    TimerChecker->start();
}

TAppForm::~TAppForm() {
    // The popup is created without a parent, so the main window deletes it here. The QPointer is
    // null once the popup has closed itself, and deleting null does nothing.
    delete NewVer.data();
}

void TAppForm::FormCreate() {
    // Must run before AppTitle is read for the title. Resetle only moves sliders that are not
    // already at their defaults.
    setUpIdentity();
    setWindowTitle(QString::fromStdString(AppTitle));
    Resetle();
}

QString TAppForm::openDialogFilterForQt() {
    return QString::fromStdString(gfx::openDialogFilter());
}

QString TAppForm::helpAddress(const QString &productName, const QString &host) {
    // Only ASCII capitals are lowered and spaces become hyphens; for example "Image Blend" gives
    // the path part "/help/image-blend/".
    QString slug = productName;
    for (QChar &c : slug)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() - u'A' + u'a');
    slug.replace(u' ', u'-');
    return QStringLiteral("http://") + host + QStringLiteral("/help/") + slug + u'/';
}

// --- the blend -------------------------------------------------------------

void TAppForm::AlphaBlendYap() {
    // Counted before any early return, so failed rebuilds are counted too.
    ++rebuildCount_;
    // Cleared first, so a failed rebuild leaves an empty view rather than the previous composite.
    Image3->clear();
    // The large preview follows every outcome, a failed one included.
    const auto notify = qScopeGuard([this] { emit compositeRebuilt(); });
    // The shared pointers are held for the whole call, which keeps the raw pointers in BlendInputs
    // valid.
    const gfx::PicturePtr base = Image1->picture();
    const gfx::PicturePtr overlay = Image2->picture();
    blend::BlendInputs in;
    in.base = base.get();
    in.overlay = overlay.get();
    // ZoomFactor is 0 until Timer1Timer, a zoom change or LoadImage2 sets it.
    in.zoomFactor = ZoomFactor;
    in.transparency = TrackBar1->value();
    in.posX = TrackBar3->value();
    in.posY = TrackBar4->value();
    auto composite = compositor_.rebuild(in);
    // No composite: the Save button is left as it was. On success it is made visible.
    if (!composite)
        return;
    Image3->setComposite(std::move(composite));
    BitBtn3->setVisible(true);
}

void TAppForm::Timer1Timer() {
    // Stopped first so the timer fires only once. Zoom 1.0 matches the slider's starting position
    // of 125.
    Timer1->stop();
    ZoomFactor = 1.0;
    AlphaBlendYap();
}

void TAppForm::TrackBar1Change() {
    AlphaBlendYap();
}
void TAppForm::TrackBar2Change() {
    // Example: 250 gives 2.0 and 63 gives 0.504.
    ZoomFactor = TrackBar2->value() / 125.0;
    AlphaBlendYap();
}
void TAppForm::TrackBar3Change() {
    AlphaBlendYap();
}
void TAppForm::TrackBar4Change() {
    AlphaBlendYap();
}

namespace {

// The check thread shows the vendor's notice through this: the box opens on the
// user-interface thread while the check thread waits for it to be dismissed.
void showNoticeFromCheck(const std::string &notice) {
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object, for example during shutdown, the notice is dropped.
    if (!app)
        return;
    const QString text = QString::fromStdString(notice);
    // BlockingQueuedConnection runs the box on the application's thread and holds the calling
    // thread until the box is closed. Calling this from that same thread would deadlock, so only
    // the check thread may use it.
    QMetaObject::invokeMethod(
        app,
        [text] {
            ShowPlainMessageBox(nullptr, LookupText(QStringLiteral("IMPORTANT")), text,
                                MessageIcon::Warning);
        },
        Qt::BlockingQueuedConnection);
}

} // namespace

void TAppForm::TimerCheckerTimer() {
    // First tick: mark the check as started, hand the check thread its environment and return.
    // Later ticks only poll.
    if (CheckStarted == 0) {
        CheckStarted = 1;
        services::CheckEnvironment env;
        env.appTitle = AppTitle;
        env.appVersion = AppVersionText;
        env.host = vendorHost();
        env.showNotice = showNoticeFromCheck;
        services::TChecker::Start(std::move(env));
        return;
    }
    // Polls once a second until the check thread reports that it has finished.
    if (!services::CheckFinished.load(std::memory_order_acquire))
        return;
    TimerChecker->stop();
    UpdateNotifications1->setEnabled(true);
    // A stored setting of 0 means notifications are off, so the mark is cleared.
    if (services::ShowUpdateSetting == 0)
        UpdateNotifications1->setChecked(false);
    // This is the only place the popup is created; NewVer follows it until it closes.
    if (services::ShowUpdatePopup)
        NewVer = new TNewVer(this);
}

// --- loading ---------------------------------------------------------------

void TAppForm::Resetle() {
    // setValue signals only when the value actually changes, and each such change rebuilds the
    // composite.
    TrackBar1->setValue(125);
    TrackBar2->setValue(125);
    TrackBar3->setValue(0);
    TrackBar4->setValue(0);
}

void TAppForm::loadInto(PictureView *view, QLabel *label, const QString &fileName) {
    // On failure the exception leaves before the view or the label change.
    auto picture =
        std::make_shared<const gfx::Picture>(gfx::loadPictureFile(localName(fileName), &fonts_));
    // Reached only after a successful load, so the view and the label change together.
    view->setPicture(std::move(picture));
    label->setText(fileName);
    label->setToolTip(fileName);
    label->adjustSize();
}

void TAppForm::LoadImage1(const QString &ImageFilename) {
    // The sliders are reset before the load. If the load throws, they stay reset, the rebuild is
    // skipped and guarded shows the error.
    Resetle();
    loadInto(Image1, Label1, ImageFilename);
    AlphaBlendYap();
}

void TAppForm::LoadImage2(const QString &ImageFilename) {
    Resetle();
    loadInto(Image2, Label2, ImageFilename);
    // Set directly because a zoom slider already at 125 emits no change, which would leave
    // ZoomFactor at its old value.
    ZoomFactor = 1.0;
    AlphaBlendYap();
}

void TAppForm::BitBtn1Click() {
    const QString name = openFileName();
    if (!name.isEmpty())
        LoadImage1(name);
}

void TAppForm::BitBtn2Click() {
    const QString name = openFileName();
    if (!name.isEmpty())
        LoadImage2(name);
}

void TAppForm::AddFile1Click() {
    // The menu command goes through the button's click, so it takes the same path as the button;
    // when the button is disabled it only beeps.
    if (BitBtn1->isEnabled())
        BitBtn1->click();
    else
        QApplication::beep();
}

void TAppForm::LoadImage21Click() {
    if (BitBtn2->isEnabled())
        BitBtn2->click();
    else
        QApplication::beep();
}

void TAppForm::LoadasImage11Click() {
    // DroppedFileName was set by WMDropFiles just before the menu opened.
    LoadImage1(DroppedFileName);
}
void TAppForm::LoadasImage21Click() {
    LoadImage2(DroppedFileName);
}

// --- drops -----------------------------------------------------------------

void TAppForm::dragEnterEvent(QDragEnterEvent *e) {
    // The drag is accepted only when it carries at least one local file; anything else is refused.
    if (e->mimeData()->hasUrls())
        for (const QUrl &u : e->mimeData()->urls())
            if (u.isLocalFile()) {
                e->acceptProposedAction();
                return;
            }
}

void TAppForm::dropEvent(QDropEvent *e) {
    QStringList names;
    // Remote addresses are skipped; only local files reach the menu.
    for (const QUrl &u : e->mimeData()->urls())
        if (u.isLocalFile())
            names << u.toLocalFile();
    if (names.isEmpty())
        return;
    e->acceptProposedAction();
    // Ask after the drop has finished, so the file manager is not kept waiting
    // while the menu is open.
    QTimer::singleShot(0, this, [this, names] { guarded([&] { WMDropFiles(names); }); });
}

void TAppForm::WMDropFiles(const QStringList &fileNames) {
    for (const QString &name : fileNames) {
        // Names arrive through a 256-unit buffer: at most 255 characters survive.
        DroppedFileName = name.left(255);
        // Choosing an action loads the file at once. Dismissing the menu skips that file. With
        // several files, each later choice replaces the earlier picture in that slot.
        popupMenu(PopupMenu1, QCursor::pos());
    }
}

// --- saving ----------------------------------------------------------------

void TAppForm::BitBtn3Click() {
    // A working copy: the remembered filter changes only when the dialog is accepted.
    QString filter = lastSaveFilter_;
    const QString name = saveFileName(filter);
    if (name.isEmpty())
        return;
    lastSaveFilter_ = filter;
    const std::string file = localName(name);
    // An extension with no known format saves nothing, and no message is shown.
    const auto format = blend::saveFormatForFileName(file);
    if (!format)
        return;
    blend::SaveGraphicAs(Image3->composite().get(), *format, file);
}

// --- menu commands ---------------------------------------------------------

void TAppForm::Exit1Click() {
    QApplication::quit();
}

void TAppForm::Help2Click() {
    try {
        // vendorHost and OpenAddress are both inside the try, so a failure in either is silenced.
        OpenAddress(helpAddress(QString::fromStdString(AppProductName),
                                QString::fromStdString(vendorHost())));
    } catch (...) {
        // Nothing is shown when the help page cannot be opened.
    }
}

void TAppForm::UpdateNotifications1Click() {
    // The action has already switched its mark; the store follows it. A failing write
    // reaches the error box and the mark stays switched.
    if (UpdateNotifications1->isChecked())
        services::SetShowUpdateOn();
    else
        services::SetShowUpdateOff();
}

void TAppForm::SendFeedback1Click() {
    // A modal dialog parented to the window. It is not deleted here, so it lives on as a child of
    // the main window.
    auto *form = new TFeedbackForm(this);
    form->exec();
}

TPreviewForm *TAppForm::previewForm() const {
    // Null once the preview has been destroyed.
    return preview_.data();
}

void TAppForm::CompositePreview1Click() {
    // One at a time: asking again brings it forward.
    if (!preview_)
        preview_ = new TPreviewForm(this);
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void TAppForm::About1Click() {
    auto *box = new TAboutBox(this);
    AboutBox = box;
    box->exec();
}

} // namespace pellumin::ui
