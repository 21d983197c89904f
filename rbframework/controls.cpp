/*
 * Wraps Qt widgets as the program's controls. Each constructor gives a new widget to RectControl,
 * and every accessor gets it back through widget() with a static_cast to the type it created. User
 * signals (clicked, textChanged, currentChanged) go through dispatch into virtual Event_ methods,
 * which call the std::function members. Label and text area setters turn CR and CR LF into LF
 * first. The group box caches its own drawing, and the tab panel positions its bar, frame and page
 * widgets by hand.
 */
#include "controls.h"

#include "dispatch.h"
#include "exceptions.h"
#include "window.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextCursor>
#include <algorithm>
#include <limits>

namespace rb
{

namespace
{

QString unifiedLineEnds(QString t)
{
    // CR LF must go before lone CR; reversed, "a\r\nb" would become "a\n\nb", adding an empty
    // line. Traced: "a\r\nb\rc" gives "a\nb\nc".
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// A text field's Alignment: 0 default (left), 1 left, 2 centre, 3 right.
Qt::Alignment horizontal(int a)
{
    // Both 0 and 1 reach the default and give left; TextField::Alignment clamps to 0..3 before
    // calling.
    switch (a) {
    case 2:
        return Qt::AlignHCenter;
    case 3:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// A label's TextAlign counts without a default: 0 left, 1 centre, 2 right.
Qt::Alignment labelHorizontal(int a)
{
    // Label::TextAlign clamps to 0..2 before calling, so only 0 reaches the default in practice.
    switch (a) {
    case 1:
        return Qt::AlignHCenter;
    case 2:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// A group box that keeps a picture of itself and copies from it. Whenever a control inside it
// changes (a progress bar, a count), the box is painted again under it; drawing its frame and
// title anew each time would cost more than the change itself. The picture is drawn again when
// anything it shows changes. The box fills its background itself, with the colour of the window
// under it, so that such a change repaints the box and the control and nothing behind them (the
// tab panel, its page, the window).
class GroupBoxWidget : public QGroupBox
{
  public:
    explicit GroupBoxWidget(const QString &title) : QGroupBox(title) { setAutoFillBackground(true); }

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        // The palette is compared by its cacheKey, so an equal but newly assigned palette still
        // counts as a change.
        const Look now{option.state,
                       option.rect,
                       option.text,
                       option.textAlignment,
                       option.features,
                       option.subControls,
                       option.activeSubControls,
                       option.direction,
                       option.palette.cacheKey(),
                       font(),
                       style(),
                       devicePixelRatioF()};
        // The picture is redrawn only on the first paint or when any field of Look differs;
        // otherwise the stored pixmap is just copied.
        if (picture_.isNull() || !(now == painted_)) {
            // The pixmap is sized in device pixels: a 200x100 box at ratio 2 gets 400x200, and
            // setting the ratio makes it paint back at 200x100.
            picture_ = QPixmap(size() * now.ratio);
            picture_.setDevicePixelRatio(now.ratio);
            // Parts the style leaves undrawn stay transparent, so the background that auto-fill
            // painted shows through.
            picture_.fill(Qt::transparent);
            QPainter p(&picture_);
            style()->drawComplexControl(QStyle::CC_GroupBox, &option, &p, this);
            painted_ = now;
        }
        QPainter(this).drawPixmap(0, 0, picture_);
    }

  private:
    // Everything that the style draws the box from.
    struct Look {
        QStyle::State state;
        QRect rect;
        QString text;
        Qt::Alignment textAlignment;
        QStyleOptionFrame::FrameFeatures features;
        QStyle::SubControls subControls, activeSubControls;
        Qt::LayoutDirection direction;
        qint64 palette = 0;
        QFont font;
        const QStyle *style = nullptr;
        qreal ratio = 1;
        // The defaulted comparison checks every member, so any field added to Look also triggers a
        // redraw.
        bool operator==(const Look &) const = default;
    };
    Look painted_;
    QPixmap picture_;
};

} // namespace

// --- buttons

ButtonControl::ButtonControl(Window &window, QString name, int left, int top, int width, int height,
                             const QString &caption, bool bevel)
    : RectControl(window, std::move(name), new QPushButton(caption), left, top, width, height)
{
    auto *b = static_cast<QPushButton *>(widget());
    // Without this, a focused button could become the default and be pressed by Enter.
    b->setAutoDefault(false);
    // Bevel buttons never take keyboard focus.
    if (bevel)
        b->setFocusPolicy(Qt::NoFocus);
    // The lambda only queues the call through dispatch; Event_Action, which subclasses may
    // override, runs from there.
    QObject::connect(b, &QPushButton::clicked, b, [this] { dispatch([this] { Event_Action(); }); });
}

QString ButtonControl::Caption() const
{
    return static_cast<QPushButton *>(widget())->text();
}
void ButtonControl::Caption(const QString &c)
{
    static_cast<QPushButton *>(widget())->setText(c);
}

void ButtonControl::press()
{
    auto *b = static_cast<QPushButton *>(widget());
    // click() emits clicked, so press takes the same path as a user click. isHidden reports only
    // this widget's own hidden flag.
    if (b->isEnabled() && !b->isHidden())
        b->click();
}

PushButton::PushButton(Window &window, QString name, int left, int top, int width, int height,
                       const QString &caption)
    : ButtonControl(window, std::move(name), left, top, width, height, caption, false)
{
}

BevelButton::BevelButton(Window &window, QString name, int left, int top, int width, int height,
                         const QString &caption)
    : ButtonControl(window, std::move(name), left, top, width, height, caption, true)
{
}

// --- Label

Label::Label(Window &window, QString name, int left, int top, int width, int height, const QString &text)
    : RectControl(window, std::move(name), new QLabel, left, top, width, height)
{
    auto *l = static_cast<QLabel *>(widget());
    // Plain text, so text that looks like markup is shown exactly as given.
    l->setTextFormat(Qt::PlainText);
    // Top alignment is set once here; TextAlign replaces only the horizontal part afterwards.
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Text(text);
}

QString Label::Text() const
{
    return static_cast<QLabel *>(widget())->text();
}
void Label::Text(const QString &t)
{
    static_cast<QLabel *>(widget())->setText(unifiedLineEnds(t));
}

void Label::TextAlign(int a)
{
    // Out-of-range values are clamped, not refused: 5 becomes 2 (right) and -1 becomes 0.
    // TextAlign() returns the clamped value.
    align_ = std::clamp(a, 0, 2);
    auto *l = static_cast<QLabel *>(widget());
    // Keeps the vertical bits already set and swaps only the horizontal flag.
    l->setAlignment(labelHorizontal(align_) | (l->alignment() & Qt::AlignVertical_Mask));
}

bool Label::Multiline() const
{
    return static_cast<QLabel *>(widget())->wordWrap();
}
void Label::Multiline(bool m)
{
    static_cast<QLabel *>(widget())->setWordWrap(m);
}

// --- GroupBox

GroupBox::GroupBox(Window &window, QString name, int left, int top, int width, int height,
                   const QString &caption)
    : RectControl(window, std::move(name), new GroupBoxWidget(caption), left, top, width, height)
{
}

QString GroupBox::Caption() const
{
    return static_cast<QGroupBox *>(widget())->title();
}
void GroupBox::Caption(const QString &c)
{
    static_cast<QGroupBox *>(widget())->setTitle(c);
}
QWidget *GroupBox::childArea(int page)
{
    // Only page 0 exists: children go straight onto the box widget. Any other page gives nullptr.
    return page == 0 ? widget() : nullptr;
}

// --- TextField

TextField::TextField(Window &window, QString name, int left, int top, int width, int height,
                     const QString &text)
    : RectControl(window, std::move(name), new QLineEdit, left, top, width, height)
{
    auto *e = static_cast<QLineEdit *>(widget());
    // No limit on the length (LimitText 0), in place of the line edit's 32,767 characters.
    e->setMaxLength(std::numeric_limits<int>::max());
    e->setText(text);
    QObject::connect(e, &QLineEdit::textChanged, e, [this] { dispatch([this] { Event_TextChange(); }); });
}

QString TextField::Text() const
{
    return static_cast<QLineEdit *>(widget())->text();
}
void TextField::Text(const QString &t)
{
    static_cast<QLineEdit *>(widget())->setText(t);
}

void TextField::Alignment(int a)
{
    align_ = std::clamp(a, 0, 3);
    // Vertical centring is always applied. Traced: 7 clamps to 3, which gives right alignment.
    static_cast<QLineEdit *>(widget())->setAlignment(horizontal(align_) | Qt::AlignVCenter);
}

bool TextField::ReadOnly() const
{
    return static_cast<QLineEdit *>(widget())->isReadOnly();
}
void TextField::ReadOnly(bool r)
{
    static_cast<QLineEdit *>(widget())->setReadOnly(r);
}

// --- TextArea

TextArea::TextArea(Window &window, QString name, int left, int top, int width, int height,
                   const QString &text)
    : RectControl(window, std::move(name), new QPlainTextEdit, left, top, width, height)
{
    auto *e = static_cast<QPlainTextEdit *>(widget());
    // Tab moves focus to the next control instead of typing a tab character.
    e->setTabChangesFocus(true);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines wrap at the widget's width, which is why the horizontal scroll bar can stay off.
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Set before the connect below, so the initial text raises no TextChange.
    Text(text);
    QObject::connect(e, &QPlainTextEdit::textChanged, e,
                     [this] { dispatch([this] { Event_TextChange(); }); });
}

QString TextArea::Text() const
{
    return static_cast<QPlainTextEdit *>(widget())->toPlainText();
}
void TextArea::Text(const QString &t)
{
    static_cast<QPlainTextEdit *>(widget())->setPlainText(unifiedLineEnds(t));
}

void TextArea::AppendText(const QString &t)
{
    auto *e = static_cast<QPlainTextEdit *>(widget());
    // A separate cursor on the document appends at its end without moving the user's selection.
    // The insert still emits textChanged, so TextChange is raised.
    QTextCursor c(e->document());
    c.movePosition(QTextCursor::End);
    c.insertText(unifiedLineEnds(t));
}

bool TextArea::ReadOnly() const
{
    return static_cast<QPlainTextEdit *>(widget())->isReadOnly();
}
void TextArea::ReadOnly(bool r)
{
    static_cast<QPlainTextEdit *>(widget())->setReadOnly(r);
}

// --- ProgressBar

ProgressBar::ProgressBar(Window &window, QString name, int left, int top, int width, int height, int maximum)
    : RectControl(window, std::move(name), new QProgressBar, left, top, width, height)
{
    // Text stays hidden until Text() is given a non-empty format.
    static_cast<QProgressBar *>(widget())->setTextVisible(false);
    // Maximum also clamps the value and calls show, so the bar starts in a consistent state.
    Maximum(maximum);
}

void ProgressBar::show()
{
    auto *b = static_cast<QProgressBar *>(widget());
    b->setRange(0, maximum_);
    // Clamping affects display only; value_ keeps what was given. With Maximum 100, 150 shows as
    // 100 and -5 as 0. With Maximum 0 the range is 0..0, which QProgressBar draws as a busy bar.
    b->setValue(maximum_ == 0 ? 0 : std::clamp(value_, 0, maximum_));
}
void ProgressBar::Value(int v)
{
    // An unchanged value skips the widget update. Maximum and Text have their own checks or none.
    if (v == value_)
        return;
    value_ = v;
    show();
}

void ProgressBar::Maximum(int m)
{
    // Negative values are stored as 0, giving the busy bar.
    maximum_ = std::max(m, 0);
    show();
}

void ProgressBar::Text(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    auto *b = static_cast<QProgressBar *>(widget());
    // Qt puts the value in for %p, %v and %m: the program's texts hold none.
    b->setFormat(text);
    // An empty text hides the label, so the bar shows nothing rather than an empty format.
    b->setTextVisible(!text.isEmpty());
}

// --- ProgressWheel

ProgressWheel::ProgressWheel(Window &window, QString name, int left, int top, int width, int height)
    : RectControl(window, std::move(name), new QProgressBar, left, top, width, height)
{
    auto *b = static_cast<QProgressBar *>(widget());
    // A 0..0 range makes QProgressBar show a busy animation instead of a fill level.
    b->setRange(0, 0);
    b->setTextVisible(false);
}

// --- TabPanel
// A tab bar over a framed pane, with one plain widget per page below the bar. Nothing is laid out
// by Qt, so a page's origin in the window is fixed and window coordinates convert exactly.

TabPanel::TabPanel(Window &window, QString name, int left, int top, int width, int height,
                   const QStringList &tabs)
    : RectControl(window, std::move(name), new QWidget, left, top, width, height), bar_(new QTabBar(widget()))
{
    // layoutPages looks this frame up by the object name "pane", so the two must match.
    auto *pane = new QFrame(widget());
    pane->setObjectName(QStringLiteral("pane"));
    pane->setFrameShape(QFrame::StyledPanel);
    bar_->setDrawBase(false);
    bar_->setExpanding(false);
    for (const QString &t : tabs)
        Append(t);
    // The page is shown before Event_Change is queued, so a handler already sees the new page
    // visible.
    QObject::connect(bar_, &QTabBar::currentChanged, bar_, [this](int page) {
        showPage(page);
        dispatch([this] { Event_Change(); });
    });
    // With no tabs given, Append never runs, and this is the only layout.
    layoutPages();
}

int TabPanel::Append(const QString &caption)
{
    auto *page = new QWidget(widget());
    // Each name comes from its index: the third page is "page2".
    page->setObjectName(QStringLiteral("page%1").arg(pages_.size()));
    pages_.push_back(page);
    {
        const QSignalBlocker quiet(bar_); // the first tab becomes current without a Change
        bar_->addTab(caption);
    }
    layoutPages();
    // Signals are blocked during addTab, so the slot above did not run; the current page is shown
    // here. On the first Append the current index becomes 0.
    showPage(bar_->currentIndex());
    // Returns the new page's index: 0 for the first tab.
    return int(pages_.size()) - 1;
}

void TabPanel::layoutPages()
{
    // The frame and every page start just below the bar. Their height is clamped at 0 when the
    // panel is shorter than the bar.
    const int barHeight = bar_->sizeHint().height();
    bar_->setGeometry(0, 0, Width(), barHeight);
    if (auto *pane = widget()->findChild<QFrame *>(QStringLiteral("pane"), Qt::FindDirectChildrenOnly))
        pane->setGeometry(0, barHeight, Width(), std::max(Height() - barHeight, 0));
    for (QWidget *p : pages_) {
        p->setGeometry(0, barHeight, Width(), std::max(Height() - barHeight, 0));
        // Keeps each page above the frame so the frame never covers its contents.
        p->raise();
    }
}

void TabPanel::resized()
{
    layoutPages();
}

void TabPanel::showPage(int page)
{
    // An index of -1 (no tabs) hides every page.
    for (std::size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(int(i) == page);
}

int TabPanel::Value() const
{
    return bar_->currentIndex();
}

void TabPanel::Value(int page)
{
    if (page < 0 || page >= TabCount())
        throw OutOfBoundsException(
            QStringLiteral("%1: no tab %2 of %3").arg(Name()).arg(page).arg(TabCount()));
    bar_->setCurrentIndex(page); // a change raises Change, nested
}

QString TabPanel::Caption(int page) const
{
    if (page < 0 || page >= TabCount())
        throw OutOfBoundsException(
            QStringLiteral("%1: no tab %2 of %3").arg(Name()).arg(page).arg(TabCount()));
    return bar_->tabText(page);
}

QWidget *TabPanel::focusTarget() const
{
    return bar_;
}

QWidget *TabPanel::childArea(int page)
{
    // Unlike Value and Caption, a bad page index here gives nullptr rather than an exception.
    if (page < 0 || page >= TabCount())
        return nullptr;
    return pages_[std::size_t(page)];
}

} // namespace rb
