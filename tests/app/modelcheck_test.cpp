// The firmware download checked against a model of the unit. RapidCheck draws a unit of the broad
// set (modelunit.h), an image and a sequence of user actions, and runs them on the whole program as
// the shared fixture starts it: the real plug-in and PortMidi over the simulated MIDI service, the
// unit's part played by the model, the user's actions as Qt input on the real controls, time as
// ticks of the poller and of Timer1 fired by hand. After every step and every tick it checks:
//  1. never two blocks unanswered as the unit sees them: when the unit takes a block the program
//     sent, every earlier block of its image has had its answer delivered;
//  2. no answer taken for a block it does not answer: no block follows the refusal of the block
//     before it, and a refused block of the download ends the download;
//  3. "Finished" only when the unit holds exactly the image: every data block since its last
//     enable accepted, in order, the bytes the file's, closed by the empty block;
//  4. no wait without a word: when the unit has nothing left to send and the program nothing left
//     to read, a download still under way says on its progress bar what it waits for.
// Each step also says what the unit does with the frames it hears meanwhile: how late it answers
// them, and whether it refuses blocks. After the last step the user waits until all is quiet. A
// failure is shrunk to the shortest sequence that still fails, printed with the image size, the
// unit and a log of the frames and answers.
//
// The number of runs and the size of the sequences are set below; RC_PARAMS overrides them, e.g.
// RC_PARAMS="max_success=3000" for a long run or RC_PARAMS="seed=N" to repeat one. The seed is
// printed at the start.

#include "modelunit.h"
#include "rbframework/testseam.h"
#include "tests/common/program_fixture.h"

#include <QFile>
#include <QString>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <sstream>

namespace
{

using namespace korvanetest;
using namespace korvanetest::modelcheck;

// Runs and the largest size (a sequence has up to size + 1 steps): some 25 s of processor time in
// the normal build. The sanitizer build runs the same code about four times slower, and fewer runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr int runs = 300;
#else
constexpr int runs = 2000;
#endif
constexpr int largestSize = 100;

constexpr int largestImage = 160;  // up to eight blocks
constexpr int largestLatency = 20; // ticks of 50 ms: a second
// Ticks in which the unit sends nothing and the program writes nothing before the program is taken
// to have read all there was: its poller reads all that waits within a tick, five leave room.
constexpr int quietTicks = 5;

enum Page { Connect, UpdateSW, Help, SetIP };

// Whether the window says what a download waits for: the text of its progress bar.
bool saysWhatItWaitsFor()
{
    return !rb::window<korvane::main>().pbar().Text().isEmpty();
}

// The size of the run's image, named where a failure is printed.
struct ImageSize {
    int bytes;
};
std::ostream &operator<<(std::ostream &os, ImageSize s)
{
    return os << "an image of " << s.bytes << (s.bytes == 1 ? " byte" : " bytes");
}

// One run: the program started as a user with the unit connected starts it, the model in the
// unit's place, and the invariants checked as it goes.
class Session : public ProgramTest
{
  public:
    Session(const UnitKind &kind, ImageSize imageSize)
        : image_(std::size_t(imageSize.bytes)),
          unit_(UnitOut, UnitIn, kind, [](const std::string &line) { RC_LOG(line); })
    {
        std::iota(image_.begin(), image_.end(), std::uint8_t(0x60)); // high bits from byte 32
    }
    void TestBody() override {}

    void open()
    {
        ProgramTest::SetUp();
        sim::detachUnit();
        saveUnitPorts();
        openProgram();
        rb::testseam::onDialog([path = files_.filePath(QStringLiteral("fw.bin"))] {
            rb::testseam::answerNextDialog(std::make_shared<rb::FolderItem>(path));
        });
        QFile file(files_.filePath(QStringLiteral("fw.bin")));
        RC_ASSERT(file.open(QIODevice::WriteOnly));
        RC_ASSERT(file.write(reinterpret_cast<const char *>(image_.data()), qint64(image_.size())) ==
                  qint64(image_.size()));
    }
    void close() { ProgramTest::TearDown(); }
    bool finished() const { return finished_; }
    bool sentBlocks() const { return unit_.tookDownloadBlocks(); }

    // ---- The user's actions
    void enable() { onPage(UpdateSW, w().kenabsw()); }
    void file() { onPage(UpdateSW, w().kfile()); } // the file chooser answers the image
    void start() { onPage(UpdateSW, w().kstart()); }
    void abortKey()
    {
        if (w().kabort().Visible())
            click(w().kabort());
    }
    void fileAbort() { chooseMenuItem(w(), QStringLiteral("FileAbort")); }
    void reset()
    {
        // Reset shows "Finished" and beeps whatever the unit holds, as it always has: that is no
        // claim about the image unless a download was under way.
        resetWithoutDownload_ = !w().kabort().Visible();
        onPage(UpdateSW, w().KReset());
    }
    void factoryReset() { onPage(UpdateSW, w().kfactory()); }
    void readRevision() { onPage(Connect, w().kreadeprom()); }
    void readAddress() { onPage(SetIP, w().kreadip()); }
    void setAddress() { onPage(SetIP, w().ksetip()); }
    void refresh()
    {
        showMidiWindow();
        click(io().krefresk());
    }
    // Bytes typed in the MIDI window's "Test Midi TX String" field, and Send.
    void send(const Bytes &bytes)
    {
        showMidiWindow();
        type(io().midistring(), QString::fromStdString(hex(bytes)));
        click(io().sendmidi());
    }

    // An action of the user, then what the unit makes of the frames it wrote, and the checks.
    // typed: it sends bytes by hand.
    void act(const std::string &what, FrameFate fate, const std::function<void()> &action, bool typed = false)
    {
        RC_LOG() << "t" << now_ << " " << what << "\n";
        const Seen before = seen();
        action();
        quiet_ = 0;
        afterwards(before, fate, typed);
    }

    // Ticks of the poller and of Timer1 (both 50 ms), the unit's answers put on the port as they
    // fall due.
    void timePasses(int ticks, FrameFate fate)
    {
        RC_LOG() << "t" << now_ << " " << ticks << (ticks == 1 ? " tick passes" : " ticks pass") << "\n";
        for (int i = 0; i < ticks; ++i)
            oneTick(fate);
    }

    // Time passes, the unit answering at once, until all is quiet (within a bound: a download of
    // the largest image with every answer a second late takes some 200 ticks).
    void untilQuiet()
    {
        RC_LOG() << "t" << now_ << " the user waits\n";
        for (int i = 0; i < 1000 && quiet_ < quietTicks; ++i)
            oneTick({});
    }

  private:
    static korvane::main &w() { return mainWindow(); }

    void oneTick(FrameFate fate)
    {
        const Seen before = seen();
        const bool sends = unit_.deliverDue(now_);
        poll();
        tick();
        ++now_;
        const bool wrote = afterwards(before, fate, false);
        quiet_ = sends || wrote || unit_.answersPending() || sim::pendingInput(UnitIn) > 0 ? 0 : quiet_ + 1;
        if (quiet_ < quietTicks || !w().kabort().Visible())
            return;
        // All is quiet, and a download is under way.
        if (unit_.refusalDelivered())
            RC_FAIL("2. the download runs on after the unit refused one of its blocks");
        if (!saysWhatItWaitsFor())
            RC_FAIL("4. the download waits, and the window does not say for what");
    }

    struct Seen {
        QString position;
        int beeps;
        qsizetype messages;
    };
    static Seen seen()
    {
        return {w().lcount().Caption(), rb::testseam::beepCount(), rb::testseam::shownMessages().size()};
    }

    void onPage(Page page, rb::RectControl &control)
    {
        chooseTab(w().TabPanel1(), page);
        click(control);
    }
    void showMidiWindow()
    {
        if (!io().fvisible)
            click(w().kview());
    }

    // What the program showed, what the unit makes of the frames it wrote, and the checks of
    // what it claims. Answers whether it wrote anything.
    bool afterwards(const Seen &before, FrameFate fate, bool typed)
    {
        const QStringList &messages = rb::testseam::shownMessages();
        for (qsizetype i = before.messages; i < messages.size(); ++i)
            RC_LOG() << "  message box: " << messages[i].toStdString() << "\n";
        const QString position = w().lcount().Caption();
        if (position != before.position)
            RC_LOG() << "  position: " << position.toStdString() << "\n";

        const std::size_t heard = unit_.messagesHeard();
        if (const std::optional<std::string> broken = unit_.hear(now_, fate, typed))
            RC_FAIL(*broken);

        const bool finished = position == QStringLiteral("Finished") &&
                              (before.position != position || rb::testseam::beepCount() > before.beeps);
        const bool claimed = finished && !resetWithoutDownload_;
        resetWithoutDownload_ = false;
        if (claimed) {
            finished_ = true;
            if (const std::optional<std::string> differs = unit_.imageDiffers(image_))
                RC_FAIL("3. \"Finished\", but " + *differs);
        }
        return unit_.messagesHeard() != heard;
    }

    QTemporaryDir files_;
    Bytes image_;
    ModelUnit unit_;
    long now_ = 0; // the next poll tick
    bool resetWithoutDownload_ = false;
    bool finished_ = false;
    int quiet_ = 0; // ticks in a row in which nothing was sent either way
};

// Ends the run's program however the run ends.
struct Closing {
    Session &session;
    ~Closing() { session.close(); }
};

// RapidCheck's model state: the user's last step, so that the next follows it more often as a
// user's would (File after Enable, Start after File, waiting after Start). The model of the unit
// reacts to what the program sends, which only the run tells, so it lives with the system under
// test.
struct User {
    std::string last;
};

using Step = rc::state::Command<User, Session>;
using StepPtr = std::shared_ptr<const Step>;

// A step of the run, with what the unit does with the frames it hears meanwhile.
class FatedStep : public Step
{
  public:
    explicit FatedStep(FrameFate fate) : fate_(fate) {}
    void apply(User &user) const override { user.last = name(); }
    void show(std::ostream &os) const override { os << name() << fate_; }

  protected:
    virtual std::string name() const = 0;
    FrameFate fate_;
};

// A user's action with no choices of its own.
class Act : public FatedStep
{
  public:
    Act(const char *name, std::function<void(Session &)> action, FrameFate fate)
        : FatedStep(fate), name_(name), action_(std::move(action))
    {
    }
    void run(const User &, Session &s) const override
    {
        s.act(name_, fate_, [&] { action_(s); });
    }

  private:
    std::string name() const override { return name_; }
    const char *name_;
    std::function<void(Session &)> action_;
};

// The revision Read clicked several times in a row, as a user in a hurry.
class ReadRevisions : public FatedStep
{
  public:
    ReadRevisions(int times, FrameFate fate) : FatedStep(fate), times_(times) {}
    void run(const User &, Session &s) const override
    {
        s.act(name(), fate_, [&] {
            for (int i = 0; i < times_; ++i)
                s.readRevision();
        });
    }

  private:
    std::string name() const override
    {
        return "revision Read" + (times_ > 1 ? " x" + std::to_string(times_) : "");
    }
    int times_;
};

class SendTyped : public FatedStep
{
  public:
    SendTyped(Bytes bytes, int times, FrameFate fate)
        : FatedStep(fate), bytes_(std::move(bytes)), times_(times)
    {
    }
    void run(const User &, Session &s) const override
    {
        s.act(
            name(), fate_,
            [&] {
                for (int i = 0; i < times_; ++i)
                    s.send(bytes_);
            },
            true);
    }

  private:
    std::string name() const override
    {
        return "Send \"" + hex(bytes_) + "\"" + (times_ > 1 ? " x" + std::to_string(times_) : "");
    }
    Bytes bytes_;
    int times_;
};

class TimePasses : public FatedStep
{
  public:
    TimePasses(int ticks, FrameFate fate) : FatedStep(fate), ticks_(ticks) {}
    void run(const User &, Session &s) const override { s.timePasses(ticks_, fate_); }

  private:
    std::string name() const override { return std::to_string(ticks_) + (ticks_ == 1 ? " tick" : " ticks"); }
    int ticks_;
};

// ---- Generators. Each shrinks toward its first or smallest choice: a plain unit, an answer at
// once, a well-formed frame for device 7F.

// A number in [min, max) from the whole range, whatever the run's size (rc::gen::inRange narrows
// the range at small sizes); it shrinks toward min.
template <typename T> rc::Gen<T> anyIn(T min, T max)
{
    return rc::gen::resize(rc::kNominalSize, rc::gen::inRange(min, max));
}

// One of the generators, drawn by weight. Unlike rc::gen::weightedOneOf, the choice itself shrinks
// too, toward the first.
template <typename T> rc::Gen<T> weighted(std::vector<std::pair<int, rc::Gen<T>>> choices)
{
    int total = 0;
    for (const auto &c : choices)
        total += c.first;
    return rc::gen::mapcat(anyIn(0, total), [choices](int x) {
        for (const auto &[weight, gen] : choices) {
            if (x < weight)
                return gen;
            x -= weight;
        }
        return choices.back().second;
    });
}

// Mostly the data: a unit that never answers a request keeps the download from starting.
rc::Gen<Reply> genReply()
{
    return weighted<Reply>({{8, rc::gen::just(Reply::Data)},
                            {1, rc::gen::just(Reply::Refusal)},
                            {1, rc::gen::just(Reply::Nothing)}});
}

rc::Gen<UnitKind> genUnitKind()
{
    return rc::gen::exec([] {
        UnitKind k;
        k.acksEveryCommand = *rc::gen::arbitrary<bool>();
        k.acksRequestsAfterData = *rc::gen::arbitrary<bool>();
        k.revision = *genReply();
        k.revisionInDownloadMode = *genReply();
        k.address = *genReply();
        k.oddFrames = *weighted<OddFrame>({{1, rc::gen::just(OddFrame::TakenByCode)},
                                           {1, rc::gen::just(OddFrame::Ignored)},
                                           {1, rc::gen::just(OddFrame::Refused)}});
        k.takesAnyDevice = *rc::gen::arbitrary<bool>();
        return k;
    });
}

// Mostly the plain fate; otherwise a latency of up to a second, and now and then blocks refused.
rc::Gen<FrameFate> genFrameFate()
{
    return rc::gen::exec([] {
        FrameFate f;
        f.latency =
            *weighted<int>({{3, rc::gen::just(0)}, {1, anyIn(1, 4)}, {1, anyIn(4, largestLatency + 1)}});
        f.refused = *weighted<bool>({{9, rc::gen::just(false)}, {1, rc::gen::just(true)}});
        return f;
    });
}

// A frame typed by hand: any command code, for device 7F or another, well formed or with one flaw.
rc::Gen<Bytes> genTypedFrame()
{
    return rc::gen::exec([] {
        const auto device = *weighted<std::uint8_t>(
            {{3, rc::gen::just<std::uint8_t>(0x7F)}, {1, anyIn<std::uint8_t>(0, 0x7F)}});
        const auto code = *weighted<std::uint8_t>({{2, rc::gen::just<std::uint8_t>(0x11)},
                                                   {2, rc::gen::just<std::uint8_t>(0x33)},
                                                   {2, rc::gen::just<std::uint8_t>(0x03)},
                                                   {2, rc::gen::just<std::uint8_t>(0x09)},
                                                   {2, rc::gen::just<std::uint8_t>(0x32)},
                                                   {2, rc::gen::just<std::uint8_t>(0x34)},
                                                   {2, rc::gen::just<std::uint8_t>(0x04)},
                                                   {2, anyIn<std::uint8_t>(0, 0x80)}});
        const std::size_t n = code == 0x04 ? *anyIn<std::size_t>(0, 23) : code == 0x34 ? 4 : 0;
        Bytes frame =
            sim::packFrame(code, *rc::gen::container<Bytes>(n, rc::gen::arbitrary<std::uint8_t>()), device);
        const auto end = frame.end() - 1;
        switch (*anyIn(0, 5)) {
        case 1: // a stray byte before F7
            frame.insert(end, 0x00);
            break;
        case 2: // a count of one byte more than the payload
            ++frame[4];
            break;
        case 3: // a high-bit byte with bits beyond its group (when the group is shorter than seven)
            if (n > 0)
                *(end - 1) = 0x7F;
            break;
        case 4: // a byte with bit 7 set inside the frame
            frame.insert(end, 0x80);
            break;
        }
        return frame;
    });
}

rc::Gen<StepPtr> genStep(const User &user)
{
    namespace gen = rc::gen;
    const auto act = [](const char *name, void (Session::*action)()) {
        return gen::map(genFrameFate(), [=](FrameFate fate) -> StepPtr {
            return std::make_shared<Act>(name, std::mem_fn(action), fate);
        });
    };
    const auto repeats = [](int most) { return weighted<int>({{5, gen::just(1)}, {1, anyIn(2, most + 1)}}); };
    const auto after = [&user](const char *last) { return user.last == last ? 10 : 0; };
    return weighted<StepPtr>({
        {8 + after("Start"),
         gen::apply(
             [](int ticks, FrameFate fate) -> StepPtr { return std::make_shared<TimePasses>(ticks, fate); },
             weighted<int>({{3, anyIn(1, 5)}, {2, anyIn(5, 41)}}), genFrameFate())},
        {5, act("Enable", &Session::enable)},
        {5 + after("Enable"), act("File", &Session::file)},
        {5 + after("File"), act("Start", &Session::start)},
        {1, act("Abort key", &Session::abortKey)},
        {1, act("File > Abort", &Session::fileAbort)},
        {1, act("Reset", &Session::reset)},
        {1, act("Factory reset", &Session::factoryReset)},
        {2, gen::apply([](int times,
                          FrameFate fate) -> StepPtr { return std::make_shared<ReadRevisions>(times, fate); },
                       repeats(40), genFrameFate())},
        {1, act("address Read", &Session::readAddress)},
        {1, act("Set", &Session::setAddress)},
        {1, act("Refresh", &Session::refresh)},
        {3, gen::apply([](Bytes frame, int times, FrameFate fate)
                           -> StepPtr { return std::make_shared<SendTyped>(frame, times, fate); },
                       genTypedFrame(), repeats(30), genFrameFate())},
    });
}

// The steps are drawn first: RapidCheck shrinks what is drawn in order, each draw with those after
// it as they stand, so the sequence is made shortest first, then the image and the unit simplest.
void oneRun()
{
    const auto steps = *rc::state::gen::commands(User{}, &genStep);
    const ImageSize imageSize = *rc::gen::map(anyIn(0, largestImage + 1), [](int n) { return ImageSize{n}; });
    const UnitKind kind = *genUnitKind();
    Session session(kind, imageSize);
    const Closing closing{session};
    session.open();
    rc::state::runAll(steps, User{}, session);
    session.untilQuiet();
    RC_TAG(session.sentBlocks() ? "a download sent blocks" : "no download sent a block",
           session.finished() ? "finished" : "never finished");
}

// The runs and size above, unless RC_PARAMS gives them; the seed drawn at random unless it gives one.
rc::detail::TestParams testParams()
{
    rc::detail::Configuration defaults = rc::detail::configuration();
    defaults.testParams.maxSuccess = runs;
    defaults.testParams.maxSize = largestSize;
    const char *given = std::getenv("RC_PARAMS");
    return rc::detail::configFromString(given ? given : "", defaults).testParams;
}

// RapidCheck's GoogleTest glue (rapidcheck/gtest.h) runs a property with the configuration's
// parameters only; this runs it with the parameters above through the functions that glue calls.
TEST(ModelCheck, TheDownloadHoldsWithEveryUnit)
{
    const rc::detail::TestParams params = testParams();
    std::cout << "model check: seed=" << params.seed << " max_success=" << params.maxSuccess
              << " max_size=" << params.maxSize << " (RC_PARAMS=\"seed=" << params.seed
              << "\" repeats this run)" << std::endl;
    rc::detail::TestMetadata metadata;
    metadata.id = "ModelCheck/TheDownloadHoldsWithEveryUnit";
    metadata.description = "the download holds with every unit";
    const rc::detail::TestResult result = rc::detail::checkTestable(&oneRun, metadata, params);
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    if (result.is<rc::detail::SuccessResult>())
        std::cout << report.str() << std::endl;
    else
        ADD_FAILURE() << report.str();
}

} // namespace
