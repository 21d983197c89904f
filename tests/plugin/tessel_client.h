/*
 * Test helpers that load the tessel plug-in once through the framework's plug-in host and reach
 * its members only through entries looked up by declaration string. entry caches each pointer it
 * finds, and call passes typed arguments on through host().invoke. Each named wrapper (opening,
 * reading and writing streams, filters, event bytes) passes one fixed declaration to call. Obj
 * holds one reference to a plug-in object and releases it through the host when it goes out of
 * scope or is overwritten. NoLeaks loads the plug-in before each test; at teardown it checks that
 * no exception is pending and that the host's live object and string counts match the start.
 */
#pragma once
// The plug-in tessel as the program sees it: loaded through the framework's host and reached only
// through entries looked up by declaration string.

#include "midilink/entrypoints.h"
#include "pm_init_count.h"
#include "rbframework/pluginhost.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tesseltest
{

// Every helper goes through this one host, so anything set on it (the runtime flag, the loaded
// library, the host version) is shared by all tests in the process.
inline rb::PluginHost &host()
{
    return rb::pluginHost();
}

// Holds -1 until loadTessel's first-call lambda stores portMidiInitCount() right after the load;
// as a static inside an inline function it is one variable for every file that includes this
// header.
inline int &initCountAfterLoad()
{
    static int count = -1;
    return count;
}

// Loads the built plug-in once per process; the first caller decides what "REALinRuntime" answers.
inline void loadTessel(bool inRuntime = true)
{
    // The static initialiser runs only once, so setInRuntime is applied before load and an
    // inRuntime passed by any later caller is ignored; the error text is kept, so a failed load
    // fails every test that calls this.
    static const QString error = [inRuntime] {
        host().setInRuntime(inRuntime);
        QString e = host().load(QStringLiteral(KORVANE_TESSEL_PATH));
        initCountAfterLoad() = portMidiInitCount();
        return e;
    }();
    // ASSERT_EQ returns only from this helper, not from the calling test, so a caller goes on
    // after a failed load with the fatal failure already recorded.
    ASSERT_EQ(error.toStdString(), "");
}

// The 48 declaration strings of the program's entries 70 to 117, in the program's order.
inline const std::vector<std::string> &programDeclarations()
{
    // Built once from the framework's entry table, from firstPluginEntry up to but not including
    // tableSize.
    static const std::vector<std::string> d = [] {
        std::vector<std::string> out;
        for (int i = korvane::entrypoints::firstPluginEntry; i < korvane::entrypoints::tableSize; ++i)
            out.push_back(korvane::entrypoints::declaration(i).toStdString());
        return out;
    }();
    return d;
}

// The entry for a declaration; a missing one throws, naming it.
inline REALproc entry(const std::string &declaration)
{
    // Cache of entry pointers keyed by declaration; a failed lookup is not cached, so a missing
    // entry is looked up again and throws again on each call.
    static std::map<std::string, REALproc> bound;
    auto it = bound.find(declaration);
    if (it != bound.end())
        return it->second;
    REALproc p = host().lookupEntrypoint(QString::fromStdString(declaration));
    if (!p)
        throw std::runtime_error("no entry for " + declaration);
    bound.emplace(declaration, p);
    return p;
}

// Calls an entry through the host, which raises what the plug-in raised.
template <typename Signature, typename... Args> auto call(const std::string &declaration, Args &&...args)
{
    // entry() runs first and may throw before anything is invoked; Signature is the C type the
    // entry is invoked as, with the receiver first and, for getters and setters, an intptr_t 0
    // after it.
    return host().invoke<Signature>(entry(declaration), std::forward<Args>(args)...);
}

// One reference to a plug-in object, dropped at the end of scope.
class Obj
{
  public:
    Obj() = default;
    explicit Obj(REALobject object) : object_(object) {}
    // Also runs when object_ is null (default-made, moved from, or cleared by a byref read), and
    // passes that null to releaseObject as it is.
    ~Obj() { host().releaseObject(object_); }
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    // The source is left null, so only one Obj ever releases the reference.
    Obj(Obj &&o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
    Obj &operator=(Obj &&o) noexcept
    {
        // Self-assignment is skipped; otherwise the reference would be released and the same
        // pointer then kept.
        if (this != &o) {
            host().releaseObject(object_);
            object_ = std::exchange(o.object_, nullptr);
        }
        return *this;
    }
    REALobject get() const { return object_; }
    // Hands the plug-in the slot itself, so a byref member can release the old object and store a
    // new one, or null, which this Obj then owns.
    REALobject *out() { return &object_; } // for byref arguments
    explicit operator bool() const { return object_ != nullptr; }

  private:
    REALobject object_ = nullptr;
};

// A new object made as the program makes it: by the host, then its constructor when it has one.
inline Obj make(const std::string &className)
{
    // newObject gives the one reference o holds; the constructor entry is optional, and if __init
    // throws, o's destructor still releases the object.
    Obj o(host().newObject(QString::fromStdString(className)));
    if (REALproc init = host().lookupEntrypoint(QString::fromStdString(className + ".__init")))
        host().invoke<void(REALobject)>(init, o.get());
    return o;
}

// ---- The members used most ----

inline int32_t intMember(const Obj &o, const std::string &decl)
{
    // For members taking only the receiver, with no intptr_t slot, unlike the getters below.
    return call<int32_t(REALobject)>(decl, o.get());
}

inline int32_t countDevices()
{
    // A fresh PortMidiTSL is made and released on each call, so these helpers keep no list object
    // alive between calls.
    Obj list = make("PortMidiTSL");
    return intMember(list, "PortMidiTSL.CountDevices as integer");
}

inline Obj deviceInfo(int32_t id)
{
    Obj list = make("PortMidiTSL");
    // The returned reference is wrapped before list is released; a null answer, as for an id
    // outside the list, gives an Obj that tests false.
    return Obj(call<REALobject(REALobject, int32_t)>(
        "PortMidiTSL.DeviceInfo(DeviceID as integer) as PortMidiDeviceInfoTSL", list.get(), id));
}

inline QString stringGetter(const Obj &o, const std::string &decl)
{
    // Getter entries take a second intptr_t argument, passed as 0 here and in boolGetter and
    // intGetter.
    return host().takeString(call<REALstring(REALobject, intptr_t)>(decl, o.get(), intptr_t(0)));
}

inline bool boolGetter(const Obj &o, const std::string &decl)
{
    // Any non-zero RBBoolean counts as true.
    return call<RBBoolean(REALobject, intptr_t)>(decl, o.get(), intptr_t(0)) != 0;
}

inline int32_t intGetter(const Obj &o, const std::string &decl)
{
    return call<int32_t(REALobject, intptr_t)>(decl, o.get(), intptr_t(0));
}

// The four raw bytes of a PortMidiEventTSL, as its getters answer them (each is to be 0 to 255).
using EventBytes = std::array<int32_t, 4>;
// Four separate getter calls, bytes 0 to 3; after a message of 0x7F4090 the tests expect {0x90,
// 0x40, 0x7F, 0}, so byte 0 is the lowest byte of the message.
inline EventBytes bytesOf(const Obj &e)
{
    return {intGetter(e, "PortMidiEventTSL.RawData0.Get"), intGetter(e, "PortMidiEventTSL.RawData1.Get"),
            intGetter(e, "PortMidiEventTSL.RawData2.Get"), intGetter(e, "PortMidiEventTSL.RawData3.Get")};
}

inline void intSetter(const Obj &o, const std::string &decl, int32_t value)
{
    call<void(REALobject, intptr_t, int32_t)>(decl, o.get(), intptr_t(0), value);
}

// Answers a PortMidi error code such as pmNoError or pmInvalidDeviceId, which is how the tests
// compare it; openOutput below answers the same way.
inline int32_t openInput(const Obj &s, int32_t id, int32_t buffer = 100)
{
    return call<int32_t(REALobject, int32_t, int32_t)>(
        "PortMidiStreamTSL.OpenInput(DeviceID as integer, Buffersize as integer) as integer", s.get(), id,
        buffer);
}

inline int32_t openOutput(const Obj &s, int32_t id, int32_t buffer = 100, int32_t latency = 0)
{
    return call<int32_t(REALobject, int32_t, int32_t, int32_t)>(
        "PortMidiStreamTSL.OpenOutput(DeviceID as integer, Buffersize as integer, Latency as integer) as integer",
        s.get(), id, buffer, latency);
}

inline int32_t poll(const Obj &s)
{
    return intMember(s, "PortMidiStreamTSL.Poll as integer");
}

inline int32_t read(const Obj &s, Obj &data)
{
    // data.out() lets the member release whatever data held and store the new event, or null, in
    // the same slot, so data owns the result afterwards.
    return call<int32_t(REALobject, REALobject *)>(
        "PortMidiStreamTSL.Read(byref data as PortMidiEventTSL) as integer", s.get(), data.out());
}

inline void close(const Obj &s)
{
    call<void(REALobject)>("PortMidiStreamTSL.Close", s.get());
}

inline int32_t writeSysExBlock(const Obj &s, rb::MemoryBlock *block, int32_t offset, int32_t when = 0)
{
    // memoryBlock turns the block pointer into the plug-in's handle; a null block still reaches
    // the member, which raises NilObjectException, as the tests show.
    return call<int32_t(REALobject, int32_t, REALmemoryBlock, int32_t)>(
        "PortMidiStreamTSL.WriteSysEx(When as integer, message as memoryblock, offset as integer) as integer",
        s.get(), when, rb::PluginHost::memoryBlock(block), offset);
}

inline int32_t writeSysExString(const Obj &s, const QByteArray *bytes, int32_t when = 0)
{
    // A null bytes pointer passes a nil string, which the member answers with -1.
    REALstring str = bytes ? host().makeString(*bytes) : nullptr;
    int32_t r = 0;
    // The string is released on both paths, in the catch before rethrowing and after a normal
    // return, so a raised exception leaves no live string for NoLeaks to count.
    try {
        r = call<int32_t(REALobject, int32_t, REALstring)>(
            "PortMidiStreamTSL.WriteSysEx(When as integer, message as string) as integer", s.get(), when,
            str);
    } catch (...) {
        host().releaseString(str);
        throw;
    }
    host().releaseString(str);
    return r;
}

inline int32_t writeShort(const Obj &s, int32_t message, int32_t when = 0)
{
    return call<int32_t(REALobject, int32_t, int32_t)>(
        "PortMidiStreamTSL.WriteShort(When as integer, message as integer) as integer", s.get(), when,
        message);
}

inline int32_t write(const Obj &s, const Obj &event)
{
    return call<int32_t(REALobject, REALobject)>(
        "PortMidiStreamTSL.Write(data as PortMidiEventTSL) as integer", s.get(), event.get());
}

inline int32_t setFilter(const Obj &s, int32_t mask)
{
    return call<int32_t(REALobject, int32_t)>("PortMidiStreamTSL.SetFilter(filters as integer) as integer",
                                              s.get(), mask);
}

inline int32_t setChannelMask(const Obj &s, int32_t mask)
{
    return call<int32_t(REALobject, int32_t)>("PortMidiStreamTSL.SetChannelMask(mask as integer) as integer",
                                              s.get(), mask);
}

inline int32_t reInitialize()
{
    Obj list = make("PortMidiTSL");
    return intMember(list, "PortMidiTSL.ReInitialize as integer");
}

inline Obj event(uint32_t message, int32_t when = 0)
{
    // Made without make(), so no constructor runs; RawMessage is set before When, so
    // event(0x00403C90) reads back as bytes {0x90, 0x3C, 0x40, 0}.
    Obj e(host().newObject(QStringLiteral("PortMidiEventTSL")));
    intSetter(e, "PortMidiEventTSL.RawMessage.Set", int32_t(message));
    intSetter(e, "PortMidiEventTSL.When.Set", when);
    return e;
}

// Every object and string the test made is gone again.
class NoLeaks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        loadTessel();
        // The counts are taken after the load, so objects made by loading are not counted as
        // leaks.
        objects_ = host().liveObjects();
        strings_ = host().liveStrings();
    }
    void TearDown() override
    {
        // A pending exception is one a member raised that no call delivered; it is cleared so the
        // next test starts without it, and only then are the counts compared.
        EXPECT_FALSE(host().hasPending());
        host().clearPending();
        EXPECT_EQ(host().liveObjects(), objects_);
        EXPECT_EQ(host().liveStrings(), strings_);
    }

  private:
    // Baselines from SetUp; TearDown compares counts only, not which objects are alive.
    int objects_ = 0;
    int strings_ = 0;
};

} // namespace tesseltest
