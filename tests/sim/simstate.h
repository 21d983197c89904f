#pragma once
// What the simulated MIDI service (simmidi.cpp) and the simulated unit (simunit.cpp) share inside
// korvane_sim: the devices' state and the unit's, under one lock, and the calls each makes of the
// other. Tests use simmidi.h, not this.

#include "simmidi.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pm_internal_struct; // PortMidi's PmInternal

namespace sim::detail
{

constexpr std::uint8_t sysEx = 0xF0;
constexpr std::uint8_t eox = 0xF7;

inline bool isRealtime(std::uint8_t b)
{
    return b >= 0xF8;
}

using Clock = std::chrono::steady_clock;

struct InputItem {
    std::vector<std::uint8_t> bytes; // as they arrive on the wire
    long readyAt = 0;                // deliverable at poll number readyAt or later
    Clock::time_point readyTime;     // and not before this time
    // The unit's answer to a block of this image (the unit's image number); none for other input.
    std::optional<int> answersBlockOf;
};

struct DeviceState {
    bool open = false;
    int opens = 0;
    pm_internal_struct *midi = nullptr;
    std::string openError;
    std::string writeError;
    std::string hostError; // pending host error text of the open stream
    bool hasHostError = false;
    // output
    std::vector<Message> messages;
    std::vector<std::uint8_t> wire;
    bool inSysEx = false;
    std::vector<std::uint8_t> sysex;
    std::int32_t sysexTime = 0;
    // input
    long polls = 0;
    std::deque<InputItem> pending;
    bool inputInSysEx = false; // the input handed over last ended inside a SysEx
};

struct UnitState {
    int output = -1;
    int input = -1;
    Mode mode = Mode::Normal;
    bool anyDevice = false; // takes frames whatever their device byte
    bool acksRequests = false;
    DownloadRequests downloadRequests = DownloadRequests::Answer;
    Malformed malformed = Malformed::Refuse;
    std::size_t refusedBlock = 0; // the block of each image that is refused, counted from 1 (0: none)
    bool downloadMode = false;    // from an enable until a reset or the end of the image
    int lag = 0;
    bool bursts = false; // the lag and the delay run from each frame, not from the answers before
    std::chrono::milliseconds delay{0};
    long lastAnswerReadyAt = 0;            // the poll at which the last answer became readable
    Clock::time_point lastAnswerReadyTime; // and the time
    std::uint8_t realtime = 0xF8;
    int every = 0;
    std::vector<std::uint8_t> between; // real-time bytes sent before each answer
    // Answers stop once this many frames have been heard in all (none: they never stop).
    std::optional<std::size_t> silentFrom;
    std::vector<std::uint8_t> revision{0x01, 0x00, 0x02, 0x05, 0x00, 0x1A, 0x03, 0x01, 0x00, 0x2C};
    std::vector<std::uint8_t> address{10, 1, 128, 255};
    std::vector<Command> commands;
    std::vector<std::uint8_t> image;
    std::vector<std::size_t> blocks;
    bool imageComplete = false;
    int imageNumber = 0;              // counts the images begun
    std::size_t blocksOfImage = 0;    // blocks of the image heard, a refused one included
    std::size_t unansweredBlocks = 0; // blocks of the image whose answers have not been handed over
    std::vector<std::size_t> unansweredBeforeBlock;
    std::vector<std::vector<std::uint8_t>> answers;
    std::size_t heard = 0; // frames heard, kept or not
    // Set by checkImageOnly: nothing is kept, and the image is compared with this one as it comes.
    std::optional<std::vector<std::uint8_t>> expected;
    ImageCheck check;
};

struct State {
    std::mutex lock;
    bool devicesSet = false;
    bool environmentRead = false;
    std::vector<Device> configured;
    // The list handed to PortMidi at the last init. PortMidi keeps pointers to the names, so this
    // list stays untouched until the next init.
    std::vector<Device> active;
    std::map<int, DeviceState> devices;
    UnitState unit;
};

// The one state of the process (simmidi.cpp).
State &state();

// ---- The unit's side (simunit.cpp), called with the lock held ----

// Takes the behaviour words of a `unit:` entry of KORVANE_SIM_DEVICES (the words after `unit`).
void readUnitBehaviours(UnitState &unit, const std::vector<std::string> &words);
// False once checkImageOnly was called: nothing written, heard or answered is kept.
bool keepsTraffic(const State &s);
// The unit hears one complete SysEx on its output device.
void unitHears(State &s, const std::vector<std::uint8_t> &frame);
// An item of the unit's input has been handed over to PortMidi.
void unitInputHandedOver(UnitState &unit, const InputItem &item);

} // namespace sim::detail
