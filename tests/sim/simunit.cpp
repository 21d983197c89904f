// The simulated unit: it hears the frames written to its output device, keeps the firmware image,
// and queues its answers on its input device.

#include "simstate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace sim
{

using namespace detail;

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t unitId = 0x7E;
constexpr std::uint8_t expectedDeviceByte = 0x7F;
constexpr std::size_t maxBlock = 22;

// Command codes the unit knows, and its answer codes.
constexpr std::uint8_t resetUnit = 0x03;
constexpr std::uint8_t firmwareBlock = 0x04;
constexpr std::uint8_t enableUpdate = 0x09;
constexpr std::uint8_t readRevisions = 0x11;
constexpr std::uint8_t factorySettings = 0x32;
constexpr std::uint8_t readAddress = 0x33;
constexpr std::uint8_t setAddress = 0x34;
constexpr std::uint8_t ack = 0x7F;
constexpr std::uint8_t nak = 0x7E;
constexpr std::uint8_t revisionData = 0x21;
constexpr std::uint8_t addressData = 0x43;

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

// The value a word names, or nothing.
template <typename T>
std::optional<T> named(const std::string &word, std::initializer_list<std::pair<const char *, T>> names)
{
    for (const auto &[name, value] : names)
        if (word == name)
            return value;
    return std::nullopt;
}

// Silence after `frames` more frames than the unit has heard so far; a negative count: never.
std::optional<std::size_t> silentFrom(const UnitState &unit, int frames)
{
    if (frames < 0)
        return std::nullopt;
    return unit.heard + static_cast<std::size_t>(frames);
}

Bytes pack(std::uint8_t code, const Bytes &payload, std::uint8_t deviceByte)
{
    Bytes f{sysEx, unitId, deviceByte, code, static_cast<std::uint8_t>(payload.size() & 0x7F)};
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

Bytes answerFrame(std::uint8_t code, const Bytes &payload = {})
{
    return pack(code, payload, expectedDeviceByte);
}

// Why a unit frame's form is wrong (empty when it is right): no F7 at its end, a data byte with bit
// 7 set, a length that does not match its size, or a high-bit byte with bits beyond its group.
std::string formError(const Bytes &frame)
{
    if (frame.back() != eox)
        return "no F7 at the end";
    for (std::size_t i = 1; i + 1 < frame.size(); ++i)
        if (frame[i] & 0x80)
            return "byte " + std::to_string(i) + " has bit 7 set";
    const std::size_t n = frame[4];
    const std::size_t groups = (n + 6) / 7;
    if (frame.size() != n + groups + 6)
        return "length " + std::to_string(n) + " does not match a frame of " + std::to_string(frame.size()) +
               " bytes";
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = std::min<std::size_t>(7, n - 7 * g);
        if (frame[5 + 8 * g + k] >> k)
            return "high-bit byte of group " + std::to_string(g) + " uses bits beyond its " +
                   std::to_string(k) + " bytes";
    }
    return {};
}

// The payload of a unit frame (at least six bytes), unpacked as its length byte lays it out: the
// groups of seven into eight that stand wholly before the F7, each data byte by its low seven bits,
// the bits of a high-bit byte beyond its group ignored, and anything after the groups ignored. For
// a frame of the right form, exactly its payload.
Bytes unpack(const Bytes &frame)
{
    Bytes payload;
    const std::size_t n = frame[4] & 0x7F;
    const std::size_t end = frame.size() - 1;
    for (std::size_t g = 0; 7 * g < n; ++g) {
        const std::size_t k = std::min<std::size_t>(7, n - 7 * g);
        const std::size_t at = 5 + 8 * g;
        if (at + k >= end)
            break;
        const std::uint8_t high = frame[at + k];
        for (std::size_t j = 0; j < k; ++j)
            payload.push_back(
                static_cast<std::uint8_t>((frame[at + j] & 0x7F) | (((high >> (k - 1 - j)) & 1) << 7)));
    }
    return payload;
}

// The payload size a command must carry, or nothing for a command the unit does not know.
std::optional<std::size_t> expectedPayload(std::uint8_t code, std::size_t n)
{
    switch (code) {
    case resetUnit:
    case enableUpdate:
    case readRevisions:
    case factorySettings:
    case readAddress:
        return 0;
    case setAddress:
        return 4;
    case firmwareBlock:
        return n <= maxBlock ? n : maxBlock;
    default:
        return std::nullopt;
    }
}

// What the unit makes of a frame, apart from keeping it in its record.
enum class Form {
    NotForTheUnit, // not a unit frame, or one for another device byte: no answer at all
    Malformed,     // its form, or the size of its payload for its command, is wrong
    Unknown,       // of the right form, for a command the unit does not know
    WellFormed,
};

struct Reading {
    Command command; // as the unit's record keeps it
    Form form = Form::NotForTheUnit;
};

Reading read(const Bytes &frame, bool anyDevice)
{
    Reading r;
    Command &c = r.command;
    c.frame = frame;
    if (frame.size() < 6 || frame[1] != unitId) {
        c.error = "not a unit frame";
        return r;
    }
    c.deviceByte = frame[2];
    c.code = frame[3];
    const bool forTheUnit = c.deviceByte == expectedDeviceByte || anyDevice;
    if (forTheUnit)
        r.form = Form::Malformed;
    c.error = formError(frame);
    if (!c.error.empty())
        return r;
    c.payload = unpack(frame);
    if (!forTheUnit) {
        c.error = "device byte " + std::to_string(c.deviceByte);
        return r;
    }
    const std::optional<std::size_t> size = expectedPayload(c.code, c.payload.size());
    if (!size) {
        r.form = Form::Unknown;
        c.error = "unknown command " + std::to_string(c.code);
    } else if (*size != c.payload.size()) {
        c.error =
            "payload of " + std::to_string(c.payload.size()) + " bytes for command " + std::to_string(c.code);
    } else {
        r.form = Form::WellFormed;
        c.valid = true;
    }
    return r;
}

// A new image: what the unit took before is dropped.
void beginImage(UnitState &unit)
{
    unit.image.clear();
    unit.blocks.clear();
    unit.imageComplete = false;
    ++unit.imageNumber;
    unit.blocksOfImage = 0;
    unit.unansweredBlocks = 0;
    unit.unansweredBeforeBlock.clear();
    unit.check = ImageCheck{};
}

// Takes a block's bytes into the image, or compares them with the expected image.
void takeBlock(UnitState &unit, const Bytes &payload)
{
    unit.imageComplete = payload.empty();
    if (unit.imageComplete)
        unit.downloadMode = false;
    if (!unit.expected) {
        unit.image.insert(unit.image.end(), payload.begin(), payload.end());
        unit.blocks.push_back(payload.size());
        return;
    }
    const Bytes &expected = *unit.expected;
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

// The answers to one frame, in order: they leave the unit together.
struct Answers {
    std::vector<Bytes> frames;
    bool toBlock = false; // they answer a block of the image
};

// A firmware block: taken into the image and acknowledged, or, when it is the block of the image
// the unit refuses, refused and not taken. Either way it counts as a block of the image that is
// unanswered until its answer has been handed over.
Answers hearBlock(UnitState &unit, const Bytes &payload)
{
    if (unit.imageComplete)
        beginImage(unit);
    const bool refused = ++unit.blocksOfImage == unit.refusedBlock;
    if (!unit.expected)
        unit.unansweredBeforeBlock.push_back(unit.unansweredBlocks);
    ++unit.unansweredBlocks;
    if (!refused)
        takeBlock(unit, payload);
    return {{answerFrame(refused ? nak : ack)}, true};
}

// A request's answer: its data, or in download mode what the unit does with requests there; with
// an acknowledgement after it when the unit acknowledges requests.
Answers answerRequest(const UnitState &unit, Bytes data)
{
    Answers a;
    if (unit.downloadMode && unit.downloadRequests == DownloadRequests::Ignore)
        return a;
    const bool refused = unit.downloadMode && unit.downloadRequests == DownloadRequests::Refuse;
    a.frames.push_back(refused ? answerFrame(nak) : std::move(data));
    if (unit.acksRequests)
        a.frames.push_back(answerFrame(ack));
    return a;
}

// What the unit does with a frame for it that it does not ignore, and its answers.
Answers take(UnitState &unit, Form form, std::uint8_t code, const Bytes &payload)
{
    const bool request = code == readRevisions || code == readAddress;
    // Acknowledgements, negative or not, from a unit that gives them to firmware blocks only.
    const bool acknowledges = unit.mode != Mode::BlocksOnly || code == firmwareBlock;
    if (form != Form::WellFormed || unit.mode == Mode::Nak) {
        Answers refusal;
        if (acknowledges)
            refusal.frames.push_back(answerFrame(nak));
        if (form == Form::WellFormed && request && unit.acksRequests)
            refusal.frames.push_back(answerFrame(ack));
        return refusal;
    }
    switch (code) {
    case firmwareBlock:
        return hearBlock(unit, payload);
    case readRevisions:
        return answerRequest(unit, answerFrame(revisionData, unit.revision));
    case readAddress:
        return answerRequest(unit, answerFrame(addressData, unit.address));
    case enableUpdate:
        beginImage(unit);
        unit.downloadMode = true;
        break;
    case resetUnit:
        unit.downloadMode = false;
        break;
    case setAddress:
        if (payload.size() >= 4)
            unit.address.assign(payload.begin(), payload.begin() + 4);
        break;
    default:
        break;
    }
    Answers a;
    if (acknowledges)
        a.frames.push_back(answerFrame(ack));
    return a;
}

// An answer as it goes on the wire: with the unit's real-time byte after every `every` bytes.
Bytes onTheWire(const UnitState &unit, const Bytes &frame)
{
    if (unit.every <= 0)
        return frame;
    Bytes bytes;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        bytes.push_back(frame[i]);
        if ((i + 1) % static_cast<std::size_t>(unit.every) == 0 && i + 1 < frame.size())
            bytes.push_back(unit.realtime);
    }
    return bytes;
}

// Queues the answers to one frame on the unit's input, where they become readable together.
void send(State &s, const Answers &a)
{
    UnitState &unit = s.unit;
    if (a.frames.empty())
        return;
    if (keepsTraffic(s))
        unit.answers.insert(unit.answers.end(), a.frames.begin(), a.frames.end());
    auto it = s.devices.find(unit.input);
    if (it == s.devices.end() || !it->second.open)
        return; // nobody listens: lost
    DeviceState &in = it->second;
    // Never before the answers to the frame before. One frame at a time: the lag and the delay run
    // from those answers. In bursts: from the frame itself.
    const Clock::time_point now = Clock::now();
    const long readyAt = unit.bursts ? std::max(in.polls + 1 + unit.lag, unit.lastAnswerReadyAt)
                                     : std::max(in.polls, unit.lastAnswerReadyAt) + 1 + unit.lag;
    const Clock::time_point readyTime = unit.bursts ? std::max(now + unit.delay, unit.lastAnswerReadyTime)
                                                    : std::max(now, unit.lastAnswerReadyTime) + unit.delay;
    unit.lastAnswerReadyAt = readyAt;
    unit.lastAnswerReadyTime = readyTime;
    for (const Bytes &frame : a.frames) {
        if (!unit.between.empty()) {
            // Outside any SysEx, ready at once: with a lag they come while the answer is held back.
            InputItem realtime;
            realtime.bytes = unit.between;
            realtime.readyAt = in.polls + 1;
            in.pending.push_back(std::move(realtime));
        }
        InputItem item;
        item.bytes = onTheWire(unit, frame);
        item.readyAt = readyAt;
        item.readyTime = readyTime;
        if (a.toBlock)
            item.answersBlockOf = unit.imageNumber;
        in.pending.push_back(std::move(item));
    }
}

} // namespace

namespace detail
{

void readUnitBehaviours(UnitState &unit, const std::vector<std::string> &words)
{
    // Behaviours in order; lag, delay-ms, silent-after and refuse-block take the number after them,
    // download-requests and malformed the word after them. Other words, and those without their
    // number or with a word they do not know, change nothing.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &behaviour = words[i];
        const std::string next = i + 1 < words.size() ? words[i + 1] : std::string();
        const std::optional<int> count = number(next);
        const auto requests = named<DownloadRequests>(next, {{"answer", DownloadRequests::Answer},
                                                             {"refuse", DownloadRequests::Refuse},
                                                             {"ignore", DownloadRequests::Ignore}});
        const auto malformed = named<Malformed>(
            next,
            {{"refuse", Malformed::Refuse}, {"by-code", Malformed::ByCode}, {"ignore", Malformed::Ignore}});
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
        else if (behaviour == "acks-requests")
            unit.acksRequests = true;
        else if (behaviour == "bursts")
            unit.bursts = true;
        else if (behaviour == "lag" && count)
            unit.lag = std::max(0, *count);
        else if (behaviour == "delay-ms" && count)
            unit.delay = std::chrono::milliseconds(std::max(0, *count));
        else if (behaviour == "silent-after" && count)
            unit.silentFrom = silentFrom(unit, *count);
        else if (behaviour == "refuse-block" && count)
            unit.refusedBlock = static_cast<std::size_t>(std::max(0, *count));
        else if (behaviour == "download-requests" && requests)
            unit.downloadRequests = *requests;
        else if (behaviour == "malformed" && malformed)
            unit.malformed = *malformed;
    }
}

bool keepsTraffic(const State &s)
{
    return !s.unit.expected;
}

void unitHears(State &s, const std::vector<std::uint8_t> &frame)
{
    UnitState &unit = s.unit;
    Reading r = read(frame, unit.anyDevice);
    ++unit.heard;
    if (keepsTraffic(s))
        unit.commands.push_back(r.command);
    if (r.form == Form::NotForTheUnit)
        return;
    Bytes payload = r.command.payload;
    if (r.form == Form::Malformed) {
        if (unit.malformed == Malformed::Ignore)
            return;
        if (unit.malformed == Malformed::ByCode) {
            payload = unpack(frame);
            r.form = expectedPayload(r.command.code, payload.size()) ? Form::WellFormed : Form::Unknown;
        }
    }
    const Answers answers = take(unit, r.form, r.command.code, payload);
    const bool silent = unit.mode == Mode::Silent || (unit.silentFrom && unit.heard > *unit.silentFrom);
    if (!silent)
        send(s, answers);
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

void setUnitAcksRequests(bool acks)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.acksRequests = acks;
}

void setUnitDownloadRequests(DownloadRequests what)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.downloadRequests = what;
}

void setUnitMalformed(Malformed what)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.malformed = what;
}

void setUnitRefusesBlock(int block)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.refusedBlock = static_cast<std::size_t>(std::max(0, block));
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

void setUnitBursts(bool bursts)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.unit.bursts = bursts;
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
