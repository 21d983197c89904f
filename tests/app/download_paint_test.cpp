// What one firmware block costs the screen: the byte count, the position and the progress bar that
// a block changes reach the shown window in one paint, each showing that block's exact figures.
#include "midilink/midisr.h"
#include "rbframework/text.h"
#include "tests/common/program_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <functional>
#include <ostream>

using namespace korvanetest;

namespace
{

constexpr int updatePage = 1; // the tab "Update S/W"
constexpr int blockBytes = korvane::midisr::blockBytes;

// The paint passes that reach the update box, what its counts and bar showed when last painted,
// and the widgets outside it that were painted. Every paint of one pass is delivered before the
// event loop takes its next posted event, so a pass ends at the first posted event after its first
// paint.
class UpdateBoxPaints : public QObject
{
  public:
    explicit UpdateBoxPaints(const korvane::main &w)
        : box_(w.dlbox().widget()), count_(qobject_cast<QLabel *>(w.DCount().widget())),
          position_(qobject_cast<QLabel *>(w.lcount().widget())),
          bar_(qobject_cast<QProgressBar *>(w.pbar().widget()))
    {
        qApp->installEventFilter(this);
    }
    ~UpdateBoxPaints() override { qApp->removeEventFilter(this); }

    bool settled() const { return !passOpen_; }

    int passes = 0;
    QString count, position;
    int bar = -1;
    QStringList outside; // object names

  protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(target);
        if (event->type() != QEvent::Paint || !widget)
            return false;
        if (widget != box_ && !box_->isAncestorOf(widget)) {
            outside << widget->objectName();
            return false;
        }
        if (!passOpen_) {
            passOpen_ = true;
            ++passes;
            QMetaObject::invokeMethod(
                this, [this] { passOpen_ = false; }, Qt::QueuedConnection);
        }
        // Seen before the widget paints: what it is about to draw.
        if (widget == count_)
            count = count_->text();
        else if (widget == position_)
            position = position_->text();
        else if (widget == bar_)
            bar = bar_->value();
        return false;
    }

  private:
    QWidget *box_;
    QLabel *count_;
    QLabel *position_;
    QProgressBar *bar_;
    bool passOpen_ = false;
};

// The shown window, its Update S/W tab open. The unit's answers are read only when the test ticks
// the poller; posted events (the paint requests among them) are delivered without the event loop,
// whose timers would read the answers too.
class DownloadPaint : public ConnectedProgramTest
{
  protected:
    void SetUp() override
    {
        ConnectedProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow().widget()));
        chooseTab(mainWindow().TabPanel1(), updatePage);
    }

    // Delivers the posted events until the last paint pass has ended and the condition holds.
    static bool deliverUntil(const UpdateBoxPaints &paints, const std::function<bool()> &painted)
    {
        for (int i = 0; i < 100; ++i) {
            if (paints.settled() && painted())
                return true;
            QCoreApplication::sendPostedEvents();
        }
        return false;
    }
};

struct Image {
    const char *name;
    int bytes;
    int barLag; // how far behind the count the bar may be painted: less than one of its chunks
};

void PrintTo(const Image &image, std::ostream *os)
{
    *os << image.name;
}

class BlockPaints : public DownloadPaint, public ::testing::WithParamInterface<Image>
{
};

// Each block paints the update box once, showing the exact count and position, with the bar when
// it has moved by a chunk (QProgressBar would repaint it at once, apart from the counts); nothing
// behind the update box (the tab panel's pane, the window) is painted again. The empty block that
// finishes shows "Finished".
TEST_P(BlockPaints, EachBlockReachesTheScreenInOnePaintShowingItsExactCounts)
{
    const Image &image = GetParam();
    const int n = image.bytes;
    korvane::main &w = mainWindow();
    click(w.kenabsw());
    poll();
    openImage(Bytes(std::size_t(n), 0x5A));
    UpdateBoxPaints paints(w);
    click(w.kstart());
    poll(); // the unit's answer to Start's request: the first block goes out
    ASSERT_TRUE(deliverUntil(paints, [&] { return paints.count == "22"; }))
        << "the first block shows; the count painted: " << paints.count.toStdString();

    // Each acknowledgement sends the next block, the last one the empty block that finishes.
    for (int sent = blockBytes; sent < n + blockBytes; sent += blockBytes) {
        const int shown = std::min(sent + blockBytes, n);
        const QString position = sent < n ? "$" + rb::Hex(shown) : QStringLiteral("Finished");
        SCOPED_TRACE("after " + std::to_string(sent) + " bytes");
        paints.passes = 0;
        paints.outside.clear();
        poll();
        ASSERT_TRUE(deliverUntil(paints, [&] { return paints.position == position; }))
            << "the position painted: " << paints.position.toStdString();
        EXPECT_EQ(paints.passes, 1);
        EXPECT_EQ(paints.count, QString::number(shown));
        EXPECT_LE(paints.bar, shown);
        EXPECT_LE(shown - paints.bar, shown == n ? 0 : image.barLag);
        // The end of the download switches keys elsewhere; a block changes the update box alone.
        if (sent < n) {
            EXPECT_EQ(paints.outside, QStringList()) << "painted behind or beside the update box";
        }
    }
    EXPECT_FALSE(korvane::midisr::downfw);
    EXPECT_FALSE(w.pbar().Visible());
}

// The bar is 468 pixels wide and a chunk 9: a 100-byte image moves it by a chunk every block, a
// 2,200-byte one every other block (by 44 bytes, more than 9/468 of the image).
INSTANTIATE_TEST_SUITE_P(Images, BlockPaints,
                         ::testing::Values(Image{"BarMovesEveryBlock", 4 * blockBytes + 12, 0},
                                           Image{"BarMovesEveryOtherBlock", 100 * blockBytes, blockBytes}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
