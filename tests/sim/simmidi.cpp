// The simulated MIDI service: a PortMidi backend (a pm_fns_node table) over simulated devices, put
// in place of PortMidi's ALSA backend by defining pm_linuxalsa_init and pm_linuxalsa_term. The
// simulated unit behind one output and one input is in simunit.cpp.

#include "simstate.h"

#include <portmidi.h>
#include <porttime.h>
// PortMidi's backend interface (shipped by libportmidi-dev as examples); pminternal.h needs
// pmutil.h first.
// clang-format off
#include "pmutil.h"
#include "pminternal.h"
// clang-format on

// PortMidi's default devices, which a backend's init sets (exported by libportmidi, not declared
// in its headers).
extern "C" int pm_default_input_device_id;
extern "C" int pm_default_output_device_id;

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace sim
{
namespace detail
{

// Never destroyed: PortMidi may still call the backend while the process ends.
State &state()
{
    static State *s = new State;
    return *s;
}

} // namespace detail

using namespace detail;

namespace
{

// Status bytes for which the ALSA sequencer has no event, so that PortMidi gets nothing: the
// undefined ones, wherever they stand, and an F7 that ends no SysEx.
bool hasNoEvent(std::uint8_t b, bool inSysEx)
{
    return b == 0xF4 || b == 0xF5 || b == 0xF9 || b == 0xFD || (b == eox && !inSysEx);
}

// Bytes of a short message by its status byte.
std::size_t shortLength(std::uint8_t status)
{
    if (status >= 0x80 && status < 0xC0)
        return 3;
    if (status >= 0xC0 && status < 0xE0)
        return 2;
    if (status >= 0xE0 && status < 0xF0)
        return 3;
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return status >= 0xF0 ? 1 : 3;
    }
}

// The wire bytes of a PortMidi message word: its status byte and the data bytes that status takes.
std::vector<std::uint8_t> wireBytes(std::uint32_t message)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < shortLength(static_cast<std::uint8_t>(message)); ++i)
        bytes.push_back(static_cast<std::uint8_t>(message >> (8 * i)));
    return bytes;
}

DeviceState &dev(State &s, int device)
{
    return s.devices[device];
}

const DeviceState *findState(const State &s, int device)
{
    auto it = s.devices.find(device);
    return it == s.devices.end() ? nullptr : &it->second;
}

// ---- Configuration from the environment (for a preloaded library) ----

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The device list, the unit's wiring and its behaviours, from a list written as KORVANE_SIM_DEVICES
// is.
void readList(State &s, const std::string &list)
{
    s.configured.clear();
    for (const std::string &entry : split(list, ',')) {
        std::vector<std::string> fields = split(entry, ':');
        if (fields[0] == "unit") {
            readUnitBehaviours(s.unit, std::vector<std::string>(fields.begin() + 1, fields.end()));
            s.unit.input = static_cast<int>(s.configured.size());
            s.configured.push_back({"Simulated Unit In", "Simulated", true});
            s.unit.output = static_cast<int>(s.configured.size());
            s.configured.push_back({"Simulated Unit Out", "Simulated", false});
            continue;
        }
        if (fields.size() < 2 || fields[1].empty() || (fields[0] != "in" && fields[0] != "out"))
            continue;
        Device d{fields[1], fields.size() > 2 && !fields[2].empty() ? fields[2] : "Simulated",
                 fields[0] == "in"};
        s.configured.push_back(d);
    }
}

void readEnvironment(State &s)
{
    if (s.environmentRead)
        return;
    s.environmentRead = true;
    if (s.devicesSet)
        return;
    if (const char *devices = std::getenv("KORVANE_SIM_DEVICES"))
        readList(s, devices);
}

// ---- The backend ----

int deviceOf(PmInternal *midi)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(midi->descriptor));
}

PmTimestamp now(PmInternal *midi)
{
    return midi->time_proc ? midi->time_proc(midi->time_info) : 0;
}

void record(State &s, DeviceState &d, Kind kind, std::vector<std::uint8_t> bytes, std::int32_t time,
            int device)
{
    const bool toUnit = kind == Kind::SysEx && device == s.unit.output;
    if (keepsTraffic(s))
        d.messages.push_back({kind, bytes, time});
    if (toUnit)
        unitHears(s, bytes);
}

// Ends a SysEx that never saw its F7.
void dropPartial(State &s, DeviceState &d, int device)
{
    if (d.inSysEx && !d.sysex.empty())
        record(s, d, Kind::Partial, std::move(d.sysex), d.sysexTime, device);
    d.inSysEx = false;
    d.sysex.clear();
}

// Checks the injected write error; sets the stream's host error when it applies.
bool writeFails(DeviceState &d)
{
    if (d.writeError.empty())
        return false;
    d.hostError = d.writeError;
    d.hasHostError = true;
    return true;
}

extern "C" {

PmError simOpen(PmInternal *midi, void * /*driverInfo*/)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device =
        static_cast<int>(reinterpret_cast<std::intptr_t>(descriptors[midi->device_id].descriptor));
    DeviceState &d = dev(s, device);
    if (!d.openError.empty()) {
        pm_hosterror = 1;
        std::snprintf(pm_hosterror_text, PM_HOST_ERROR_MSG_LEN, "%s", d.openError.c_str());
        return pmHostError;
    }
    midi->descriptor = reinterpret_cast<void *>(static_cast<std::intptr_t>(device));
    d.open = true;
    ++d.opens;
    d.midi = midi;
    d.hasHostError = false;
    d.hostError.clear();
    d.inSysEx = false;
    d.sysex.clear();
    d.inputInSysEx = false;
    return pmNoError;
}

PmError simClose(PmInternal *midi)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    DeviceState &d = dev(s, device);
    dropPartial(s, d, device);
    d.open = false;
    d.midi = nullptr;
    d.pending.clear();
    d.inputInSysEx = false;
    return pmNoError;
}

PmError simAbort(PmInternal *midi)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    dropPartial(s, dev(s, device), device);
    return pmNoError;
}

PmError simWriteShort(PmInternal *midi, PmEvent *event)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    DeviceState &d = dev(s, device);
    if (writeFails(d))
        return pmHostError;
    std::vector<std::uint8_t> bytes;
    const std::uint32_t m = static_cast<std::uint32_t>(event->message);
    const std::size_t len = shortLength(m & 0xFF);
    for (std::size_t i = 0; i < len; ++i)
        bytes.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
    if (keepsTraffic(s))
        d.wire.insert(d.wire.end(), bytes.begin(), bytes.end());
    record(s, d, Kind::Short, std::move(bytes), event->timestamp, device);
    return pmNoError;
}

PmError simWriteRealtime(PmInternal *midi, PmEvent *event)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    DeviceState &d = dev(s, device);
    if (writeFails(d))
        return pmHostError;
    const auto b = static_cast<std::uint8_t>(event->message & 0xFF);
    if (keepsTraffic(s))
        d.wire.push_back(b);
    record(s, d, Kind::Realtime, {b}, event->timestamp, device);
    return pmNoError;
}

PmError simBeginSysEx(PmInternal *midi, PmTimestamp time)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    DeviceState &d = dev(s, device);
    dropPartial(s, d, device);
    if (writeFails(d))
        return pmHostError;
    d.inSysEx = true;
    d.sysexTime = time;
    return pmNoError;
}

PmError simWriteByte(PmInternal *midi, unsigned char byte, PmTimestamp time)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DeviceState &d = dev(s, deviceOf(midi));
    if (writeFails(d))
        return pmHostError;
    if (!d.inSysEx) {
        d.inSysEx = true;
        d.sysexTime = time;
    }
    d.sysex.push_back(byte);
    if (keepsTraffic(s))
        d.wire.push_back(byte);
    return pmNoError;
}

PmError simEndSysEx(PmInternal *midi, PmTimestamp /*time*/)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int device = deviceOf(midi);
    DeviceState &d = dev(s, device);
    if (!d.sysex.empty()) {
        const Kind kind = d.sysex.front() == sysEx && d.sysex.back() == eox ? Kind::SysEx : Kind::Partial;
        record(s, d, kind, std::move(d.sysex), d.sysexTime, device);
    }
    d.sysex.clear();
    d.inSysEx = false;
    return pmNoError;
}

PmError simFlush(PmInternal * /*midi*/, PmTimestamp /*time*/)
{
    return pmNoError;
}

PmTimestamp simSynchronize(PmInternal *midi)
{
    return now(midi);
}

// Hands one wire byte string to PortMidi as the ALSA backend would: SysEx data through
// pm_read_bytes, real-time bytes and short messages through pm_read_short, and nothing for a byte
// that makes no sequencer event. inSysEx carries over from one byte string to the next, so that a
// SysEx can arrive in pieces.
void deliverBytes(PmInternal *midi, const std::vector<std::uint8_t> &bytes, PmTimestamp time, bool &inSysEx)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        if (hasNoEvent(b, inSysEx)) {
            ++i;
        } else if (isRealtime(b)) {
            PmEvent e{static_cast<PmMessage>(b), time};
            pm_read_short(midi, &e);
            ++i;
        } else if (b == sysEx || (inSysEx && b < 0x80) || (inSysEx && b == eox)) {
            // A run of SysEx bytes up to the next status byte, and through it when it is F7.
            std::size_t end = i + 1;
            if (b != eox) {
                while (end < bytes.size() && bytes[end] < 0x80)
                    ++end;
                if (end < bytes.size() && bytes[end] == eox)
                    ++end;
            }
            inSysEx = bytes[end - 1] != eox;
            pm_read_bytes(midi, bytes.data() + i, static_cast<int>(end - i), time);
            i = end;
        } else if (b >= 0x80) {
            inSysEx = false;
            const std::size_t len = shortLength(b);
            std::uint32_t m = 0;
            std::size_t j = 0;
            for (; j < len && i + j < bytes.size(); ++j) {
                if (j > 0 && bytes[i + j] >= 0x80)
                    break;
                m |= static_cast<std::uint32_t>(bytes[i + j]) << (8 * j);
            }
            if (j == len) {
                PmEvent e{static_cast<PmMessage>(m), time};
                pm_read_short(midi, &e);
            }
            i += j;
        } else {
            ++i; // a stray data byte
        }
    }
}

PmError simPoll(PmInternal *midi)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DeviceState &d = dev(s, deviceOf(midi));
    ++d.polls;
    const PmTimestamp time = now(midi);
    const Clock::time_point clock = Clock::now();
    while (!d.pending.empty() && d.pending.front().readyAt <= d.polls &&
           d.pending.front().readyTime <= clock) {
        InputItem item = std::move(d.pending.front());
        d.pending.pop_front();
        deliverBytes(midi, item.bytes, time, d.inputInSysEx);
        unitInputHandedOver(s.unit, item);
    }
    return pmNoError;
}

unsigned int simHasHostError(PmInternal *midi)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return dev(s, deviceOf(midi)).hasHostError ? 1u : 0u;
}

void simHostError(PmInternal *midi, char *msg, unsigned int len)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DeviceState &d = dev(s, deviceOf(midi));
    if (len > 0)
        std::snprintf(msg, len, "%s", d.hasHostError ? d.hostError.c_str() : "");
    d.hasHostError = false;
    d.hostError.clear();
}

pm_fns_node simDictionary = {
    simWriteShort, simBeginSysEx, simEndSysEx, simWriteByte, simWriteRealtime, simFlush,     simSynchronize,
    simOpen,       simAbort,      simClose,    simPoll,      simHasHostError,  simHostError,
};

} // extern "C"

} // namespace
} // namespace sim

// ---- Taking the ALSA backend's place ----

extern "C" __attribute__((visibility("default"))) PmError pm_linuxalsa_init(void)
{
    using namespace sim;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    readEnvironment(s);
    s.active = s.configured;
    // As the ALSA backend does, the first input and the first output are the defaults; a
    // re-initialise chooses them again from the new list.
    pm_default_input_device_id = -1;
    pm_default_output_device_id = -1;
    for (auto &[index, d] : s.devices) {
        d.open = false;
        d.midi = nullptr;
    }
    for (std::size_t i = 0; i < s.active.size(); ++i) {
        Device &d = s.active[i];
        int &defaultId = d.input ? pm_default_input_device_id : pm_default_output_device_id;
        if (defaultId == -1)
            defaultId = pm_descriptor_index;
        pm_add_device(d.interf.data(), d.name.data(), d.input ? 1 : 0,
                      reinterpret_cast<void *>(static_cast<std::intptr_t>(i)), &simDictionary);
    }
    return pmNoError;
}

extern "C" __attribute__((visibility("default"))) void pm_linuxalsa_term(void)
{
    using namespace sim;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Streams still open are PortMidi's to forget; no more input goes to them.
    for (auto &[index, d] : s.devices) {
        d.open = false;
        d.midi = nullptr;
        d.pending.clear();
    }
}

// ---- The test API ----

namespace sim
{

bool installed()
{
    return dlsym(RTLD_DEFAULT, "pm_linuxalsa_init") == reinterpret_cast<void *>(&pm_linuxalsa_init);
}

namespace
{
// Says so at once when PortMidi would reach its own ALSA backend instead of this one.
__attribute__((constructor)) void checkInstalled()
{
    if (!installed())
        std::fprintf(stderr,
                     "korvane_sim: libportmidi.so was loaded before libkorvane_sim.so, so PortMidi keeps "
                     "its ALSA backend; link korvane_sim before PortMidi or preload it\n");
}
} // namespace

void setDevices(std::vector<Device> devices)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.configured = std::move(devices);
    s.devicesSet = true;
}

void readDeviceList(std::string_view list)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    readList(s, std::string(list));
    s.devicesSet = true;
}

std::vector<Device> activeDevices()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.active;
}

int findDevice(std::string_view name, bool input)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (std::size_t i = 0; i < s.active.size(); ++i)
        if (s.active[i].name == name && s.active[i].input == input)
            return static_cast<int>(i);
    return -1;
}

void reset()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto &[index, d] : s.devices) {
        DeviceState fresh;
        fresh.open = d.open;
        fresh.midi = d.midi;
        fresh.polls = d.polls;
        d = std::move(fresh);
    }
    s.unit = UnitState{};
}

std::vector<Message> received(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const DeviceState *d = findState(s, device);
    return d ? d->messages : std::vector<Message>{};
}

std::vector<std::uint8_t> receivedBytes(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const DeviceState *d = findState(s, device);
    return d ? d->wire : std::vector<std::uint8_t>{};
}

void clearReceived(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DeviceState &d = dev(s, device);
    d.messages.clear();
    d.wire.clear();
}

void queueShort(int device, std::uint32_t message)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    InputItem item;
    item.bytes = wireBytes(message);
    dev(s, device).pending.push_back(std::move(item));
}

void queueBytes(int device, std::vector<std::uint8_t> bytes)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    InputItem item;
    item.bytes = std::move(bytes);
    dev(s, device).pending.push_back(std::move(item));
}

void queueStream(int device, const std::vector<std::uint32_t> &messages)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DeviceState &d = dev(s, device);
    long readyAt = d.polls;
    for (std::uint32_t message : messages) {
        InputItem item;
        item.bytes = wireBytes(message);
        readyAt += 2;
        item.readyAt = readyAt;
        d.pending.push_back(std::move(item));
    }
}

std::size_t pendingInput(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const DeviceState *d = findState(s, device);
    return d ? d->pending.size() : 0;
}

bool isOpen(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const DeviceState *d = findState(s, device);
    return d && d->open;
}

int openCount(int device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const DeviceState *d = findState(s, device);
    return d ? d->opens : 0;
}

void failOpen(int device, std::string hostErrorText)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    dev(s, device).openError = std::move(hostErrorText);
}

void failWrites(int device, std::string hostErrorText)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    dev(s, device).writeError = std::move(hostErrorText);
}

} // namespace sim
