#pragma once
// The feedback window: like or dislike, free text, an optional e-mail address, Send.
#include "feedbackrules.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>

#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pellumin::ui {

// Our own artwork: 32 x 32 yellow faces and the Send button's 16 x 16 glyph.
QPixmap smilingFace();
QPixmap frowningFace();
QPixmap sendGlyph();

// A panel that paints its own background, caption and outer bevel.
class ChoicePanel : public QFrame {
    Q_OBJECT
  public:
    enum class Bevel { Raised, Lowered };
    explicit ChoicePanel(QWidget *parent);

    QString caption() const { return caption_; }
    void setCaption(const QString &caption);
    QColor color() const { return color_; }
    void setColor(const QColor &color);
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor &color);
    Bevel bevelOuter() const { return bevel_; }
    void setBevelOuter(Bevel bevel);

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QString caption_;
    QColor color_;
    QColor fontColor_;
    Bevel bevel_ = Bevel::Raised;
};

// A picture drawn at its top-left corner that reports left clicks.
class ClickablePicture : public QLabel {
    Q_OBJECT
  public:
    explicit ClickablePicture(QWidget *parent);

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    bool pressed_ = false;
};

class TFeedbackForm : public QDialog {
    Q_OBJECT
  public:
    explicit TFeedbackForm(QWidget *owner);
    ~TFeedbackForm() override;

    static constexpr int kMemoMaxLength = 10000;
    static constexpr int kEditMaxLength = 100;

    QFrame *Panel3 = nullptr;
    ChoicePanel *Panel4 = nullptr;
    ClickablePicture *Image1 = nullptr;
    ChoicePanel *Panel5 = nullptr;
    ClickablePicture *Image2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *BitBtn1 = nullptr;

    void Image1Click();
    void Image2Click();
    void BitBtn1Click();

    // True while a post is on its way (Send is ignored, input is held off).
    bool isSending() const { return sending_; }

  protected:
    void closeEvent(QCloseEvent *e) override;

  private:
    void buildControls();
    void FormCreate();
    void limitMemo(int position, int added);
    // Runs the post on a worker thread; the windows keep painting meanwhile.
    std::string postAndWait(const std::vector<std::string> &fields);

    bool sending_ = false;
    bool limiting_ = false;
};

} // namespace pellumin::ui
