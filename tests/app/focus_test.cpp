// A button that switches itself off as it acts leaves the keyboard focus where the next key does
// nothing. The user presses the focused button with Space and goes on typing into the main window:
// a second Space, Return or Enter, once the button is off, neither quits the program (Close) nor
// sends the unit a frame (Enable, Read, Reset...).
#include "midilink/midisr.h"
#include "tests/common/program_fixture.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <functional>
#include <ostream>
#include <string>

using namespace korvanetest;

namespace
{

enum Page { Connect, UpdateSW };

korvane::main &w()
{
    return rb::window<korvane::main>();
}

class SwitchedOff;

struct Case {
    const char *name;
    std::function<rb::PushButton &()> button;
    // Brings the button on, on the page that shows it.
    std::function<void(SwitchedOff &)> before;
    // Read goes off at the main window's next tick, the others at once.
    bool offAtTheNextTick;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchedOff : public ConnectedProgramTest, public ::testing::WithParamInterface<Case>
{
  public:
    using ConnectedProgramTest::chooseTab, ConnectedProgramTest::click, ConnectedProgramTest::openImage,
        ConnectedProgramTest::poll, ConnectedProgramTest::tick;

    // Enable, answered by the unit, and an image chosen.
    void enableWithAnImage()
    {
        chooseTab(w().TabPanel1(), UpdateSW);
        click(w().kenabsw());
        poll();
        openImage(Bytes(100, 0x5A));
    }
};

const Case cases[] = {
    // Enable hands the focus on to File itself: a second Space opens the file chooser.
    {"Enable", []() -> rb::PushButton & { return w().kenabsw(); },
     [](SwitchedOff &t) { t.chooseTab(w().TabPanel1(), UpdateSW); }, false},
    {"Read", []() -> rb::PushButton & { return w().kreadeprom(); },
     [](SwitchedOff &t) { t.chooseTab(w().TabPanel1(), Connect); }, true},
    {"Start", []() -> rb::PushButton & { return w().kstart(); },
     [](SwitchedOff &t) { t.enableWithAnImage(); }, false},
    // File during a download, which it ends: Enable comes back with the countdown of a Read made
    // before Start, and starts the image over, handing the focus to File.
    {"FileDuringADownload", []() -> rb::PushButton & { return w().kfile(); },
     [](SwitchedOff &t) {
         t.enableWithAnImage();
         t.chooseTab(w().TabPanel1(), Connect);
         t.click(w().kreadeprom());
         t.poll();
         t.chooseTab(w().TabPanel1(), UpdateSW);
         t.click(w().kstart());
         t.poll();
         t.tick(10);
         t.click(w().kenabsw());
         ASSERT_TRUE(korvane::midisr::downfw);
     },
     false},
};

TEST_P(SwitchedOff, AKeyTypedAfterItNeitherQuitsNorSendsAFrame)
{
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.before(*this));
    rb::PushButton &button = c.button();
    ASSERT_TRUE(button.Enabled());
    button.SetFocus();
    QSignalSpy pressed(qobject_cast<QAbstractButton *>(button.widget()), &QAbstractButton::clicked);
    press(Qt::Key_Space);
    ASSERT_EQ(pressed.count(), 1) << "Space did not press the button";
    if (c.offAtTheNextTick)
        tick();
    ASSERT_FALSE(button.Enabled()) << "the button did not switch itself off";

    const struct {
        Qt::Key key;
        const char *name;
    } keys[] = {{Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        const std::vector<Bytes> frames = framesSent();
        press(k.key);
        EXPECT_EQ(framesSent(), frames) << "the key sent the unit a frame";
    }
    EXPECT_EQ(exitCodeOfTheLoop(0), -1) << "a key quit the program";
}

INSTANTIATE_TEST_SUITE_P(Buttons, SwitchedOff, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
