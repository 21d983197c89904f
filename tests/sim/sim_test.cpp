// The simulated MIDI service and unit, seen through the real PortMidi API.

#include "simmidi.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <portmidi.h>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Frames to the unit, and its answers with its default revision and address.
const Bytes resetUnit{0xF0, 0x7E, 0x7F, 0x03, 0x00, 0xF7};
const Bytes enableUpdate{0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7};
const Bytes readRevisions{0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7};
const Bytes readAddress{0xF0, 0x7E, 0x7F, 0x33, 0x00, 0xF7};
const Bytes ack{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7};
const Bytes nak{0xF0, 0x7E, 0x7F, 0x7E, 0x00, 0xF7};
// The unit's default answer to a revisions request: ten bytes under code 0x21. Packed, they become
// F0 7E 7F 21 0A, then 01 00 02 05 00 1A 03, high-bit byte 00, then 01 00 2C, high-bit byte 00,
// then F7. That is eighteen bytes, which asEvents pads to five events; the overflow test below
// counts on those five.
const Bytes revisionData = sim::packFrame(0x21, {1, 0, 2, 5, 0, 0x1A, 3, 1, 0, 0x2C});
// The unit's default address answer. 128 and 255 sit at places 2 and 3 of a four-byte group, so
// their high bits land in bits 1 and 0 of the group's high-bit byte. The result is F0 7E 7F 43 04
// 0A 01 00 7F 03 F7, as the answer test spells out.
const Bytes addressData = sim::packFrame(0x43, {10, 1, 128, 255});

// Bytes of a list of PortMidi events, four per SysEx event (least significant first).
Bytes eventBytes(const std::vector<PmEvent> &events)
{
    // Each 32-bit message gives four bytes, lowest first. An event 0x7F7F7EF0 gives F0 7E 7F 7F,
    // so a SysEx split over events reads back in wire order with the padding zeros of its last
    // event.
    Bytes b;
    for (const PmEvent &e : events)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(e.message >> (8 * i)));
    return b;
}

// An input and an output wired to the unit, plus a second pair.
class SimTest : public ::testing::Test
{
  protected:
    // Device numbers follow the order of the list SetUp gives sim::setDevices. openUnitFromList
    // also asserts that the unit's pair lands on 0 and 1.
    static constexpr int unitIn = 0;
    static constexpr int unitOut = 1;
    static constexpr int keysIn = 2;
    static constexpr int synthOut = 3;

    // sim::reset runs first so nothing from an earlier test survives. The list is set before
    // Pm_Initialize because the reinitialise test shows PortMidi sees the list that was set before
    // initialising.
    void SetUp() override
    {
        sim::reset();
        sim::setDevices({{"Unit In", "ALSA", true},
                         {"Unit Out", "ALSA", false},
                         {"Keys", "Simulated", true},
                         {"Synth", "Simulated", false}});
        ASSERT_EQ(Pm_Initialize(), pmNoError);
    }

    // Streams are closed while PortMidi is still initialised. The final sim::reset clears traffic
    // and the unit so the next test starts empty.
    void TearDown() override
    {
        closeStreams();
        Pm_Terminate();
        sim::reset();
    }

    // Tests that close a stream themselves also set its pointer to null, so this closes only
    // streams still open and never closes one twice.
    void closeStreams()
    {
        if (in_)
            Pm_Close(in_);
        if (out_)
            Pm_Close(out_);
        in_ = out_ = nullptr;
    }

    // Both opens use a buffer of 100 events. The overflow test's numbers (2 + 70 * 5 events
    // against 100) rest on this size.
    void openIn(int device)
    {
        ASSERT_EQ(Pm_OpenInput(&in_, device, nullptr, 100, nullptr, nullptr), pmNoError);
    }
    void openOut(int device)
    {
        ASSERT_EQ(Pm_OpenOutput(&out_, device, nullptr, 100, nullptr, nullptr, 0), pmNoError);
    }
    // The unit is attached before the ports open, joining the output it listens on to the input
    // its answers go to.
    void openUnit()
    {
        sim::attachUnit(unitOut, unitIn);
        openIn(unitIn);
        openOut(unitOut);
    }
    // The frame is taken by value so a temporary can be passed. PortMidi reads from the pointer up
    // to the F7 and ignores any bytes after it.
    void sendSysEx(Bytes frame) { ASSERT_EQ(Pm_WriteSysEx(out_, 0, frame.data()), pmNoError); }
    // An answer's bytes as PortMidi's events hold them: four to an event, the last one padded.
    static Bytes asEvents(Bytes answer)
    {
        // A six-byte ack becomes eight bytes, two events. An eighteen-byte revisions answer
        // becomes twenty, five events.
        while (answer.size() % 4)
            answer.push_back(0);
        return answer;
    }

    // Reads every event waiting now, polling as the program does.
    std::vector<PmEvent> readAll()
    {
        // Pm_Poll itself moves the simulation on: held-back answers and streamed input are handed
        // over as the input is polled. So this loop sees every answer due by now, but not later
        // ones.
        std::vector<PmEvent> events;
        while (Pm_Poll(in_) == 1) {
            PmEvent e{};
            // A read that yields no event, such as one that reports an overflow, ends the loop
            // rather than looping forever.
            if (Pm_Read(in_, &e, 1) != 1)
                break;
            events.push_back(e);
        }
        return events;
    }

    // ---- The unit's switches, set from code and from a list ----

    // A fresh unit behind the unit's ports (opened when they are not), set up by `set`.
    void openUnitFromCode(const std::function<void()> &set)
    {
        // The ports are opened only the first time; later calls keep the same streams open.
        if (!in_)
            openUnit();
        // sim::reset leaves open streams open but detaches the unit and clears its switches and
        // records, so the unit is attached again before `set` changes it.
        sim::reset();
        sim::attachUnit(unitOut, unitIn);
        set();
    }
    // The devices and the unit of a list written as KORVANE_SIM_DEVICES is, the unit first, with
    // the unit's ports open.
    void openUnitFromList(const std::string &list)
    {
        // The device list is read when PortMidi is initialised, so PortMidi is shut down and
        // started again around sim::readDeviceList. The old streams are closed first because they
        // belong to the old session.
        closeStreams();
        Pm_Terminate();
        sim::reset();
        sim::readDeviceList(list);
        ASSERT_EQ(Pm_Initialize(), pmNoError);
        // Putting the unit first in the list makes its in and out devices 0 and 1. These asserts
        // catch a list that puts something ahead of it.
        ASSERT_EQ(sim::findDevice("Simulated Unit In", true), unitIn);
        ASSERT_EQ(sim::findDevice("Simulated Unit Out", false), unitOut);
        openIn(unitIn);
        openOut(unitOut);
    }
    // Runs `body` against a unit set up from code, then against one set up by the list.
    void eachSetup(const std::string &list, const std::function<void()> &set,
                   const std::function<void()> &body)
    {
        {
            // Both runs share the same `body`, so the trace label is what tells a failure from
            // code apart from one from the list.
            SCOPED_TRACE("set from code");
            openUnitFromCode(set);
            body();
        }
        SCOPED_TRACE(list);
        // openUnitFromList closes and reopens everything, so the second run starts with a fresh
        // unit and empty records, whatever the first run left.
        openUnitFromList(list);
        body();
    }

    // A step with an empty answers list expects the frame to draw no input at all.
    struct Step {
        const char *what;
        Bytes frame;
        std::vector<Bytes> answers; // the unit's answers to it, in order
    };
    // Sends each step's frame; each must get exactly its answers, in order, as PortMidi's events and
    // in the unit's record of its answers.
    void expectSteps(const std::vector<Step> &steps)
    {
        // The comparison starts from the answers the unit has already recorded. That lets
        // expectSteps follow other traffic in the same setup and still check only what its own
        // steps add.
        std::vector<Bytes> answers = sim::unitAnswers();
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            // Each step's answers are read right after its frame. With a lagging unit they would
            // not be due yet, so tables of switches use units that answer at once.
            sendSysEx(step.frame);
            Bytes events;
            for (const Bytes &answer : step.answers) {
                const Bytes packed = asEvents(answer);
                events.insert(events.end(), packed.begin(), packed.end());
                answers.push_back(answer);
            }
            // Both the event bytes read and the unit's answer record are checked. The record holds
            // answers without padding or interleaved real-time bytes, while the events hold both.
            EXPECT_EQ(eventBytes(readAll()), events);
        }
        EXPECT_EQ(sim::unitAnswers(), answers);
    }

    // A unit set up by the words of KORVANE_SIM_DEVICES and, to the same effect, from code.
    struct Switches {
        const char *list;
        std::function<void()> set;
        std::vector<Step> steps;
    };
    // Each row is run twice through eachSetup, so the list words and the code switches must give
    // the same traffic.
    void expectSwitches(const std::vector<Switches> &table)
    {
        for (const Switches &c : table)
            eachSetup(c.list, c.set, [&] { expectSteps(c.steps); });
    }

    PortMidiStream *in_ = nullptr;
    PortMidiStream *out_ = nullptr;
};

// ---- Devices ----

TEST_F(SimTest, ListsTheConfiguredDevicesWithNamesAndDirections)
{
    // sim::installed tells whether the simulated service is in place. Without it, every later
    // count and name would come from a real MIDI system.
    ASSERT_TRUE(sim::installed());
    ASSERT_EQ(Pm_CountDevices(), 4);
    struct Expected {
        const char *name;
        const char *interf;
        bool input;
    };
    const Expected expected[] = {{"Unit In", "ALSA", true},
                                 {"Unit Out", "ALSA", false},
                                 {"Keys", "Simulated", true},
                                 {"Synth", "Simulated", false}};
    for (int i = 0; i < 4; ++i) {
        const PmDeviceInfo *info = Pm_GetDeviceInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, expected[i].name);
        EXPECT_STREQ(info->interf, expected[i].interf);
        // PortMidi reports directions as ints. A device here is only one way, so exactly one of
        // input and output is 1.
        EXPECT_EQ(info->input, expected[i].input ? 1 : 0);
        EXPECT_EQ(info->output, expected[i].input ? 0 : 1);
    }
    EXPECT_EQ(sim::findDevice("Synth", false), synthOut);
    // findDevice matches direction as well as name: "Synth" is only an output, so asking for it as
    // an input gives -1.
    EXPECT_EQ(sim::findDevice("Synth", true), -1);
    // The defaults are the first input and the first output in the list, which here are the unit's
    // pair.
    EXPECT_EQ(Pm_GetDefaultInputDeviceID(), unitIn);
    EXPECT_EQ(Pm_GetDefaultOutputDeviceID(), unitOut);
}

TEST_F(SimTest, ReinitialiseSeesTheListSetBeforeIt)
{
    // The device list can only change between a terminate and the next initialise; the fixture's
    // list is still in force until then.
    Pm_Terminate();
    sim::setDevices({{"Only In", "Simulated", true}});
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    ASSERT_EQ(Pm_CountDevices(), 1);
    EXPECT_STREQ(Pm_GetDeviceInfo(0)->name, "Only In");
    EXPECT_EQ(Pm_GetDefaultInputDeviceID(), 0);
    // With no output device in the list there is no default output, so PortMidi gives pmNoDevice.
    EXPECT_EQ(Pm_GetDefaultOutputDeviceID(), pmNoDevice);

    // The list persists across a terminate and a later initialise.
    Pm_Terminate();
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    ASSERT_EQ(Pm_CountDevices(), 1);
    EXPECT_STREQ(Pm_GetDeviceInfo(0)->name, "Only In");
    openIn(0);
    // Input queued on an open stream shows that the re-read list also gives working streams, not
    // only names.
    sim::queueShort(0, Pm_Message(0x90, 0x3C, 0x40));
    EXPECT_EQ(readAll().size(), 1u);
}

TEST_F(SimTest, OpenAndCloseAreSeen)
{
    // sim::isOpen follows PortMidi's open and close calls on the device, and sim::openCount counts
    // every open, including ones already closed. Here that is 2.
    EXPECT_FALSE(sim::isOpen(synthOut));
    openOut(synthOut);
    EXPECT_TRUE(sim::isOpen(synthOut));
    Pm_Close(out_);
    out_ = nullptr;
    EXPECT_FALSE(sim::isOpen(synthOut));
    openOut(synthOut);
    EXPECT_EQ(sim::openCount(synthOut), 2);
}

TEST_F(SimTest, FailedOpenReportsTheHostErrorText)
{
    // An open that fails with this text makes PortMidi return pmHostError, leaves the stream
    // pointer null and keeps the device closed. The text is what Pm_GetHostErrorText then reports.
    sim::failOpen(synthOut, "device is busy");
    EXPECT_EQ(Pm_OpenOutput(&out_, synthOut, nullptr, 100, nullptr, nullptr, 0), pmHostError);
    EXPECT_EQ(out_, nullptr);
    char text[PM_HOST_ERROR_MSG_LEN] = {};
    Pm_GetHostErrorText(text, sizeof text);
    EXPECT_STREQ(text, "device is busy");
    EXPECT_FALSE(sim::isOpen(synthOut));

    // An empty text clears the failure: the open that follows must succeed.
    sim::failOpen(synthOut, "");
    openOut(synthOut);
}

TEST_F(SimTest, FailedWriteReportsTheHostErrorOfTheStream)
{
    openOut(synthOut);
    // The write fails with pmHostError and the message never reaches the record. Clearing the
    // failure with an empty text lets the next identical write through.
    sim::failWrites(synthOut, "cable pulled");
    EXPECT_EQ(Pm_WriteShort(out_, 0, Pm_Message(0x90, 0x3C, 0x40)), pmHostError);
    char text[PM_HOST_ERROR_MSG_LEN] = {};
    Pm_GetHostErrorText(text, sizeof text);
    EXPECT_STREQ(text, "cable pulled");
    EXPECT_TRUE(sim::received(synthOut).empty());

    sim::failWrites(synthOut, "");
    EXPECT_EQ(Pm_WriteShort(out_, 0, Pm_Message(0x90, 0x3C, 0x40)), pmNoError);
    EXPECT_EQ(sim::received(synthOut).size(), 1u);
}

// ---- Output ----

TEST_F(SimTest, OutputReceivesShortMessagesWithTheirLengths)
{
    openOut(synthOut);
    struct Case {
        std::uint32_t message;
        Bytes bytes;
    };
    // Each status byte has its own length on the wire. Note on (0x90) and pitch bend (0xE0) take
    // three bytes, program change (0xC2) and song select (0xF3) take two, and clock (0xF8) takes
    // one. The unused bytes of the message word are not recorded.
    const Case cases[] = {
        {Pm_Message(0x90, 0x3C, 0x40), {0x90, 0x3C, 0x40}},
        {Pm_Message(0xC2, 0x05, 0x00), {0xC2, 0x05}},
        {Pm_Message(0xE0, 0x00, 0x40), {0xE0, 0x00, 0x40}},
        {Pm_Message(0xF3, 0x01, 0x00), {0xF3, 0x01}},
        {Pm_Message(0xF8, 0x00, 0x00), {0xF8}},
    };
    Bytes wire;
    for (const Case &c : cases) {
        ASSERT_EQ(Pm_WriteShort(out_, 0, c.message), pmNoError);
        wire.insert(wire.end(), c.bytes.begin(), c.bytes.end());
    }
    const std::vector<sim::Message> got = sim::received(synthOut);
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, sim::Kind::Short) << i;
        EXPECT_EQ(got[i].bytes, cases[i].bytes) << i;
    }
    // receivedBytes is the concatenation of all recorded messages, the stream as the wire would
    // carry it.
    EXPECT_EQ(sim::receivedBytes(synthOut), wire);
    // Traffic is kept per device: writing to Synth leaves the unit's output record empty.
    EXPECT_TRUE(sim::received(unitOut).empty());
}

TEST_F(SimTest, OutputReceivesASysExExactlyAndStopsAtF7)
{
    openOut(synthOut);
    const Bytes frame{0xF0, 0x7E, 0x7F, 0x34, 0x04, 0x0A, 0x01, 0x00, 0x7F, 0x03, 0xF7};
    Bytes withTail = frame;
    // The two bytes after F7 test that the record stops at the end of the SysEx, as PortMidi does.
    withTail.insert(withTail.end(), {0x11, 0x22}); // PortMidi stops at the F7
    ASSERT_EQ(Pm_WriteSysEx(out_, 0, withTail.data()), pmNoError);
    ASSERT_EQ(Pm_WriteShort(out_, 0, Pm_Message(0x80, 0x3C, 0x00)), pmNoError);
    const std::vector<sim::Message> got = sim::received(synthOut);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, sim::Kind::SysEx);
    EXPECT_EQ(got[0].bytes, frame);
    EXPECT_EQ(got[1].kind, sim::Kind::Short);
    Bytes wire = frame;
    wire.insert(wire.end(), {0x80, 0x3C, 0x00});
    EXPECT_EQ(sim::receivedBytes(synthOut), wire);
}

TEST_F(SimTest, RealtimeWrittenInsideASysExStandsWhereItWasSent)
{
    openOut(synthOut);
    // F0 7E 7F 11, then a clock, then 00 F7. PortMidi 217 sends the clock through write_realtime
    // and then also writes its event's four bytes as SysEx data; the record shows both.
    std::vector<PmEvent> events = {{static_cast<PmMessage>(0x117F7EF0), 0},
                                   {static_cast<PmMessage>(0xF8), 0},
                                   {static_cast<PmMessage>(0x0000F700), 0}};
    // The first event starts a SysEx, the second is a lone clock word, and the third holds 00 F7
    // in its low bytes, ending the SysEx.
    ASSERT_EQ(Pm_Write(out_, events.data(), static_cast<int32_t>(events.size())), pmNoError);
    const std::vector<sim::Message> got = sim::received(synthOut);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, sim::Kind::Realtime);
    EXPECT_EQ(got[0].bytes, Bytes{0xF8});
    EXPECT_EQ(got[1].kind, sim::Kind::SysEx);
    // The clock's event counts as four SysEx data bytes, F8 00 00 00, between 11 and the closing
    // 00 F7. The Realtime record holds the same clock on its own, ahead of the SysEx, because the
    // SysEx is recorded only once it ends.
    EXPECT_EQ(got[1].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x11, 0xF8, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    // The wire stream carries the clock twice: once sent straight away and once inside the SysEx
    // data.
    EXPECT_EQ(sim::receivedBytes(synthOut),
              (Bytes{0xF0, 0x7E, 0x7F, 0x11, 0xF8, 0xF8, 0x00, 0x00, 0x00, 0x00, 0xF7}));
}

TEST_F(SimTest, SysExCutOffByCloseIsPartial)
{
    openOut(synthOut);
    // A single event F0 7E 7F 11 opens a SysEx with no F7. Closing the stream ends it, and it is
    // recorded as Partial with just those four bytes.
    PmEvent start{static_cast<PmMessage>(0x117F7EF0), 0};
    ASSERT_EQ(Pm_Write(out_, &start, 1), pmNoError);
    Pm_Close(out_);
    out_ = nullptr;
    const std::vector<sim::Message> got = sim::received(synthOut);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, sim::Kind::Partial);
    EXPECT_EQ(got[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x11}));
}

// ---- Input ----

TEST_F(SimTest, InputDeliversASysExFourBytesPerEvent)
{
    openIn(keysIn);
    // sim::pendingInput counts queued messages, not events: one SysEx is 1 pending. Through
    // PortMidi it arrives as two events, 0x7F7F7EF0 and 0x0000F700.
    sim::queueBytes(keysIn, {0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7});
    EXPECT_EQ(sim::pendingInput(keysIn), 1u);
    const std::vector<PmEvent> events = readAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(events[0].message), 0x7F7F7EF0u);
    EXPECT_EQ(static_cast<std::uint32_t>(events[1].message), 0x0000F700u);
    EXPECT_EQ(sim::pendingInput(keysIn), 0u);
}

TEST_F(SimTest, InputWaitsForTheOpenAndIsDroppedAtClose)
{
    // Input queued before the device is opened waits and is delivered once the stream opens.
    sim::queueShort(keysIn, Pm_Message(0x90, 0x3C, 0x40));
    openIn(keysIn);
    std::vector<PmEvent> events = readAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(events[0].message),
              static_cast<std::uint32_t>(Pm_Message(0x90, 0x3C, 0x40)));

    // Input still queued when the stream closes is dropped: pending is 0 after close, and a new
    // open reads nothing.
    sim::queueShort(keysIn, Pm_Message(0x80, 0x3C, 0x40));
    Pm_Close(in_);
    in_ = nullptr;
    EXPECT_EQ(sim::pendingInput(keysIn), 0u);
    openIn(keysIn);
    EXPECT_TRUE(readAll().empty());
}

// A message word queued on its own reaches PortMidi as its bytes on the wire would: nothing for a
// byte the sequencer makes no event of, and an F7 only as the end of a SysEx.
TEST_F(SimTest, QueuedShortMessagesArriveAsTheWireDeliversThem)
{
    openIn(keysIn);
    // 0xF7 outside a SysEx and the undefined status bytes F4, F5, F9 and FD give no events. Only
    // the note on after them comes through.
    for (const std::uint32_t lone : {0xF7u, 0xF4u, 0xF5u, 0xF9u, 0xFDu})
        sim::queueShort(keysIn, lone);
    sim::queueShort(keysIn, Pm_Message(0x90, 0x3C, 0x40));
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0x90, 0x3C, 0x40, 0x00}));

    sim::queueBytes(keysIn, {0xF0, 0x7E, 0x7F, 0x7F, 0x00});
    sim::queueShort(keysIn, 0xF8);
    sim::queueShort(keysIn, 0xF7);
    // The five bytes open a SysEx. The clock queued next is a data word within it, and the lone F7
    // ends it, so all three form one SysEx of two events.
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF8, 0xF7, 0x00}));
}

TEST_F(SimTest, InputSysExQueuedInPiecesArrivesWhole)
{
    openIn(keysIn);
    sim::queueBytes(keysIn, {0xF0, 0x7E, 0x7F, 0x21, 0x06});
    // The SysEx is not finished, so only the first full group of four bytes is an event yet. The
    // fifth byte, 06, waits for more.
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x21}));
    sim::queueBytes(keysIn, {0x01, 0x00, 0x02, 0x05, 0x00, 0x1A, 0x00, 0xF7});
    // The held 06 leads the second read. The SysEx ends at F7, and the last event is padded with
    // three zeros.
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0x06, 0x01, 0x00, 0x02, 0x05, 0x00, 0x1A, 0x00, 0xF7, 0, 0, 0}));
    // Once the SysEx has ended, data bytes are stray again.
    sim::queueBytes(keysIn, {0x01, 0x02});
    EXPECT_TRUE(readAll().empty());
}

TEST_F(SimTest, AStreamOfInputArrivesOneMessageAtEverySecondPoll)
{
    openIn(keysIn);
    // sim::queueStream feeds its messages one every second poll: the first poll gives nothing, the
    // second hands over one, and two stay pending.
    sim::queueStream(keysIn, {Pm_Message(0xB0, 1, 1), Pm_Message(0xB0, 1, 2), Pm_Message(0xB0, 1, 3)});
    EXPECT_EQ(Pm_Poll(in_), 0);
    EXPECT_EQ(Pm_Poll(in_), 1);
    EXPECT_EQ(sim::pendingInput(keysIn), 2u);
    // Each read polls the device as well: the stream keeps coming while it is read.
    EXPECT_EQ(readAll().size(), 3u);
    EXPECT_EQ(sim::pendingInput(keysIn), 0u);
}

// What the program reads for a wire byte string, through PortMidi's default filter (active sensing
// dropped) and with no filter at all.
TEST_F(SimTest, InputBytesThroughPortMidiFilters)
{
    struct Case {
        const char *name;
        Bytes wire;
        std::int32_t filter;
        Bytes expected; // the events' bytes, four per event
    };
    // Each case gives the wire bytes, the filter, and the event bytes expected, four per event,
    // including padding.
    const Case cases[] = {
        {"active sensing dropped by default",
         {0xFE, 0x90, 0x3C, 0x40, 0xFE},
         PM_FILT_ACTIVE,
         {0x90, 0x3C, 0x40, 0x00}},
        {"active sensing kept without a filter",
         {0xFE, 0x90, 0x3C, 0x40},
         0,
         {0xFE, 0x00, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x00}},
        {"clock inside a SysEx takes a place in its events",
         {0xF0, 0x7E, 0xF8, 0x7F, 0x7F, 0x00, 0xF7},
         PM_FILT_ACTIVE,
         {0xF0, 0x7E, 0xF8, 0x7F, 0x7F, 0x00, 0xF7, 0x00}},
        {"clock inside a SysEx dropped by the clock filter",
         {0xF0, 0x7E, 0xF8, 0x7F, 0x7F, 0x00, 0xF7},
         PM_FILT_ACTIVE | PM_FILT_CLOCK,
         {0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}},
        // PortMidi drops the data but still hands on the F0 as an event of its own.
        {"SysEx data dropped by the SysEx filter",
         {0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0xC1, 0x07},
         PM_FILT_SYSEX,
         {0xF0, 0x00, 0x00, 0x00, 0xC1, 0x07, 0x00, 0x00}},
        {"stray data bytes are dropped",
         {0x01, 0x02, 0xB0, 0x07, 0x64},
         PM_FILT_ACTIVE,
         {0xB0, 0x07, 0x64, 0x00}},
        // The sequencer has no event for them.
        {"an F7 outside a SysEx gives nothing", {0xF7, 0xC1, 0x07, 0xF7}, 0, {0xC1, 0x07, 0x00, 0x00}},
        {"undefined status bytes give nothing",
         {0xF4, 0xF5, 0xF9, 0xFD, 0xF0, 0x7E, 0xF9, 0xFD, 0x7F, 0xF7},
         0,
         {0xF0, 0x7E, 0x7F, 0xF7}},
    };
    // Every case opens a fresh stream and closes it at the end, so one case's filter does not
    // carry into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openIn(keysIn);
        ASSERT_EQ(Pm_SetFilter(in_, c.filter), pmNoError);
        sim::queueBytes(keysIn, c.wire);
        EXPECT_EQ(eventBytes(readAll()), c.expected);
        Pm_Close(in_);
        in_ = nullptr;
    }
}

// ---- The unit ----

TEST_F(SimTest, FramesArePackedSevenIntoEight)
{
    // Twenty-two bytes 0x80 to 0x95, all with bit 7 set.
    Bytes block;
    for (int b = 0x80; b <= 0x95; ++b)
        block.push_back(static_cast<std::uint8_t>(b));
    // Length 0x16 is 22 unpacked bytes. They are packed as three groups of seven, each followed by
    // high-bit byte 7F, and one group of one byte (0x15) with high-bit byte 01.
    EXPECT_EQ(sim::packFrame(0x04, block),
              (Bytes{0xF0, 0x7E, 0x7F, 0x04, 0x16, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                     0x06, 0x7F, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x7F, 0x0E,
                     0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x7F, 0x15, 0x01, 0xF7}));
    // In a group, byte i's bit 7 goes to bit (group length - 1 - i) of the high-bit byte. 0xFF
    // first of seven gives 0x40, and 0x81 alone in its group gives 0x01.
    EXPECT_EQ(sim::packFrame(0x04, {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x81}),
              (Bytes{0xF0, 0x7E, 0x7F, 0x04, 0x08, 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x40, 0x01, 0x01,
                     0xF7}));
    // An empty payload is just length 00 and F7, with no groups at all.
    EXPECT_EQ(sim::packFrame(0x11, {}), (Bytes{0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7}));
}

TEST_F(SimTest, UnitDecodesAPackedBlockAndAcknowledgesIt)
{
    openUnit();
    // This is the second packFrame case: eight bytes under code 0x04, whose decoding must give
    // back FF 01 .. 06 81.
    sendSysEx(
        {0xF0, 0x7E, 0x7F, 0x04, 0x08, 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x40, 0x01, 0x01, 0xF7});
    const std::vector<sim::Command> commands = sim::unitCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].valid) << commands[0].error;
    EXPECT_EQ(commands[0].code, 0x04);
    EXPECT_EQ(commands[0].payload, (Bytes{0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x81}));
    // The block's bytes start the image. No empty block has come yet, so the image is not
    // complete.
    EXPECT_EQ(sim::unitImage(), commands[0].payload);
    EXPECT_FALSE(sim::unitImageComplete());
    // The acknowledgement F0 7E 7F 7F 00 F7 arrives as two events.
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}));
}

TEST_F(SimTest, UnitAnswersEachCommand)
{
    openUnit();
    struct Case {
        const char *name;
        Bytes frame;
        Bytes answer; // empty: no answer
    };
    // Each frame is sent in turn to the same unit, so later cases see the effects of earlier ones,
    // such as the address set here.
    const Case cases[] = {
        {"enable update", {0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7}, ack},
        {"revisions",
         {0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7},
         {0xF0, 0x7E, 0x7F, 0x21, 0x0A, 0x01, 0x00, 0x02, 0x05, 0x00, 0x1A, 0x03, 0x00, 0x01, 0x00, 0x2C,
          0x00, 0xF7}},
        {"read address",
         {0xF0, 0x7E, 0x7F, 0x33, 0x00, 0xF7},
         {0xF0, 0x7E, 0x7F, 0x43, 0x04, 0x0A, 0x01, 0x00, 0x7F, 0x03, 0xF7}},
        {"set address", {0xF0, 0x7E, 0x7F, 0x34, 0x04, 0x0C, 0x22, 0x38, 0x4E, 0x00, 0xF7}, ack},
        {"read the new address",
         {0xF0, 0x7E, 0x7F, 0x33, 0x00, 0xF7},
         {0xF0, 0x7E, 0x7F, 0x43, 0x04, 0x0C, 0x22, 0x38, 0x4E, 0x00, 0xF7}},
        {"reset", {0xF0, 0x7E, 0x7F, 0x03, 0x00, 0xF7}, ack},
        {"factory settings", {0xF0, 0x7E, 0x7F, 0x32, 0x00, 0xF7}, ack},
        {"unknown command", {0xF0, 0x7E, 0x7F, 0x50, 0x00, 0xF7}, nak},
        {"length larger than the frame", {0xF0, 0x7E, 0x7F, 0x04, 0x02, 0x01, 0x00, 0xF7}, nak},
        {"length smaller than the frame", {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x01, 0x00, 0x00, 0xF7}, nak},
        {"high-bit byte beyond its group", {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x01, 0x02, 0xF7}, nak},
        {"set address with three bytes", {0xF0, 0x7E, 0x7F, 0x34, 0x03, 0x01, 0x02, 0x03, 0x00, 0xF7}, nak},
        {"payload on a plain command", {0xF0, 0x7E, 0x7F, 0x03, 0x01, 0x01, 0x00, 0xF7}, nak},
        {"another device byte", {0xF0, 0x7E, 0x10, 0x11, 0x00, 0xF7}, {}},
        {"not a unit frame", {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sendSysEx(c.frame);
        EXPECT_EQ(eventBytes(readAll()), asEvents(c.answer));
        const std::vector<sim::Command> commands = sim::unitCommands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().frame, c.frame);
        // A command counts as valid when it was acknowledged, or when it drew a data answer longer
        // than six bytes whose code byte is not 7E. A nak or no answer at all marks it invalid.
        EXPECT_EQ(commands.back().valid, c.answer == ack || (c.answer.size() > 6 && c.answer[3] != 0x7E));
    }
    // The set-address frame carried 0C 22 38 4E with high-bit byte 00, which is 12, 34, 56, 78,
    // and it is still in place after reset and factory settings.
    EXPECT_EQ(sim::unitAddress(), (Bytes{12, 34, 56, 78}));
}

// A unit that acknowledges firmware blocks only: the requests get their answers, a block its
// acknowledgement (a negative one when malformed), and every other frame nothing at all. It takes
// the frames as the other kind does.
TEST_F(SimTest, BlocksOnlyUnitAcknowledgesNothingButBlocks)
{
    openUnit();
    // The mode is switched after the ports open, on the unit openUnit attached.
    sim::setUnitMode(sim::Mode::BlocksOnly);
    const struct {
        const char *name;
        Bytes frame;
        Bytes answer; // empty: no answer
    } cases[] = {
        {"enable update", {0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7}, {}},
        {"block", sim::packFrame(0x04, {0xC1}), ack},
        {"malformed block", {0xF0, 0x7E, 0x7F, 0x04, 0x02, 0x01, 0x00, 0xF7}, nak},
        {"set address", sim::packFrame(0x34, {12, 34, 56, 78}), {}},
        {"read address", {0xF0, 0x7E, 0x7F, 0x33, 0x00, 0xF7}, sim::packFrame(0x43, {12, 34, 56, 78})},
        {"revisions",
         {0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7},
         sim::packFrame(0x21, {1, 0, 2, 5, 0, 0x1A, 3, 1, 0, 0x2C})},
        {"reset", {0xF0, 0x7E, 0x7F, 0x03, 0x00, 0xF7}, {}},
        {"unknown command", {0xF0, 0x7E, 0x7F, 0x50, 0x00, 0xF7}, {}},
        {"payload on a plain command", {0xF0, 0x7E, 0x7F, 0x03, 0x01, 0x01, 0x00, 0xF7}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sendSysEx(c.frame);
        EXPECT_EQ(eventBytes(readAll()), asEvents(c.answer));
    }
    // Only the well-formed block went into the image; the malformed one was refused and kept
    // nothing.
    EXPECT_EQ(sim::unitImage(), Bytes{0xC1});
    // Set address got no answer in this mode, yet it still changed the address, as the
    // read-address answer in the table already showed.
    EXPECT_EQ(sim::unitAddress(), (Bytes{12, 34, 56, 78}));
}

// A unit that does not examine the device byte takes and answers frames for any device.
TEST_F(SimTest, UnitThatTakesAnyDeviceByteAnswersFramesForOtherDevices)
{
    openUnit();
    sim::setUnitTakesAnyDevice(true);
    // The third argument of packFrame is the device byte. Here it is 0x00 instead of the 7F used
    // by default.
    sendSysEx(sim::packFrame(0x04, {0x41}, 0x00));
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}));
    EXPECT_EQ(sim::unitImage(), Bytes{0x41});
    sim::setUnitTakesAnyDevice(false);
    // After the switch is cleared, a frame for device 0 gets no answer and leaves the image as it
    // was.
    sendSysEx(sim::packFrame(0x04, {0x42}, 0x00));
    EXPECT_TRUE(readAll().empty());
    EXPECT_EQ(sim::unitImage(), Bytes{0x41});
}

TEST_F(SimTest, UnitRejectsABlockLongerThanTwentyTwoBytes)
{
    openUnit();
    // Twenty-three bytes is one more than a block may hold. The unit sends a nak and stores
    // nothing.
    sendSysEx(sim::packFrame(0x04, Bytes(23, 0x55)));
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7E, 0x00, 0xF7, 0x00, 0x00}));
    EXPECT_TRUE(sim::unitImage().empty());
}

TEST_F(SimTest, UnitShortRevisionAnswer)
{
    openUnit();
    // A six-byte revision packs as one group of six with high-bit byte 00. That makes a
    // thirteen-byte answer, padded to sixteen in four events.
    sim::setUnitRevision({0x01, 0x00, 0x02, 0x05, 0x00, 0x1A});
    sendSysEx({0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7});
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x21, 0x06, 0x01, 0x00, 0x02, 0x05, 0x00, 0x1A,
                                            0x00, 0xF7, 0x00, 0x00, 0x00}));
}

TEST_F(SimTest, UnitKeepsTheImageUntilTheEmptyBlock)
{
    openUnit();
    Bytes image;
    for (int i = 0; i < 23; ++i)
        image.push_back(static_cast<std::uint8_t>(0x70 + i * 7)); // crosses 0x80
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    // The 23 bytes go as a full 22-byte block and a 1-byte block; only the empty block after them
    // completes the image.
    sendSysEx(sim::packFrame(0x04, Bytes(image.begin(), image.begin() + 22)));
    sendSysEx(sim::packFrame(0x04, Bytes(image.begin() + 22, image.end())));
    EXPECT_FALSE(sim::unitImageComplete());
    sendSysEx(sim::packFrame(0x04, {}));
    EXPECT_TRUE(sim::unitImageComplete());
    EXPECT_EQ(sim::unitImage(), image);
    // The block sizes recorded are 22, 1 and the empty block's 0.
    EXPECT_EQ(sim::unitBlockSizes(), (std::vector<std::size_t>{22, 1, 0}));
    // The enable and three blocks are each acknowledged with six bytes padded into two events,
    // eight events in all.
    EXPECT_EQ(readAll().size(), 4u * 2u) << "four acknowledgements of two events each";

    // A block after the end starts a new image; so does an enable.
    sendSysEx(sim::packFrame(0x04, {0x01}));
    EXPECT_EQ(sim::unitImage(), Bytes{0x01});
    EXPECT_FALSE(sim::unitImageComplete());
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    EXPECT_TRUE(sim::unitImage().empty());
}

// Checking the image only: the unit answers as before, keeps nothing of the traffic, and tells
// whether the blocks made up exactly the expected image.
TEST_F(SimTest, UnitThatChecksTheImageOnlyKeepsNothingAndTellsWhetherItIsIntact)
{
    const Bytes expected{0x01, 0x82, 0x03, 0x84, 0x05};
    struct Case {
        const char *what;
        std::vector<Bytes> blocks; // before the empty block
        bool intact;
    };
    const Case cases[] = {
        {"the image whole", {{0x01, 0x82, 0x03}, {0x84, 0x05}}, true},
        {"one byte differs", {{0x01, 0x82, 0x03}, {0x84, 0x06}}, false},
        {"one byte short", {{0x01, 0x82, 0x03}, {0x84}}, false},
        {"one byte over", {{0x01, 0x82, 0x03}, {0x84, 0x05, 0x00}}, false},
    };
    openUnit();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // sim::checkImageOnly is set again for each case, and each case starts with an enable, so
        // every check starts from a fresh image.
        sim::checkImageOnly(expected);
        sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
        for (const Bytes &block : c.blocks)
            sendSysEx(sim::packFrame(0x04, block));
        EXPECT_FALSE(sim::unitImageCheck().complete);
        sendSysEx(sim::packFrame(0x04, {}));
        const sim::ImageCheck check = sim::unitImageCheck();
        EXPECT_TRUE(check.complete);
        EXPECT_EQ(check.intact, c.intact);
        // blocks counts the empty block as well, so two data blocks give 3.
        EXPECT_EQ(check.blocks, c.blocks.size() + 1);
        // The enable, the data blocks and the empty block are each acknowledged with two events.
        EXPECT_EQ(readAll().size(), (c.blocks.size() + 2) * 2u) << "every frame acknowledged";
        // In this mode nothing is kept: no output record, no commands, answers, image or block
        // sizes. Only the check result is left.
        EXPECT_TRUE(sim::received(unitOut).empty());
        EXPECT_TRUE(sim::receivedBytes(unitOut).empty());
        EXPECT_TRUE(sim::unitCommands().empty());
        EXPECT_TRUE(sim::unitAnswers().empty());
        EXPECT_TRUE(sim::unitImage().empty());
        EXPECT_TRUE(sim::unitBlockSizes().empty());
    }
}

// Blocks of every length up to 22, their bytes using bit 7 in every place of a group, come out whole
// and in order: the groups of seven end at 7, 14 and 21 bytes.
TEST_F(SimTest, UnitTakesBlocksOfEveryLength)
{
    openUnit();
    Bytes image;
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 22; ++n) {
        Bytes block;
        for (std::size_t i = 0; i < n; ++i)
            block.push_back(static_cast<std::uint8_t>(n * 37 + i * 101));
        sendSysEx(sim::packFrame(0x04, block));
        image.insert(image.end(), block.begin(), block.end());
        sizes.push_back(n);
    }
    // The empty block after blocks 1 to 22 completes the image: 23 blocks, each acknowledged.
    sendSysEx(sim::packFrame(0x04, {}));
    sizes.push_back(0);
    for (const sim::Command &c : sim::unitCommands())
        EXPECT_TRUE(c.valid) << c.error;
    EXPECT_EQ(sim::unitImage(), image);
    EXPECT_EQ(sim::unitBlockSizes(), sizes);
    EXPECT_TRUE(sim::unitImageComplete());
    EXPECT_EQ(readAll().size(), 23u * 2u) << "an acknowledgement of two events for each block";
}

TEST_F(SimTest, LaggingUnitAnswersAfterItsPolls)
{
    openUnit();
    // With a lag of three, the answer is held back for three polls and handed over at the fourth.
    sim::setUnitLag(3);
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    for (int poll = 1; poll <= 3; ++poll)
        EXPECT_EQ(Pm_Poll(in_), 0) << "poll " << poll;
    EXPECT_EQ(Pm_Poll(in_), 1);
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}));

    // Two frames at once: the unit takes its polls for the second after the first.
    sendSysEx({0xF0, 0x7E, 0x7F, 0x03, 0x00, 0xF7});
    // The second frame's lag is counted only after the first answer is handed over. So the second
    // answer needs three more empty polls and comes at the fourth.
    sendSysEx({0xF0, 0x7E, 0x7F, 0x32, 0x00, 0xF7});
    for (int poll = 1; poll <= 3; ++poll)
        EXPECT_EQ(Pm_Poll(in_), 0) << "poll " << poll;
    EXPECT_EQ(Pm_Poll(in_), 1);
    PmEvent events[4];
    // Only the first ack, two events, is readable at that poll.
    EXPECT_EQ(Pm_Read(in_, events, 4), 2) << "the first answer only";
    for (int poll = 1; poll <= 2; ++poll)
        EXPECT_EQ(Pm_Poll(in_), 0) << "poll " << poll;
    EXPECT_EQ(Pm_Poll(in_), 1);
}

// Blocks sent ahead of their acknowledgements are seen; an Enable begins a new image and a new count.
TEST_F(SimTest, UnitCountsTheBlocksStillUnansweredAtEachBlock)
{
    openUnit();
    sim::setUnitLag(3);
    sendSysEx(sim::packFrame(0x04, {1}));
    sendSysEx(sim::packFrame(0x04, {2}));
    // Lag three keeps both acks back, so block 3 is sent with 2 blocks unanswered.
    readAll(); // not yet: the answers are held back
    sendSysEx(sim::packFrame(0x04, {3}));
    // Five rounds of polling let every held-back ack through, so block 4 finds none unanswered:
    // the counts are 0, 1, 2, 0.
    for (int poll = 0; poll < 5; ++poll)
        readAll();
    sendSysEx(sim::packFrame(0x04, {4}));
    EXPECT_EQ(sim::unitUnansweredBeforeEachBlock(), (std::vector<std::size_t>{0, 1, 2, 0}));

    // The enable starts a new image and a new count, so the list restarts with the next block.
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    sendSysEx(sim::packFrame(0x04, {1}));
    EXPECT_EQ(sim::unitUnansweredBeforeEachBlock(), std::vector<std::size_t>{0})
        << "the answer to the last block of the image before does not count";
}

// An answer is never readable before the delay has passed since the frame went out, however often
// the input is polled; it comes once the delay has passed (bounded generously).
TEST_F(SimTest, DelayedUnitAnswersNoSoonerThanItsDelay)
{
    openUnit();
    constexpr auto delay = std::chrono::milliseconds(30);
    sim::setUnitDelay(delay);
    const auto sent = std::chrono::steady_clock::now();
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    // Busy polling is bounded at ten seconds so a unit that never answers ends the loop instead of
    // hanging the test.
    while (Pm_Poll(in_) == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
    }
    EXPECT_GE(std::chrono::steady_clock::now() - sent, delay);
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}));
}

TEST_F(SimTest, SilentUnitTakesBlocksButNeverAnswers)
{
    openUnit();
    sim::setUnitMode(sim::Mode::Silent);
    // The block and the request are recorded and the block goes into the image, but no poll ever
    // brings an answer.
    sendSysEx(sim::packFrame(0x04, {0x81, 0x02}));
    sendSysEx({0xF0, 0x7E, 0x7F, 0x11, 0x00, 0xF7});
    for (int poll = 0; poll < 50; ++poll)
        EXPECT_EQ(Pm_Poll(in_), 0);
    EXPECT_EQ(sim::unitImage(), (Bytes{0x81, 0x02}));
    EXPECT_EQ(sim::unitCommands().size(), 2u);
    EXPECT_TRUE(sim::unitAnswers().empty());
}

TEST_F(SimTest, NakUnitRejectsEverythingRequestsIncludedAndKeepsNothing)
{
    openUnit();
    sim::setUnitMode(sim::Mode::Nak);
    // In Nak mode every frame, requests included, gets a nak: five frames, five naks.
    sendSysEx(sim::packFrame(0x04, {0x01}));
    sendSysEx(readRevisions);
    sendSysEx(readAddress);
    sendSysEx(sim::packFrame(0x34, {12, 34, 56, 78}));
    sendSysEx(sim::packFrame(0x04, {}));
    const Bytes nakEvents = asEvents(nak);
    Bytes expected;
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), nakEvents.begin(), nakEvents.end());
    EXPECT_EQ(eventBytes(readAll()), expected);
    EXPECT_EQ(sim::unitCommands().size(), 5u);
    EXPECT_TRUE(sim::unitImage().empty());
    EXPECT_TRUE(sim::unitBlockSizes().empty());
    EXPECT_FALSE(sim::unitImageComplete());
    // The set-address frame was refused, so the address is still the default 10, 1, 128, 255.
    EXPECT_EQ(sim::unitAddress(), (Bytes{10, 1, 128, 255}));
}

// Four blocks, `before` of them sent before the count is set: the unit answers `answered` of them,
// with the clock it sends ahead of each answer, and takes all four.
TEST_F(SimTest, UnitFallsSilentAfterItsFrames)
{
    struct Case {
        const char *name;
        int before;
        int silentAfter;
        std::size_t answered;
    };
    // The silent count covers frames from the setUnitSilentAfter call. With before = 1, block 0 is
    // answered before the call and blocks 1 and 2 after it, 3 in all. A negative count never
    // silences the unit.
    const Case cases[] = {
        {"never", 0, -1, 4},
        {"any negative count is never", 0, -7, 4},
        {"at once", 0, 0, 0},
        {"after two frames", 0, 2, 2},
        {"counted from the call", 1, 2, 3},
        {"a count beyond the frames sent", 0, 9, 4},
    };
    // Each answer is one clock event followed by the ack's two events, three events in all.
    const Bytes clockAndAck{0xF8, 0x00, 0x00, 0x00, 0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00};
    openUnit();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean unit. The streams stay open across sim::reset, so only the
        // unit is attached again.
        sim::reset();
        sim::attachUnit(unitOut, unitIn);
        ASSERT_TRUE(sim::setUnitRealtimeBetween({0xF8}));
        Bytes image;
        for (int block = 0; block < 4; ++block) {
            if (block == c.before)
                sim::setUnitSilentAfter(c.silentAfter);
            // Every block carries a byte with bit 7 set, so the image check also covers the
            // high-bit packing.
            const Bytes data{static_cast<std::uint8_t>(0x80 | block), static_cast<std::uint8_t>(block)};
            sendSysEx(sim::packFrame(0x04, data));
            image.insert(image.end(), data.begin(), data.end());
        }
        Bytes expected;
        for (std::size_t i = 0; i < c.answered; ++i)
            expected.insert(expected.end(), clockAndAck.begin(), clockAndAck.end());
        EXPECT_EQ(eventBytes(readAll()), expected);
        EXPECT_EQ(sim::unitAnswers().size(), c.answered);
        EXPECT_EQ(sim::unitImage(), image);
    }
}

TEST_F(SimTest, UnitInterleavesRealtimeInItsAnswers)
{
    openUnit();
    // A clock goes into an answer after every two bytes: F0 7E, F8, 7F 7F, F8, 00 F7. None follows
    // the last pair.
    sim::setUnitInterleave(0xF8, 2);
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    // On the wire: F0 7E F8 7F 7F F8 00 F7; PortMidi keeps each clock in its place in the events.
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0xF8, 0x7F, 0x7F, 0xF8, 0x00, 0xF7}));
    ASSERT_EQ(sim::unitAnswers().size(), 1u);
    // The unit's answer record holds the ack without the clocks put inside it on the wire.
    EXPECT_EQ(sim::unitAnswers()[0], (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7}));
}

// Real-time bytes between the unit's answers arrive as events of their own ahead of each answer;
// those inside an answer stay in its SysEx events.
TEST_F(SimTest, UnitSendsRealtimeBetweenItsAnswers)
{
    struct Case {
        const char *name;
        Bytes between;
        int every; // a clock inside each answer after every this many bytes (0: none)
        std::int32_t filter;
        Bytes perAnswer; // the events' bytes read for each answer, four per event
    };
    const Case cases[] = {
        {"clock and active sensing, nothing filtered",
         {0xF8, 0xFE},
         0,
         0,
         {0xF8, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}},
        {"active sensing dropped by the default filter",
         {0xFE, 0xF8, 0xFE},
         0,
         PM_FILT_ACTIVE,
         {0xF8, 0x00, 0x00, 0x00, 0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}},
        {"between the answers and inside them",
         {0xFE},
         2,
         0,
         {0xFE, 0x00, 0x00, 0x00, 0xF0, 0x7E, 0xF8, 0x7F, 0x7F, 0xF8, 0x00, 0xF7}},
    };
    openUnit();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::attachUnit(unitOut, unitIn);
        ASSERT_TRUE(sim::setUnitRealtimeBetween(c.between));
        // An `every` of 0 puts no clock inside the answers. The between bytes still come before
        // each answer.
        sim::setUnitInterleave(0xF8, c.every);
        ASSERT_EQ(Pm_SetFilter(in_, c.filter), pmNoError);
        sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
        sendSysEx({0xF0, 0x7E, 0x7F, 0x03, 0x00, 0xF7});
        Bytes expected = c.perAnswer;
        // Both frames get the same answer, so the expected bytes are one answer's events twice.
        expected.insert(expected.end(), c.perAnswer.begin(), c.perAnswer.end());
        EXPECT_EQ(eventBytes(readAll()), expected);
    }
}

TEST_F(SimTest, RealtimeBetweenAnswersComesWhileALateAnswerIsHeldBack)
{
    openUnit();
    sim::setUnitLag(2);
    ASSERT_TRUE(sim::setUnitRealtimeBetween({0xF8}));
    // A list with a byte that is not real-time is rejected. The earlier {F8} setting stays in
    // force, as the clock read next shows.
    EXPECT_FALSE(sim::setUnitRealtimeBetween({0xFE, 0x90})) << "0x90 is not a real-time byte";
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    // At the first poll the ack is still held back by the lag, but the real-time byte that goes
    // before it is already there.
    ASSERT_EQ(Pm_Poll(in_), 1);
    PmEvent clock{};
    ASSERT_EQ(Pm_Read(in_, &clock, 1), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(clock.message), 0xF8u);
    EXPECT_EQ(sim::pendingInput(unitIn), 1u) << "the answer is still held back";
    EXPECT_EQ(eventBytes(readAll()), (Bytes{0xF0, 0x7E, 0x7F, 0x7F, 0x00, 0xF7, 0x00, 0x00}));
}

TEST_F(SimTest, UnitAnswersAreLostWhileItsInputIsClosed)
{
    sim::attachUnit(unitOut, unitIn);
    openOut(unitOut);
    // The unit answers and records its answer even though its input is not open. The answer is
    // lost: opening the input afterwards reads nothing.
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    EXPECT_EQ(sim::unitAnswers().size(), 1u);
    openIn(unitIn);
    EXPECT_TRUE(readAll().empty());
}

TEST_F(SimTest, ResetClearsTrafficAndDetachesTheUnit)
{
    openUnit();
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    // sim::reset clears the records and detaches the unit but leaves the open streams open.
    sim::reset();
    EXPECT_TRUE(sim::received(unitOut).empty());
    EXPECT_TRUE(sim::unitCommands().empty());
    EXPECT_EQ(sim::pendingInput(unitIn), 0u);
    EXPECT_TRUE(sim::isOpen(unitOut)) << "open streams stay open";
    // With the unit detached, the same frame is recorded on the output but reaches no unit: no
    // command is logged.
    sendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x00, 0xF7});
    EXPECT_TRUE(sim::unitCommands().empty());
    EXPECT_EQ(sim::received(unitOut).size(), 1u);
}

// ---- The unit's switches: each frame heard and the answers it gets ----

Bytes blockFrame(Bytes payload)
{
    return sim::packFrame(0x04, payload);
}

TEST_F(SimTest, UnitThatAcknowledgesRequestsAcknowledgesThemAfterTheirAnswer)
{
    // A revisions request with one stray 00 after its empty payload, so the frame is malformed.
    const Bytes strayRevisions{0xF0, 0x7E, 0x7F, 0x11, 0x00, 0x00, 0xF7};
    // Each row checks one set of list words against the same setup made through the sim:: calls.
    expectSwitches({
        {"unit:acks-requests",
         [] { sim::setUnitAcksRequests(true); },
         {{"revisions", readRevisions, {revisionData, ack}},
          {"address", readAddress, {addressData, ack}},
          {"enable", enableUpdate, {ack}},
          {"revisions in download mode", readRevisions, {revisionData, ack}},
          {"block", blockFrame({0x41}), {ack}},
          {"reset", resetUnit, {ack}},
          {"revisions with a stray byte, refused as malformed", strayRevisions, {nak}},
          {"unknown command", {0xF0, 0x7E, 0x7F, 0x50, 0x00, 0xF7}, {nak}}}},
        {"unit:acks-requests:download-requests:refuse",
         [] {
             // Refused requests in download mode get a nak, then the ack that acks-requests adds
             // after every request.
             sim::setUnitAcksRequests(true);
             sim::setUnitDownloadRequests(sim::DownloadRequests::Refuse);
         },
         {{"enable", enableUpdate, {ack}},
          {"revisions refused", readRevisions, {nak, ack}},
          {"address refused", readAddress, {nak, ack}},
          {"reset", resetUnit, {ack}},
          {"revisions", readRevisions, {revisionData, ack}}}},
        {"unit:acks-requests:download-requests:ignore",
         [] {
             // Ignored requests get nothing at all; acks-requests does not add an ack to a request
             // that got no answer.
             sim::setUnitAcksRequests(true);
             sim::setUnitDownloadRequests(sim::DownloadRequests::Ignore);
         },
         {{"enable", enableUpdate, {ack}},
          {"revisions ignored, not acknowledged", readRevisions, {}},
          {"reset", resetUnit, {ack}},
          {"revisions", readRevisions, {revisionData, ack}}}},
        {"unit:nak:acks-requests",
         [] {
             // In Nak mode a request is refused and then acknowledged, while the enable and a
             // block get only the nak.
             sim::setUnitMode(sim::Mode::Nak);
             sim::setUnitAcksRequests(true);
         },
         {{"revisions refused", readRevisions, {nak, ack}},
          {"enable", enableUpdate, {nak}},
          {"block", blockFrame({0x41}), {nak}}}},
        {"unit:blocks-only:acks-requests",
         [] {
             // Blocks-only still answers requests, plus the ack, but the enable and the reset get
             // nothing.
             sim::setUnitMode(sim::Mode::BlocksOnly);
             sim::setUnitAcksRequests(true);
         },
         {{"enable", enableUpdate, {}},
          {"revisions", readRevisions, {revisionData, ack}},
          {"reset", resetUnit, {}},
          {"block", blockFrame({0x41}), {ack}}}},
        {"unit:acks-requests:malformed:by-code",
         [] {
             // Taken by code, the stray-byte revisions request is answered as a revisions request.
             sim::setUnitAcksRequests(true);
             sim::setUnitMalformed(sim::Malformed::ByCode);
         },
         {{"revisions with a stray byte, taken as revisions", strayRevisions, {revisionData, ack}}}},
        // A word the unit does not know changes nothing; the words around it still count.
        {"unit:malformed:bogus:acks-requests",
         [] { sim::setUnitAcksRequests(true); },
         {{"revisions", readRevisions, {revisionData, ack}},
          {"revisions with a stray byte", strayRevisions, {nak}}}},
    });
}

// Download mode runs from an enable to a reset or to the empty block that ends the image.
TEST_F(SimTest, UnitInDownloadModeAnswersRefusesOrIgnoresRequests)
{
    // Factory settings is acknowledged but does not end download mode, as the address request
    // after it shows.
    const Bytes factorySettings{0xF0, 0x7E, 0x7F, 0x32, 0x00, 0xF7};
    // `inDownloadMode` gives the answers to a request made in download mode. Requests outside it
    // always get their data.
    auto steps = [&](const std::function<std::vector<Bytes>(const Bytes &)> &inDownloadMode) {
        return std::vector<Step>{
            {"revisions before the enable", readRevisions, {revisionData}},
            {"enable", enableUpdate, {ack}},
            {"revisions", readRevisions, inDownloadMode(revisionData)},
            {"address", readAddress, inDownloadMode(addressData)},
            {"a block", blockFrame({0x01}), {ack}},
            {"revisions between blocks", readRevisions, inDownloadMode(revisionData)},
            {"the empty block ends the image and download mode", blockFrame({}), {ack}},
            {"revisions after the image", readRevisions, {revisionData}},
            {"a block that starts a new image", blockFrame({0x02}), {ack}},
            {"revisions: a new image alone is no download mode", readRevisions, {revisionData}},
            {"enable again", enableUpdate, {ack}},
            {"factory settings", factorySettings, {ack}},
            {"address after factory settings", readAddress, inDownloadMode(addressData)},
            {"reset ends download mode", resetUnit, {ack}},
            {"address after the reset", readAddress, {addressData}},
        };
    };
    // The three policies for requests in download mode: answer with the data, refuse with a nak,
    // or ignore with no answer.
    auto answered = [](const Bytes &data) { return std::vector<Bytes>{data}; };
    auto refused = [](const Bytes &) { return std::vector<Bytes>{nak}; };
    auto ignored = [](const Bytes &) { return std::vector<Bytes>{}; };
    expectSwitches({
        {"unit", [] {}, steps(answered)},
        {"unit:download-requests:refuse:download-requests:answer",
         [] { sim::setUnitDownloadRequests(sim::DownloadRequests::Answer); }, steps(answered)},
        {"unit:download-requests:refuse", [] { sim::setUnitDownloadRequests(sim::DownloadRequests::Refuse); },
         steps(refused)},
        {"unit:download-requests:ignore", [] { sim::setUnitDownloadRequests(sim::DownloadRequests::Ignore); },
         steps(ignored)},
        {"unit:download-requests:refuse:refuse-block:1",
         [] {
             // With refuse-block 1, the first block after the enable is refused. That block is the
             // empty one, so the image does not end and download mode goes on.
             sim::setUnitDownloadRequests(sim::DownloadRequests::Refuse);
             sim::setUnitRefusesBlock(1);
         },
         {{"enable", enableUpdate, {ack}},
          {"the empty block refused", blockFrame({}), {nak}},
          {"revisions: still in download mode", readRevisions, {nak}}}},
        {"unit:malformed:by-code:download-requests:ignore",
         [] {
             // Even a malformed enable, taken by its code, starts download mode, so the revisions
             // request after it is ignored.
             sim::setUnitMalformed(sim::Malformed::ByCode);
             sim::setUnitDownloadRequests(sim::DownloadRequests::Ignore);
         },
         {{"enable with a stray byte", {0xF0, 0x7E, 0x7F, 0x09, 0x00, 0x00, 0xF7}, {ack}},
          {"revisions", readRevisions, {}}}},
        {"unit:nak:download-requests:ignore",
         [] {
             // A refused enable does not start download mode. The revisions request then gets the
             // Nak mode's nak, not the ignore policy's silence.
             sim::setUnitMode(sim::Mode::Nak);
             sim::setUnitDownloadRequests(sim::DownloadRequests::Ignore);
         },
         {{"enable refused: no download mode", enableUpdate, {nak}}, {"revisions", readRevisions, {nak}}}},
    });
}

// What each kind of malformed frame gets, and what the unit takes of it, as it refuses, takes by
// command code or ignores malformed frames.
TEST_F(SimTest, UnitRefusesTakesByCodeOrIgnoresMalformedFrames)
{
    struct Case {
        const char *what;
        Bytes frame;
        // One answer list for each malformed-frame policy: refuse, take by code, ignore.
        std::vector<Bytes> refused, byCode, ignored; // its answers, as the unit takes it
    };
    const Case cases[] = {
        {"block, length smaller than the frame",
         {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x01, 0x00, 0x00, 0xF7},
         {nak},
         {ack},
         {}},
        {"block, data byte with bit 7 set",
         {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x81, 0x03, 0xF7},
         {nak},
         {ack},
         {}},
        {"block, high-bit byte beyond its group",
         {0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x01, 0x02, 0xF7},
         {nak},
         {ack},
         {}},
        {"block of 23 bytes", blockFrame(Bytes(23, 0x55)), {nak}, {ack}, {}},
        {"revisions, stray byte", {0xF0, 0x7E, 0x7F, 0x11, 0x00, 0x00, 0xF7}, {nak}, {revisionData}, {}},
        {"address, stray byte", {0xF0, 0x7E, 0x7F, 0x33, 0x00, 0x05, 0xF7}, {nak}, {addressData}, {}},
        {"reset with a payload", {0xF0, 0x7E, 0x7F, 0x03, 0x01, 0x01, 0x00, 0xF7}, {nak}, {ack}, {}},
        {"set address, three bytes", sim::packFrame(0x34, {1, 2, 3}), {nak}, {ack}, {}},
        {"read the address after three bytes", readAddress, {addressData}, {addressData}, {addressData}},
        {"set address, five bytes", sim::packFrame(0x34, {12, 34, 56, 78, 90}), {nak}, {ack}, {}},
        {"read the address",
         readAddress,
         {addressData},
         {sim::packFrame(0x43, {12, 34, 56, 78})},
         {addressData}},
        {"unknown command, malformed", {0xF0, 0x7E, 0x7F, 0x50, 0x01, 0x00, 0xF7}, {nak}, {nak}, {}},
        {"unknown command, well formed", {0xF0, 0x7E, 0x7F, 0x50, 0x00, 0xF7}, {nak}, {nak}, {nak}},
        {"malformed, for another device", {0xF0, 0x7E, 0x00, 0x04, 0x02, 0x01, 0x00, 0xF7}, {}, {}, {}},
        {"block, length larger than the frame: no byte unpacked",
         {0xF0, 0x7E, 0x7F, 0x04, 0x02, 0x01, 0x00, 0xF7},
         {nak},
         {ack},
         {}},
    };
    // Each policy has its list words, its code setting, a pointer to the matching answer list in
    // Case, and the image and block sizes it leaves.
    const struct {
        const char *list;
        sim::Malformed malformed;
        std::vector<Bytes> Case::*answers;
        Bytes image;
        std::vector<std::size_t> blockSizes;
    } policies[] = {
        {"unit:malformed:refuse", sim::Malformed::Refuse, &Case::refused, {}, {}},
        {"unit:malformed:ignore", sim::Malformed::Ignore, &Case::ignored, {}, {}},
        // The last block gives no byte and ends the image.
        {"unit:malformed:by-code",
         sim::Malformed::ByCode,
         &Case::byCode,
         [] {
             // Taken by code, the three small malformed blocks give 01, 81 and 01: a length of 1
             // keeps one byte, and stray high bits are dropped. The 23-byte block follows, and the
             // last case, which unpacks nothing, ends the image.
             Bytes image{0x01, 0x81, 0x01};
             image.insert(image.end(), 23, 0x55);
             return image;
         }(),
         {1, 1, 1, 23, 0}},
    };
    for (const auto &policy : policies) {
        std::vector<Step> steps;
        for (const auto &c : cases)
            steps.push_back({c.what, c.frame, c.*policy.answers});
        eachSetup(
            policy.list, [&] { sim::setUnitMalformed(policy.malformed); },
            [&] {
                expectSteps(steps);
                EXPECT_EQ(sim::unitImage(), policy.image);
                EXPECT_EQ(sim::unitBlockSizes(), policy.blockSizes);
                // Only the by-code policy takes the ending empty block, so only its image is
                // complete.
                EXPECT_EQ(sim::unitImageComplete(), !policy.blockSizes.empty());
                // Every frame, refused or ignored, is recorded as a command.
                EXPECT_EQ(sim::unitCommands().size(), std::size(cases)) << "every frame recorded";
            });
    }

    expectSwitches({
        {"unit:malformed:by-code:blocks-only",
         [] {
             // Blocks-only gives the by-code reset with a payload no answer. It still answers the
             // stray-byte revisions and acks the block.
             sim::setUnitMalformed(sim::Malformed::ByCode);
             sim::setUnitMode(sim::Mode::BlocksOnly);
         },
         {{cases[6].what, cases[6].frame, {}},
          {cases[4].what, cases[4].frame, {revisionData}},
          {cases[0].what, cases[0].frame, {ack}}}},
        {"unit:nak:malformed:ignore",
         [] {
             // Under ignore, the malformed block gets nothing even in Nak mode; a well-formed
             // request still gets a nak.
             sim::setUnitMode(sim::Mode::Nak);
             sim::setUnitMalformed(sim::Malformed::Ignore);
         },
         {{cases[0].what, cases[0].frame, {}}, {"revisions", readRevisions, {nak}}}},
        {"unit:malformed:by-code:refuse-block:2",
         [] {
             // The first malformed block is taken by code as block 1 and acked; the next block is
             // block 2 and is refused.
             sim::setUnitMalformed(sim::Malformed::ByCode);
             sim::setUnitRefusesBlock(2);
         },
         {{cases[0].what, cases[0].frame, {ack}}, {cases[1].what, cases[1].frame, {nak}}}},
    });
}

TEST_F(SimTest, UnitTakesFramesForAnotherDeviceByteOnlyWhenItTakesAny)
{
    auto steps = [](bool any) {
        // Without any-device, frames for devices 0 and 0x10 get no answer. The 0x7F enable is
        // answered either way, and a frame that is not a unit frame never is.
        const std::vector<Bytes> answered = any ? std::vector<Bytes>{ack} : std::vector<Bytes>{};
        return std::vector<Step>{
            {"block for device 0", sim::packFrame(0x04, {0x41}, 0x00), answered},
            {"revisions for device 0x10", sim::packFrame(0x11, {}, 0x10),
             any ? std::vector<Bytes>{revisionData} : std::vector<Bytes>{}},
            {"not a unit frame", {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, {}},
            {"enable for device 127", enableUpdate, {ack}},
        };
    };
    expectSwitches({
        {"unit", [] {}, steps(false)},
        {"unit:any-device", [] { sim::setUnitTakesAnyDevice(true); }, steps(true)},
    });
}

// Six blocks, the fourth empty: what the unit answers, and what it holds after them.
TEST_F(SimTest, UnitRefusesTheChosenBlockOfEachImage)
{
    // The fourth block is empty, so it ends the first image and the fifth starts a second.
    // refuse-block counts from 1 within each image.
    const std::vector<Bytes> blocks{{0x81}, {0x82}, {0x83}, {}, {0x91}, {0x92}};
    const struct {
        const char *list;
        int refused;
        // With refuse-block 2, blocks 82 and 92 are refused. With 1, blocks 81 and 91. With 4, the
        // empty block is refused, so one image takes all five bytes. With 9, nothing is refused.
        std::vector<Bytes> answers; // one to each block
        Bytes image;
        std::vector<std::size_t> blockSizes, unanswered;
    } cases[] = {
        // The empty block ends the image and the fifth starts a new one.
        {"unit", 0, {ack, ack, ack, ack, ack, ack}, {0x91, 0x92}, {1, 1}, {0, 0}},
        {"unit:refuse-block:2", 2, {ack, nak, ack, ack, ack, nak}, {0x91}, {1}, {0, 0}},
        {"unit:refuse-block:1", 1, {nak, ack, ack, ack, nak, ack}, {0x92}, {1}, {0, 0}},
        // The empty block refused: the image goes on.
        {"unit:refuse-block:4",
         4,
         {ack, ack, ack, nak, ack, ack},
         {0x81, 0x82, 0x83, 0x91, 0x92},
         {1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0}},
        {"unit:refuse-block:9", 9, {ack, ack, ack, ack, ack, ack}, {0x91, 0x92}, {1, 1}, {0, 0}},
    };
    for (const auto &c : cases) {
        std::vector<Step> steps;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            steps.push_back({"block", blockFrame(blocks[i]), {c.answers[i]}});
        eachSetup(
            c.list, [&] { sim::setUnitRefusesBlock(c.refused); },
            [&] {
                expectSteps(steps);
                EXPECT_EQ(sim::unitImage(), c.image);
                EXPECT_EQ(sim::unitBlockSizes(), c.blockSizes);
                // Each frame is answered before the next is sent, so no block ever finds one
                // unanswered.
                EXPECT_EQ(sim::unitUnansweredBeforeEachBlock(), c.unanswered);
                // The last image never gets an empty block, so it stays incomplete in every case.
                EXPECT_FALSE(sim::unitImageComplete());
            });
    }

    expectSwitches({{"unit:blocks-only:refuse-block:1",
                     [] {
                         // In blocks-only mode the enable gets nothing, but refuse-block still
                         // sends a nak to the first block.
                         sim::setUnitMode(sim::Mode::BlocksOnly);
                         sim::setUnitRefusesBlock(1);
                     },
                     {{"enable", enableUpdate, {}},
                      {"first block refused", blockFrame({0x81}), {nak}},
                      {"second block", blockFrame({0x82}), {ack}}}}});
}

// A block sent while an earlier block of the image is still unanswered is seen in every mode.
TEST_F(SimTest, UnitCountsTheBlocksStillUnansweredInEveryMode)
{
    // Polls until nothing more is held back, reading what comes.
    auto readEverything = [this] {
        // Twenty rounds of polling are more than any lag here needs.
        for (int poll = 0; poll < 20; ++poll)
            readAll();
    };
    const Bytes malformedBlock{0xF0, 0x7E, 0x7F, 0x04, 0x01, 0x81, 0x03, 0xF7};
    const struct {
        const char *list;
        std::function<void()> set;
        std::function<void()> traffic;
        std::vector<std::size_t> unanswered;
    } cases[] = {
        {"unit:refuse-block:2:lag:3",
         [] {
             sim::setUnitRefusesBlock(2);
             sim::setUnitLag(3);
         },
         [&] {
             // With refuse-block 2 and lag 3, block 2 is refused but still counts as a block: the
             // counts are 0, 1, 2 and, after everything is read, 0.
             for (std::uint8_t b = 1; b <= 3; ++b)
                 sendSysEx(blockFrame({b}));
             readEverything();
             sendSysEx(blockFrame({4}));
         },
         {0, 1, 2, 0}},
        // The request's answer and its acknowledgement are read, the block's acknowledgement not yet.
        {"unit:acks-requests:lag:3",
         [] {
             sim::setUnitAcksRequests(true);
             sim::setUnitLag(3);
         },
         [&] {
             sendSysEx(readRevisions);
             sendSysEx(blockFrame({1}));
             // The lag holds answers back in order. Polling until one is pending leaves the
             // revisions answer and its ack handed over and the block's ack still waiting, so
             // block 2 sees 1 unanswered.
             for (int poll = 0; poll < 20 && sim::pendingInput(unitIn) > 1; ++poll)
                 Pm_Poll(in_);
             EXPECT_EQ(sim::pendingInput(unitIn), 1u) << "the block's acknowledgement is held back";
             sendSysEx(blockFrame({2}));
             readEverything();
             sendSysEx(blockFrame({3}));
         },
         {0, 1, 0}},
        {"unit:malformed:by-code:lag:3",
         [] {
             sim::setUnitMalformed(sim::Malformed::ByCode);
             sim::setUnitLag(3);
         },
         [&] {
             // Taken by code, the malformed block counts as a block, so the next block sees it
             // unanswered. Ignored, it counts for nothing, and the next block sees 0.
             sendSysEx(malformedBlock);
             sendSysEx(blockFrame({2}));
         },
         {0, 1}},
        {"unit:malformed:ignore:lag:3",
         [] {
             sim::setUnitMalformed(sim::Malformed::Ignore);
             sim::setUnitLag(3);
         },
         [&] {
             sendSysEx(malformedBlock);
             sendSysEx(blockFrame({2}));
         },
         {0}},
        // All three acknowledgements come at one poll.
        {"unit:bursts:lag:2",
         [] {
             sim::setUnitBursts(true);
             sim::setUnitLag(2);
         },
         [&] {
             for (std::uint8_t b = 1; b <= 3; ++b)
                 sendSysEx(blockFrame({b}));
             // In bursts, the three acks held back together come at one poll after the lag of two,
             // so three polls leave nothing pending.
             for (int poll = 0; poll < 3; ++poll)
                 Pm_Poll(in_);
             EXPECT_EQ(sim::pendingInput(unitIn), 0u);
             sendSysEx(blockFrame({4}));
         },
         {0, 1, 2, 0}},
    };
    for (const auto &c : cases)
        eachSetup(c.list, c.set, [&] {
            c.traffic();
            EXPECT_EQ(sim::unitUnansweredBeforeEachBlock(), c.unanswered);
        });
}

// Two answers to one frame, held back by the lag, become readable at the same poll.
TEST_F(SimTest, AnswersToOneFrameBecomeReadableTogether)
{
    const struct {
        const char *what;
        Bytes frame;
        std::vector<Bytes> answers;
    } frames[] = {{"enable", enableUpdate, {ack}}, {"revisions", readRevisions, {nak, ack}}};
    eachSetup(
        "unit:acks-requests:download-requests:refuse:lag:3",
        [] {
            sim::setUnitAcksRequests(true);
            sim::setUnitDownloadRequests(sim::DownloadRequests::Refuse);
            sim::setUnitLag(3);
        },
        [&] {
            for (const auto &f : frames) {
                SCOPED_TRACE(f.what);
                sendSysEx(f.frame);
                for (int poll = 1; poll <= 3; ++poll)
                    EXPECT_EQ(Pm_Poll(in_), 0) << "poll " << poll;
                EXPECT_EQ(Pm_Poll(in_), 1);
                // Both answers to the frame are handed over at the same poll, once the lag has
                // passed.
                EXPECT_EQ(sim::pendingInput(unitIn), 0u) << "every answer handed over";
                Bytes expected;
                for (const Bytes &answer : f.answers) {
                    const Bytes packed = asEvents(answer);
                    expected.insert(expected.end(), packed.begin(), packed.end());
                }
                PmEvent events[8];
                const int read = Pm_Read(in_, events, 8);
                // Both answers must be readable at once: an ack is two events, and the nak with
                // its ack is four.
                ASSERT_EQ(read * 4, static_cast<int>(expected.size()));
                EXPECT_EQ(eventBytes({events, events + read}), expected);
            }
        });
}

// Three requests written between two polls: the poll at which each answer is handed over.
TEST_F(SimTest, UnitInBurstsHandsOverTheAnswersToFramesHeardTogetherAtOnePoll)
{
    const struct {
        const char *list;
        bool bursts;
        int lag;
        std::vector<int> polls;
    } cases[] = {
        {"unit", false, 0, {1, 2, 3}},
        {"unit:lag:2", false, 2, {3, 6, 9}},
        {"unit:bursts", true, 0, {1, 1, 1}},
        {"unit:bursts:lag:2", true, 2, {3, 3, 3}},
    };
    for (const auto &c : cases)
        eachSetup(
            c.list,
            [&] {
                // Without bursts, the unit hands over one answer per poll, or every lag + 1 polls
                // with a lag. With bursts, all answers to frames heard together come at one poll.
                sim::setUnitBursts(c.bursts);
                sim::setUnitLag(c.lag);
            },
            [&] {
                for (int i = 0; i < 3; ++i)
                    sendSysEx(readRevisions);
                std::vector<int> polls;
                for (int poll = 1; poll <= 12; ++poll) {
                    Pm_Poll(in_);
                    // pendingInput falls as answers are handed over. The loop records the current
                    // poll once for each answer newly handed over, so the list holds the poll of
                    // each answer in turn.
                    while (polls.size() < 3 - sim::pendingInput(unitIn))
                        polls.push_back(poll);
                }
                EXPECT_EQ(polls, c.polls);
                readAll();
            });
}

// 71 answers handed over at one poll: 2 + 70 * 5 events for an input queue of 100. PortMidi keeps
// the first 100 events, the last of them inside the twentieth revision answer; Poll reports nothing
// once they are read, and the Read after them reports the overflow. Input handed over between the
// overflow and that Read is lost, even when the queue has room again; input after it arrives.
TEST_F(SimTest, ABurstBeyondTheInputQueueOverflowsItThroughPortMidi)
{
    eachSetup(
        "unit:bursts", [] { sim::setUnitBursts(true); },
        [&] {
            sendSysEx(enableUpdate);
            for (int i = 0; i < 70; ++i)
                sendSysEx(readRevisions);
            // One ack and seventy revisions answers are queued: 71 messages.
            EXPECT_EQ(sim::pendingInput(unitIn), 71u);
            // At one poll PortMidi receives 2 + 70 * 5 = 352 events into a queue of 100, so it
            // overflows.
            ASSERT_EQ(Pm_Poll(in_), 1);
            EXPECT_EQ(sim::pendingInput(unitIn), 0u) << "all answers handed over at one poll";

            std::vector<PmEvent> events(100);
            for (int i = 0; i < 50; ++i)
                ASSERT_EQ(Pm_Read(in_, &events[i], 1), 1) << i;
            // This reset is acknowledged and handed over after the overflow but before the Read
            // that reports it, so it is lost.
            sendSysEx(resetUnit);
            EXPECT_EQ(Pm_Poll(in_), 1);
            EXPECT_EQ(sim::pendingInput(unitIn), 0u) << "the reset's acknowledgement handed over";
            for (int i = 50; i < 100; ++i)
                ASSERT_EQ(Pm_Read(in_, &events[i], 1), 1) << i;
            // The 100 events kept are the ack's 2, nineteen whole revisions answers (95), and the
            // first 3 events, 12 bytes, of the twentieth.
            Bytes kept = asEvents(ack);
            for (int i = 0; i < 19; ++i) {
                const Bytes answer = asEvents(revisionData);
                kept.insert(kept.end(), answer.begin(), answer.end());
            }
            kept.insert(kept.end(), revisionData.begin(), revisionData.begin() + 12);
            EXPECT_EQ(eventBytes(events), kept);

            EXPECT_EQ(Pm_Poll(in_), 0) << "Poll does not report the overflow";
            PmEvent e{};
            // The overflow is reported once, by the first Read after the kept events. The Read
            // after that finds nothing, not the reset's ack.
            EXPECT_EQ(Pm_Read(in_, &e, 1), pmBufferOverflow);
            EXPECT_EQ(Pm_Poll(in_), 0) << "the reset's acknowledgement is lost";
            EXPECT_EQ(Pm_Read(in_, &e, 1), 0);

            // After the overflow has been reported, input arrives again.
            sendSysEx(resetUnit);
            EXPECT_EQ(eventBytes(readAll()), asEvents(ack));

            // A Read of more events than come before the overflow reports the overflow only.
            for (int i = 0; i < 70; ++i)
                sendSysEx(readRevisions);
            PmEvent many[400];
            // The seventy answers overflow again. A Read for up to 400 events reports only the
            // overflow, not the events before it.
            EXPECT_EQ(Pm_Read(in_, many, 400), pmBufferOverflow);
            EXPECT_EQ(Pm_Read(in_, many, 400), 0);
        });
}

// A unit a second late in bursts: its first answer is not readable before the second has passed,
// and once a second has passed since the last of three requests, one poll hands over the other two
// (one frame at a time they would take a second more each).
TEST_F(SimTest, UnitASecondLateAnswersAfterTheSecond)
{
    // The list sets a delay of a second and bursts.
    openUnitFromList("unit:delay-ms:1000:bursts");
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        sendSysEx(readRevisions);
    const auto last = std::chrono::steady_clock::now();
    // Polling stops as soon as anything is handed over, or after ten seconds.
    while (sim::pendingInput(unitIn) == 3 &&
           std::chrono::steady_clock::now() - first < std::chrono::seconds(10))
        Pm_Poll(in_);
    // The first answer must not have come before a second had passed since the first request.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(1));
    // Wait until a second has passed since the last request too, so every delay is over.
    while (std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
    }
    Pm_Poll(in_);
    // One poll then hands over the remaining answers together. One frame at a time, each would
    // wait another second.
    EXPECT_EQ(sim::pendingInput(unitIn), 0u);
    Bytes expected;
    for (int i = 0; i < 3; ++i) {
        const Bytes answer = asEvents(revisionData);
        expected.insert(expected.end(), answer.begin(), answer.end());
    }
    EXPECT_EQ(eventBytes(readAll()), expected);
}

// Behaviours without their number or value, or with one the unit does not know, change nothing:
// the unit answers as by default, one frame at a time.
TEST_F(SimTest, MalformedBehavioursInTheListChangeNothing)
{
    // The default behaviour: download-mode requests answered, a malformed block refused, and
    // well-formed blocks acked.
    const std::vector<Step> defaults{
        {"enable", enableUpdate, {ack}},
        {"revisions in download mode", readRevisions, {revisionData}},
        {"malformed block", {0xF0, 0x7E, 0x7F, 0x04, 0x02, 0x01, 0x00, 0xF7}, {nak}},
        {"first block", blockFrame({1}), {ack}},
        {"second block", blockFrame({2}), {ack}},
    };
    // Each list holds a word with no value, an unknown value, or a value that is not a whole
    // positive number. Each must leave the unit as by default.
    for (const char *list :
         {"unit:download-requests", "unit:download-requests:bogus", "unit:download-requests:Refuse",
          "unit:malformed", "unit:malformed:bycode", "unit:refuse-block", "unit:refuse-block:x",
          "unit:refuse-block:2x", "unit:refuse-block:-2", "unit:acks-request", "unit:burst", "unit:lag:x",
          "unit:refuse:ignore:by-code:answer"}) {
        SCOPED_TRACE(list);
        openUnitFromList(list);
        expectSteps(defaults);
        // Two resets sent together: a unit in default mode hands over one answer per poll, so one
        // is still pending after the first poll.
        sendSysEx(resetUnit);
        sendSysEx(resetUnit);
        EXPECT_EQ(Pm_Poll(in_), 1);
        EXPECT_EQ(sim::pendingInput(unitIn), 1u) << "one frame at a time";
        readAll();
    }
}

} // namespace
