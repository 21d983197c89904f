// tessel's members over real PortMidi, without a device to open: stream states, device list,
// device info, events, exceptions. Every object and string is released again (NoLeaks).

#include "tessel_client.h"

#include <portmidi.h>

using namespace tesseltest;

namespace
{

// Both classes take the same ErrorText argument; the error-text test picks its receiver by
// comparing against this string.
const char *const streamErrorText = "PortMidiStreamTSL.ErrorText(ErrorNumber as integer) as string";
const char *const listErrorText = "PortMidiTSL.ErrorText(ErrorNumber as integer) as string";

// Empty fixtures, one for each group, all with NoLeaks' load and leak checks.
class Stream : public NoLeaks
{
};
class DeviceList : public NoLeaks
{
};
class Event : public NoLeaks
{
};

} // namespace

// ---- PortMidiStreamTSL without an open stream --------------------------------------------------

TEST_F(Stream, NewObjectAnswersMinusOneFromEveryMemberThatNeedsTheStream)
{
    Obj s = make("PortMidiStreamTSL");
    // ev reads back as bytes {0x90, 0x3C, 0x40, 0}.
    Obj ev = event(0x00403C90);
    // The same six bytes go once as a memory block and once as a string, so both WriteSysEx forms
    // are checked.
    rb::MemoryBlock block(QByteArray::fromHex("F07E7F0300F7"));
    const QByteArray sysex = QByteArray::fromHex("F07E7F0300F7");
    Obj data = event(0);

    EXPECT_EQ(poll(s), -1);
    EXPECT_EQ(intMember(s, "PortMidiStreamTSL.Abort as integer"), -1);
    EXPECT_EQ(writeShort(s, 0x00403C90), -1);
    EXPECT_EQ(write(s, ev), -1);
    EXPECT_EQ(read(s, data), -1);
    EXPECT_EQ(writeSysExString(s, &sysex), -1);
    EXPECT_EQ(writeSysExBlock(s, &block, 0), -1);
    EXPECT_EQ(setFilter(s, PM_FILT_ACTIVE), -1);
    EXPECT_EQ(setChannelMask(s, 1), -1);
    EXPECT_EQ(intGetter(s, "PortMidiStreamTSL.ChannelMask.Get"), 0) << "nothing stored without a stream";
    EXPECT_EQ(intGetter(s, "PortMidiStreamTSL.Filters.Get"), 0);
    // Close on a stream that was never opened is called twice and raises nothing; poll still
    // answers -1 afterwards.
    close(s);
    close(s);
    EXPECT_EQ(poll(s), -1);
}

TEST_F(Stream, OpenWithAnUnknownDeviceAnswersInvalidDeviceAndHoldsNoStream)
{
    Obj s = make("PortMidiStreamTSL");
    // countDevices() is one past the last valid id, so it, the negative id and the very large id
    // all lie outside the list.
    const int32_t unknown = countDevices();
    for (int32_t id : {unknown, -5, 1 << 20}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(openInput(s, id), pmInvalidDeviceId);
        // A failed open leaves no stream, so the next member that needs one answers -1.
        EXPECT_EQ(poll(s), -1);
        EXPECT_EQ(openOutput(s, id), pmInvalidDeviceId);
        EXPECT_EQ(writeShort(s, 0x90), -1);
    }
}

TEST_F(Stream, ReadReleasesAndClearsItsArgumentFirst)
{
    Obj s = make("PortMidiStreamTSL");
    Obj data(host().newObject(QStringLiteral("PortMidiEventTSL")));
    REALobject before = data.get();
    // The extra reference makes the count 2, so read releasing data's own reference shows up as a
    // drop to 1.
    host().lockObject(before); // keep it alive to watch the reference go
    ASSERT_EQ(host().referenceCount(before), 2);

    EXPECT_EQ(read(s, data), -1);
    EXPECT_EQ(data.get(), nullptr);
    EXPECT_EQ(host().referenceCount(before), 1);
    // Drops the extra reference so NoLeaks finds the object gone.
    host().releaseObject(before);

    EXPECT_EQ(read(s, data), -1) << "a nil argument is fine";
    EXPECT_EQ(data.get(), nullptr);
}

TEST_F(Stream, WriteSysExFromANilBlockRaisesNilObjectExceptionEvenWithoutAStream)
{
    Obj s = make("PortMidiStreamTSL");
    try {
        // The nil check comes before the stream check, so the caller gets NilObjectException, not
        // -1.
        writeSysExBlock(s, nullptr, 0);
        FAIL() << "no exception";
    } catch (const rb::NilObjectException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("memoryblock is nil"));
    }
    // Called without the host's wrapper: the member answers 0 and the exception waits for the caller.
    auto raw = reinterpret_cast<int32_t (*)(REALobject, int32_t, REALmemoryBlock, int32_t)>(entry(
        "PortMidiStreamTSL.WriteSysEx(When as integer, message as memoryblock, offset as integer) as integer"));
    // Calling the pointer directly skips invoke, so the raised exception stays pending in the host
    // until raisePending throws it and clears it.
    EXPECT_EQ(raw(s.get(), 0, nullptr, 0), 0);
    EXPECT_TRUE(host().hasPending());
    EXPECT_THROW(host().raisePending(), rb::NilObjectException);
    // Had it stayed pending, NoLeaks' TearDown would fail on hasPending.
    EXPECT_FALSE(host().hasPending());
}

TEST_F(Stream, WriteSysExFromANilStringAnswersMinusOne)
{
    Obj s = make("PortMidiStreamTSL");
    // A nil string is answered with -1 and nothing is raised, unlike a nil memory block.
    EXPECT_EQ(writeSysExString(s, nullptr), -1);
}

TEST_F(Stream, ReleasingTheLastReferenceRunsTheDestructor)
{
    // Only the live-object count is compared, so the destructor's run shows as the count coming
    // back.
    const int before = host().liveObjects();
    {
        Obj s = make("PortMidiStreamTSL");
        EXPECT_EQ(host().liveObjects(), before + 1);
        // The failed open still goes through the stream object; the end of the scope then drops
        // the one reference from make.
        EXPECT_EQ(openInput(s, countDevices()), pmInvalidDeviceId);
    }
    EXPECT_EQ(host().liveObjects(), before);
}

TEST_F(Stream, ErrorTextIsPortMidisTextAsAsciiAndEmptyForNoError)
{
    Obj s = make("PortMidiStreamTSL");
    Obj list = make("PortMidiTSL");
    for (const char *decl : {streamErrorText, listErrorText}) {
        SCOPED_TRACE(decl);
        // self refers to s or list, chosen by comparing decl's text; both outlive the loop.
        const Obj &self = std::string(decl) == streamErrorText ? s : list;
        // Error 0 (pmNoError) has empty text, answered as a nil string rather than an empty one.
        EXPECT_EQ(call<REALstring(REALobject, int32_t)>(decl, self.get(), 0), nullptr) << "empty text: nil";
        // An unknown number is included too; its text must still equal what Pm_GetErrorText
        // answers for it.
        for (int32_t number : {int32_t(pmInvalidDeviceId), int32_t(pmBadPtr), int32_t(pmHostError), 12345}) {
            REALstring text = call<REALstring(REALobject, int32_t)>(decl, self.get(), number);
            ASSERT_NE(text, nullptr) << number;
            EXPECT_EQ(rb::PluginHost::stringEncoding(text), RB_ENCODING_ASCII);
            EXPECT_EQ(rb::PluginHost::stringBytes(text), QByteArray(Pm_GetErrorText(PmError(number))));
            // Each answered string is released here, or NoLeaks would count it as live.
            host().releaseString(text);
        }
    }
}

// ---- PortMidiTSL and PortMidiDeviceInfoTSL ----------------------------------------------------

TEST_F(DeviceList, DeviceInfoOutsideTheListIsNil)
{
    // A count of 0 is allowed; the ids checked then are all outside an empty list.
    const int32_t count = countDevices();
    EXPECT_GE(count, 0);
    // -1, count and count + 1 sit just outside both ends of the valid range 0 to count - 1.
    for (int32_t id : {-1, count, count + 1, INT32_MIN})
        EXPECT_FALSE(deviceInfo(id)) << id;
}

TEST_F(DeviceList, ReInitializeAnswersZeroAndListsTheDevicesAgain)
{
    const int32_t count = countDevices();
    // ReInitialize must raise the PortMidi init counter by exactly one and leave the device count
    // unchanged.
    const int initsBefore = portMidiInitCount();
    EXPECT_EQ(reInitialize(), 0);
    EXPECT_EQ(portMidiInitCount(), initsBefore + 1);
    EXPECT_EQ(countDevices(), count);
}

TEST_F(DeviceList, InfoMadeByTheHostHoldsNoRecord)
{
    // Made without the constructor and not tied to any device record, so each getter answers its
    // empty value.
    Obj info(host().newObject(QStringLiteral("PortMidiDeviceInfoTSL")));
    EXPECT_EQ(
        call<REALstring(REALobject, intptr_t)>("PortMidiDeviceInfoTSL.Name.Get", info.get(), intptr_t(0)),
        nullptr);
    EXPECT_EQ(call<REALstring(REALobject, intptr_t)>("PortMidiDeviceInfoTSL.InterfaceName.Get", info.get(),
                                                     intptr_t(0)),
              nullptr);
    EXPECT_FALSE(boolGetter(info, "PortMidiDeviceInfoTSL.HasInput.Get"));
    EXPECT_FALSE(boolGetter(info, "PortMidiDeviceInfoTSL.HasOutput.Get"));
}

// ---- PortMidiEventTSL -------------------------------------------------------------------------

namespace
{

// Checks the four raw bytes, then that Status, Data1 and Data2 match bytes 0 to 2; byte 3 has no
// named getter.
void expectBytes(const Obj &e, EventBytes want)
{
    EXPECT_EQ(bytesOf(e), want);
    // The named accessors read the same bytes.
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.Status.Get"), want[0]);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.Data1.Get"), want[1]);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.Data2.Get"), want[2]);
}

} // namespace

TEST_F(Event, MadeByTheHostReadsZeroEverywhere)
{
    Obj e(host().newObject(QStringLiteral("PortMidiEventTSL")));
    expectBytes(e, {0, 0, 0, 0});
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.When.Get"), 0);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.RawMessage.Get"), 0);
}

TEST_F(Event, SetClearsByteThreeAndKeepsTheTimeStamp)
{
    // 0xFFFFFFFF sets all four bytes to 0xFF, so Set's clearing of byte 3 becomes visible.
    Obj e = event(0xFFFFFFFF, 1234);
    call<void(REALobject, int32_t, int32_t, int32_t)>(
        "PortMidiEventTSL.Set(status as integer, data1 as integer, data2 as integer)", e.get(), 0x90, 0x40,
        0x7F);
    expectBytes(e, {0x90, 0x40, 0x7F, 0});
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.When.Get"), 1234);
    // Only the low 8 bits of each value count.
    call<void(REALobject, int32_t, int32_t, int32_t)>(
        "PortMidiEventTSL.Set(status as integer, data1 as integer, data2 as integer)", e.get(), 0x1FF, -1,
        0x100);
    // 0x1FF keeps 0xFF, -1 keeps 0xFF and 0x100 keeps 0; byte 3 is cleared again.
    expectBytes(e, {0xFF, 0xFF, 0, 0});
}

TEST_F(Event, SetRawFillsAllFourBytes)
{
    // When is -7, which checks that SetRaw keeps a negative time stamp.
    Obj e = event(0, -7);
    call<void(REALobject, int32_t, int32_t, int32_t, int32_t)>(
        "PortMidiEventTSL.SetRaw(data0 as integer, data1 as integer, data2 as integer, data3 as integer)",
        e.get(), 0xF0, 0x7E, 0x7F, 0x06);
    expectBytes(e, {0xF0, 0x7E, 0x7F, 0x06});
    // Bytes 0xF0, 0x7E, 0x7F, 0x06, in order 0 to 3, pack low byte first into 0x067F7EF0.
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.RawMessage.Get"), 0x067F7EF0);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.When.Get"), -7);
}

TEST_F(Event, EachByteSetterKeepsTheOtherBytes)
{
    struct Case {
        const char *setter;
        int32_t value;
        EventBytes want;
    };
    // Each case starts from bytes {0x11, 0x22, 0x33, 0x44}; for example, Data1.Set with 0x305
    // keeps only 0x05 in byte 1.
    const Case cases[] = {
        {"PortMidiEventTSL.Status.Set", 0x1FF, {0xFF, 0x22, 0x33, 0x44}},
        {"PortMidiEventTSL.RawData0.Set", 0x80, {0x80, 0x22, 0x33, 0x44}},
        {"PortMidiEventTSL.Data1.Set", 0x305, {0x11, 0x05, 0x33, 0x44}},
        {"PortMidiEventTSL.RawData1.Set", 0, {0x11, 0, 0x33, 0x44}},
        {"PortMidiEventTSL.Data2.Set", -1, {0x11, 0x22, 0xFF, 0x44}},
        {"PortMidiEventTSL.RawData2.Set", 0x7F, {0x11, 0x22, 0x7F, 0x44}},
        {"PortMidiEventTSL.RawData3.Set", 0xF7, {0x11, 0x22, 0x33, 0xF7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setter);
        // A fresh event for each case, so no setter's change carries into the next case.
        Obj e = event(0x44332211, 99);
        intSetter(e, c.setter, c.value);
        expectBytes(e, c.want);
        EXPECT_EQ(intGetter(e, "PortMidiEventTSL.When.Get"), 99);
    }
}

TEST_F(Event, ByteThreeOfF7MakesTheWholeMessageNegative)
{
    // A byte 3 of 0xF7 sets the top bit of the 32-bit message.
    Obj e = event(0xF7000000u | 0x7F7EF0);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.RawData3.Get"), 247);
    EXPECT_LT(intGetter(e, "PortMidiEventTSL.RawMessage.Get"), 0);
    // Cast back to uint32_t, so the same bits compare as the unsigned value 0xF77F7EF0.
    EXPECT_EQ(uint32_t(intGetter(e, "PortMidiEventTSL.RawMessage.Get")), 0xF77F7EF0u);
    // INT32_MIN checks that When also round-trips the lowest int32.
    intSetter(e, "PortMidiEventTSL.When.Set", INT32_MIN);
    EXPECT_EQ(intGetter(e, "PortMidiEventTSL.When.Get"), INT32_MIN);
}
