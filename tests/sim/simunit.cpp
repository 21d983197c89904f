// The simulated unit: it hears the frames written to its output device, keeps the firmware image,
// and queues its answers on its input device.

#include "simstate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sim
{

using namespace detail;

namespace
{

constexpr std::uint8_t unitId = 0x7E;
constexpr std::uint8_t expectedDeviceByte = 0x7F;
constexpr std::uint8_t ack = 0x7F;
constexpr std::uint8_t nak = 0x7E;
constexpr std::size_t maxBlock = 22;

// A whole decimal number, or nothing.
std::optional<int> number(const std::string &text)
{
    int n = 0;
    const char *end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return n;
}

// Silence after `frames` more frames than the unit has heard so far; a negative count: never.
std::optional<std::size_t> silentFrom(const UnitState &unit, int frames)
{
    if (frames < 0)
        return std::nullopt;
    return unit.heard + static_cast<std::size_t>(frames);
}

std::vector<std::uint8_t> pack(std::uint8_t code, const std::vector<std::uint8_t> &payload,
                               std::uint8_t deviceByte)
{
    std::vector<std::uint8_t> f{sysEx, unitId, deviceByte, code,
                                static_cast<std::uint8_t>(payload.size() & 0x7F)};
    for (std::size_t g = 0; g < payload.size(); g += 7) {
        std::size_t k = std::min<std::size_t>(7, payload.size() - g);
        std::uint8_t high = 0;
        for (std::size_t j = 0; j < k; ++j) {
            high = static_cast<std::uint8_t>(high << 1 | (payload[g + j] >> 7));
            f.push_back(payload[g + j] & 0x7F);
        }
        f.push_back(high);
    }
    f.push_back(eox);
    return f;
}

// Decodes one SysEx message heard by the unit. Returns the command with `valid` and `error` set.
Command decode(const std::vector<std::uint8_t> &frame, bool anyDevice)
{
    Command c;
    c.frame = frame;
    if (frame.size() < 6 || frame[1] != unitId) {
        c.error = "not a unit frame";
        return c;
    }
    c.deviceByte = frame[2];
    c.code = frame[3];
    if (frame.back() != eox) {
        c.error = "no F7 at the end";
        return c;
    }
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        if (frame[i] & 0x80) {
            c.error = "byte " + std::to_string(i) + " has bit 7 set";
            return c;
        }
    }
    const std::size_t n = frame[4];
    const std::size_t groups = (n + 6) / 7;
    if (frame.size() != n + groups + 6) {
        c.error = "length " + std::to_string(n) + " does not match a frame of " +
                  std::to_string(frame.size()) + " bytes";
        return c;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = std::min<std::size_t>(7, n - 7 * g);
        const std::size_t at = 5 + 8 * g;
        const std::uint8_t high = frame[at + k];
        if (high >> k) {
            c.error = "high-bit byte of group " + std::to_string(g) + " uses bits beyond its " +
                      std::to_string(k) + " bytes";
            c.payload.clear();
            return c;
        }
        for (std::size_t j = 0; j < k; ++j)
            c.payload.push_back(
                static_cast<std::uint8_t>(frame[at + j] | (((high >> (k - 1 - j)) & 1) << 7)));
    }
    if (c.deviceByte != expectedDeviceByte && !anyDevice) {
        c.error = "device byte " + std::to_string(c.deviceByte);
        return c;
    }
    c.valid = true;
    return c;
}

// The payload size a command must carry, or nothing for a command the unit does not know.
std::optional<std::size_t> expectedPayload(std::uint8_t code, std::size_t n)
{
    switch (code) {
    case 0x03:
    case 0x09:
    case 0x11:
    case 0x32:
    case 0x33:
        return 0;
    case 0x34:
        return 4;
    case 0x04:
        return n <= maxBlock ? n : maxBlock;
    default:
        return std::nullopt;
    }
}

// A new image: what the unit took before is dropped.
void beginImage(UnitState &unit)
{
    unit.image.clear();
    unit.blocks.clear();
    unit.imageComplete = false;
    ++unit.imageNumber;
    unit.unansweredBlocks = 0;
    unit.unansweredBeforeBlock.clear();
    unit.check = ImageCheck{};
}

// Takes a block's bytes into the image, or compares them with the expected image.
void takeBlock(UnitState &unit, const std::vector<std::uint8_t> &payload)
{
    if (!unit.expected) {
        unit.image.insert(unit.image.end(), payload.begin(), payload.end());
        unit.blocks.push_back(payload.size());
        unit.unansweredBeforeBlock.push_back(unit.unansweredBlocks);
        return;
    }
    const std::vector<std::uint8_t> &expected = *unit.expected;
    ImageCheck &check = unit.check;
    const bool fits = check.bytes + payload.size() <= expected.size();
    check.intact = check.intact && fits &&
                   std::equal(payload.begin(), payload.end(), expected.begin() + std::ptrdiff_t(check.bytes));
    ++check.blocks;
    check.bytes += payload.size();
    check.complete = payload.empty();
    if (check.complete)
        check.intact = check.intact && check.bytes == expected.size();
}

void answer(State &s, std::uint8_t code, const std::vector<std::uint8_t> &payload, bool toBlock = false)
{
    std::vector<std::uint8_t> frame = pack(code, payload, expectedDeviceByte);
    if (keepsTraffic(s))
        s.unit.answers.push_back(frame);
    auto it = s.devices.find(s.unit.input);
    if (it == s.devices.end() || !it->second.open)
        return; // nobody listens: lost
    DeviceState &in = it->second;
    if (!s.unit.between.empty()) {
        // Outside any SysEx, ready at once: with a lag they come while the answer is held back.
        InputItem realtime;
        realtime.bytes = s.unit.between;
        realtime.readyAt = in.polls + 1;
        in.pending.push_back(std::move(realtime));
    }
    InputItem item;
    if (s.unit.every > 0) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            item.bytes.push_back(frame[i]);
            if ((i + 1) % static_cast<std::size_t>(s.unit.every) == 0 && i + 1 < frame.size())
                item.bytes.push_back(s.unit.realtime);
        }
    } else {
        item.bytes = frame;
    }
    // One frame at a time: an answer is never ready before the one to the frame before it.
    item.readyAt = std::max(in.polls, s.unit.lastAnswerReadyAt) + 1 + s.unit.lag;
    s.unit.lastAnswerReadyAt = item.readyAt;
    item.readyTime = std::max(Clock::now(), s.unit.lastAnswerReadyTime) + s.unit.delay;
    s.unit.lastAnswerReadyTime = item.readyTime;
    if (toBlock)
        item.answersBlockOf = s.unit.imageNumber;
    in.pending.push_back(std::move(item));
}

} // namespace

namespace detail
{

void readUnitBehaviours(UnitState &unit, const std::vector<std::string> &words)
{
    // Behaviours in order; lag, delay-ms and silent-after take the number after them. Other words,
    // and those three without a number, change nothing.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &behaviour = words[i];
        const std::optional<int> count = i + 1 < words.size() ? number(words[i + 1]) : std::nullopt;
        if (behaviour == "normal")
            unit.mode = Mode::Normal;
        else if (behaviour == "silent")
            unit.mode = Mode::Silent;
        else if (behaviour == "nak")
            unit.mode = Mode::Nak;
        else if (behaviour == "blocks-only")
            unit.mode = Mode::BlocksOnly;
        else if (behaviour == "any-device")
            unit.anyDevice = true;
        else if (behaviour == "clock")
            unit.every = 2;
        else if (behaviour == "lag" && count)
            unit.lag = std::max(0, *count);
        else if (behaviour == "delay-ms" && count)
            unit.delay = std::chrono::milliseconds(std::max(0, *count));
        else if (behaviour == "silent-after" && count)
            unit.silentFrom = silentFrom(unit, *count);
    }
}

bool keepsTraffic(const State &s)
{
    return !s.unit.expected;
}

void unitHears(State &s, const std::vector<std::uint8_t> &frame)
{
    Command c = decode(frame, s.unit.anyDevice);
    if (c.valid) {
        std::optional<std::size_t> size = expectedPayload(c.code, c.payload.size());
        if (!size) {
            c.valid = false;
            c.error = "unknown command " + std::to_string(c.code);
        } else if (*size != c.payload.size()) {
            c.valid = false;
            c.error = "payload of " + std::to_string(c.payload.size()) + " bytes for command " +
                      std::to_string(c.code);
        }
    }
    ++s.unit.heard;
    if (keepsTraffic(s))
        s.unit.commands.push_back(c);
    // Frames that are not for this unit get no answer at all.
    if (frame.size() < 6 || frame[1] != unitId || (frame[2] != expectedDeviceByte && !s.unit.anyDevice))
        return;
    const bool silent =
        s.unit.mode == Mode::Silent || (s.unit.silentFrom && s.unit.heard > *s.unit.silentFrom);
    // Acknowledgements, negative or not, from a unit that gives them to firmware blocks only.
    const bool acknowledges = s.unit.mode != Mode::BlocksOnly || c.code == 0x04;
    if (!c.valid || s.unit.mode == Mode::Nak) {
        if (!silent && acknowledges)
            answer(s, nak, {});
        return;
    }
    switch (c.code) {
    case 0x04:
        if (s.unit.imageComplete)
            beginImage(s.unit);
        takeBlock(s.unit, c.payload);
        s.unit.imageComplete = c.payload.empty();
        ++s.unit.unansweredBlocks;
        break;
    case 0x09:
        beginImage(s.unit);
        break;
    case 0x34:
        s.unit.address = c.payload;
        break;
    default:
        break;
    }
    if (silent)
        return;
    if (c.code == 0x11)
        answer(s, 0x21, s.unit.revision);
    else if (c.code == 0x33)
        answer(s, 0x43, s.unit.address);
    else if (acknowledges)
        answer(s, ack, {}, c.code == 0x04);
}

void unitInputHandedOver(UnitState &unit, const InputItem &item)
{
    if (item.answersBlockOf == unit.imageNumber && unit.unansweredBlocks > 0)
        --unit.unansweredBlocks;
}

} // namespace detail

// ---- The test API ----

void attachUnit(int output, int input)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.output = output;
    s.unit.input = input;
}

void detachUnit()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.output = -1;
    s.unit.input = -1;
}

void setUnitMode(Mode mode)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.mode = mode;
}

void setUnitTakesAnyDevice(bool any)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.anyDevice = any;
}

void setUnitLag(int polls)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.lag = std::max(0, polls);
}

void setUnitDelay(std::chrono::milliseconds delay)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.delay = std::max(delay, std::chrono::milliseconds(0));
}

void setUnitInterleave(std::uint8_t realtime, int every)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.realtime = realtime;
    s.unit.every = std::max(0, every);
}

bool setUnitRealtimeBetween(std::vector<std::uint8_t> bytes)
{
    if (!std::all_of(bytes.begin(), bytes.end(), isRealtime))
        return false;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.between = std::move(bytes);
    return true;
}

void setUnitSilentAfter(int frames)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.silentFrom = silentFrom(s.unit, frames);
}

void setUnitRevision(std::vector<std::uint8_t> payload)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.revision = std::move(payload);
}

void setUnitAddress(std::vector<std::uint8_t> address)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.address = std::move(address);
}

std::vector<std::uint8_t> unitAddress()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.address;
}

std::vector<Command> unitCommands()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.commands;
}

std::vector<std::uint8_t> unitImage()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.image;
}

bool unitImageComplete()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.imageComplete;
}

std::vector<std::size_t> unitBlockSizes()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.blocks;
}

std::vector<std::size_t> unitUnansweredBeforeEachBlock()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.unansweredBeforeBlock;
}

std::vector<std::vector<std::uint8_t>> unitAnswers()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.answers;
}

void checkImageOnly(std::vector<std::uint8_t> expected)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.expected = std::move(expected);
    s.unit.check = ImageCheck{};
}

ImageCheck unitImageCheck()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.unit.check;
}

std::vector<std::uint8_t> packFrame(std::uint8_t code, const std::vector<std::uint8_t> &payload,
                                    std::uint8_t deviceByte)
{
    return pack(code, payload, deviceByte);
}

} // namespace sim
