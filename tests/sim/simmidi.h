#pragma once
// The simulated MIDI service: a PortMidi backend with simulated input and output devices, and a
// simulated unit that answers the program's frames. It lives in the shared library korvane_sim,
// which defines pm_linuxalsa_init and pm_linuxalsa_term; loaded before libportmidi.so it takes the
// place of PortMidi's ALSA backend, and the real PortMidi does everything above it (device list,
// queues, filters, channel masks, SysEx packing four bytes per event).
//
// Running the built program against a simulated unit (sim_preload)
// ---------------------------------------------------------------
// The library is build/tests/sim/libkorvane_sim.so. Preload it and name the devices in
// KORVANE_SIM_DEVICES (read only by this library, at the first Pm_Initialize of a process whose
// list was not set in code):
//
//   KORVANE_SIM_DEVICES=unit LD_PRELOAD=$PWD/build/tests/sim/libkorvane_sim.so ./build/bin/Korvane
//
// KORVANE_SIM_DEVICES is a list of entries separated by ',':
//   unit[:<behaviour>...]    the input "Simulated Unit In" and the output "Simulated Unit Out"
//                            (interface "Simulated"), with the simulated unit wired between them;
//                            behaviours, any number of them in order, each doing what the
//                            function beside it does (below):
//                              normal (the default), silent, nak, blocks-only   setUnitMode
//                              any-device                        setUnitTakesAnyDevice(true)
//                              acks-requests                     setUnitAcksRequests(true)
//                              download-requests:answer|refuse|ignore
//                                                                setUnitDownloadRequests
//                              malformed:refuse|by-code|ignore   setUnitMalformed
//                              refuse-block:<block>              setUnitRefusesBlock
//                              lag:<polls>                       setUnitLag
//                              delay-ms:<milliseconds>           setUnitDelay
//                              bursts                            setUnitBursts(true)
//                              silent-after:<frames>             setUnitSilentAfter
//                              clock                             setUnitInterleave(0xF8, 2): a
//                                                                0xF8 after every second byte
//                            a word the unit does not know, or one without its number or value
//                            (lag:x, malformed:bogus), changes nothing
//   in:<name>[:<interface>]  an input device, interface "Simulated" unless given
//   out:<name>[:<interface>] an output device
// for example KORVANE_SIM_DEVICES='in:Keyboard:ALSA,unit:lag:3:silent-after:40' or
// 'unit:acks-requests:download-requests:refuse:lag:3'; malformed entries are skipped.
// Without KORVANE_SIM_DEVICES the list is empty, as on a machine without MIDI devices.
//
// Linking
// -------
// A program linked with korvane_sim must list it before libportmidi (link korvane_sim before
// PortMidi::PortMidi); the target adds --no-as-needed so that the library stays even where the
// program calls nothing of it. installed() tells whether the backend is in place; the library
// also says so on stderr when it is loaded too late.
//
// Device numbers
// --------------
// A device is named by its index in the list given to setDevices (or written to readDeviceList or
// KORVANE_SIM_DEVICES, where `unit` stands for two: its input, then its output). The backend adds
// the devices to PortMidi in list order and is the only backend, so the index is also the PortMidi
// device number.
//
// Threads
// -------
// Input reaches PortMidi from the backend's poll function (called by Pm_Poll and Pm_Read), so a
// test needs no threads. The state is guarded by one lock, so a test may also queue from another
// thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

// True when PortMidi reaches this backend (pm_linuxalsa_init resolves to this library).
bool installed();

// One simulated device.
struct Device {
    std::string name;
    std::string interf = "Simulated";
    bool input = false; // true: an input device; false: an output device
};

// The device list. It takes effect at the next Pm_Initialize and stays in force across
// Pm_Terminate and later Pm_Initialize calls until it is set again, so a test can change it before
// a re-initialise. Setting it from code also overrides KORVANE_SIM_DEVICES.
void setDevices(std::vector<Device> devices);
// Sets the device list, wires the unit and sets its behaviours from a list written as
// KORVANE_SIM_DEVICES is, as the library does with that variable; like setDevices, it overrides it.
// Call it after reset(): the behaviours are set on the unit as it stands.
void readDeviceList(std::string_view list);
// The list in force since the last Pm_Initialize (what PortMidi lists now).
std::vector<Device> activeDevices();
// Index (= PortMidi device number) of the active device with that name and direction, or -1.
int findDevice(std::string_view name, bool input);

// Clears all traffic, queued input, injected errors and the unit (detached, default behaviour,
// nothing received). The device list stays. Call it between tests.
void reset();

// ---- Output devices: what the program wrote ----

enum class Kind {
    Short,    // a short message (write_short): its 1 to 3 bytes by status
    SysEx,    // a complete System Exclusive message, F0 to F7 inclusive
    Realtime, // a real-time message written in the middle of a SysEx message (write_realtime)
    Partial,  // SysEx bytes that never reached F7 (closed or aborted mid-message)
};

struct Message {
    Kind kind = Kind::Short;
    std::vector<std::uint8_t> bytes;
    std::int32_t timestamp = 0;
};

// Messages completed on the output device, in order of completion (a real-time message written
// inside a SysEx therefore comes before that SysEx).
std::vector<Message> received(int device);
// Every byte written to the output device, in wire order (a real-time byte inside a SysEx stands
// where it was sent).
std::vector<std::uint8_t> receivedBytes(int device);
void clearReceived(int device);

// ---- Input devices: what the program will read ----

// Queues a short message (a PortMidi message word: status | data1 << 8 | data2 << 16). It arrives as
// its bytes on the wire would, by the rules of queueBytes: nothing for F4, F5, F9, FD or an F7 that
// ends no SysEx.
void queueShort(int device, std::uint32_t message);
// Queues a byte string as it would arrive on the wire: SysEx messages, possibly with real-time
// bytes (0xF8 to 0xFF) inside them, and short messages. As the ALSA backend does, SysEx bytes are
// handed to PortMidi as SysEx data (pm_read_bytes) and every real-time byte and every short message
// outside a SysEx as a short message (pm_read_short); stray data bytes outside a SysEx are dropped,
// and so are the bytes for which the sequencer has no event (F4, F5, F9, FD, and an F7 that ends no
// SysEx). A byte string that begins with data bytes continues a SysEx that the one before it left
// open, so a SysEx can be queued in pieces, as a slow line delivers it.
void queueBytes(int device, std::vector<std::uint8_t> bytes);
// Queues short messages that arrive one at every second poll of the device, as a steady stream of
// input does: it goes on while it is read, as fast as a reader that polls and reads each event.
void queueStream(int device, const std::vector<std::uint32_t> &messages);
// Items queued but not yet handed to PortMidi.
std::size_t pendingInput(int device);
// Queued input waits until the device is opened and is handed over, all of it, at the next poll
// of the open stream. Closing an input drops what is still pending.
//
// Input lost to an overflow: the input queue is PortMidi's own (Pm_OpenInput's buffer size, 100
// events in the program), and each poll hands it everything that is ready. When that is more than
// the queue has room for, PortMidi keeps the events that fit and then takes no more input at all
// until a Read has reported the overflow. As tried through PortMidi 217 (sim_test,
// ABurstBeyondTheInputQueueOverflowsItThroughPortMidi):
//   - the gap begins at the first event that did not fit, which can fall inside a SysEx: the reader
//     then gets that message's first events without its F7;
//   - Pm_Poll never reports the overflow: once the kept events are read it answers 0;
//   - the Read after the last kept event returns pmBufferOverflow; a Read of several events that
//     reaches the overflow returns pmBufferOverflow alone, and the events it took are lost too;
//   - everything handed over from the overflow to that Read is lost, even once reading has made
//     room in the queue again; what is handed over after that Read arrives.
// pendingInput counts only what has not been handed over yet, so none of the lost input.

// ---- State and injected errors ----

bool isOpen(int device);
// How often the device has been opened since reset().
int openCount(int device);
// Makes the next opens of the device fail with pmHostError and this host error text; an empty text
// lets opens succeed again.
void failOpen(int device, std::string hostErrorText);
// Makes writes to the open output fail with pmHostError and this host error text (reported through
// Pm_HasHostError / Pm_GetHostErrorText); an empty text lets writes succeed again.
void failWrites(int device, std::string hostErrorText);

// ---- The simulated unit ----
//
// It reads every frame written to its output device, F0 7E <device 127> <command> <n> <payload
// packed seven into eight> F7, and answers on its input device with frames of the same form,
// F0 7E 7F <answer> <n> <packed payload> F7. With every switch below at its default:
//   0x03 reset, 0x09 enable update, 0x32 factory settings, 0x34 set address (4 bytes): acknowledged
//   0x04 firmware block: acknowledged; the blocks' bytes make up the image, the empty block ends it
//        (a block after the end, or an enable, starts a new image)
//   0x11 read revisions: revision data 0x21 with the revision payload (6 or 10 bytes)
//   0x33 read address: the address answer 0x43 with the four address bytes
//   any other command, a payload of the wrong size for its command, or a malformed frame (a length
//   that does not match the frame's size, a data byte with bit 7 set, a high-bit byte with bits
//   beyond its group): negative acknowledgement 0x7E
// An acknowledgement is F0 7E 7F 7F 00 F7 and a negative acknowledgement F0 7E 7F 7E 00 F7.
// Frames for another device byte (unless the unit takes any, setUnitTakesAnyDevice) and SysEx that
// does not begin F0 7E are recorded (not valid) and not answered; short messages are ignored.
// Answers produced while the input device is not open are lost, as on a real port.
//
// The answers to one frame (two with setUnitAcksRequests) leave the unit together and in order:
// they become readable at the same poll.
//
// Download mode: the unit enters it with an enable frame that it takes, and leaves it with a reset
// frame that it takes or with the empty block that ends the image (a refused empty block ends
// nothing). Factory settings, and a block that starts a new image, neither enter nor leave it. Only
// requests notice it, as setUnitDownloadRequests says.

enum class Mode {
    Normal,     // answers as above
    Silent,     // takes every frame as in Normal (the image grows) but answers nothing
    Nak,        // refuses every unit frame, requests included: a negative acknowledgement (for a
                // request, followed by an acknowledgement with setUnitAcksRequests), nothing taken
    BlocksOnly, // takes every frame as in Normal, but acknowledges firmware blocks only: a request
                // gets its answer (as the switches below make it), a block its acknowledgement (or
                // a negative one when malformed or refused), and every other frame nothing at all
};

// One frame the unit received.
struct Command {
    std::vector<std::uint8_t> frame;   // the frame as received, F0 to F7
    std::uint8_t deviceByte = 0;       // offset 2
    std::uint8_t code = 0;             // offset 3
    std::vector<std::uint8_t> payload; // unpacked payload (n bytes when well formed)
    bool valid = false;                // well formed and addressed to device byte 127
    std::string error;                 // why not valid (empty when valid)
};

// Wires the unit between an output device (what it hears) and an input device (where it answers).
void attachUnit(int output, int input);
void detachUnit();
void setUnitMode(Mode mode);
// The unit takes frames whatever their device byte (true), or only those for device byte 127
// (false, the default); frames it does not take get no answer.
void setUnitTakesAnyDevice(bool any);
// The unit also acknowledges the two requests (0x11 read revisions, 0x33 read address): after a
// request's answer, its data or its refusal (in download mode, or in Nak mode), an acknowledgement
// F0 7E 7F 7F 00 F7 in the same burst. A request that gets no answer gets no acknowledgement either,
// and a malformed one refused as malformed gets its refusal only. False: the default.
void setUnitAcksRequests(bool acks);

// What the unit does with a request (0x11, 0x33) in download mode.
enum class DownloadRequests {
    Answer, // answers it as outside download mode (the default)
    Refuse, // a negative acknowledgement
    Ignore, // no answer at all
};
void setUnitDownloadRequests(DownloadRequests what);

// What the unit does with a frame for it that is malformed (a length that does not match the
// frame's size, a data byte with bit 7 set, a high-bit byte with bits beyond its group) or whose
// payload has the wrong size for its command (a stray byte after a request, three address bytes, a
// block of more than 22 bytes).
enum class Malformed {
    Refuse, // a negative acknowledgement, nothing taken (the default)
    ByCode, // taken by its command code, as below
    Ignore, // no answer, nothing taken, even in Nak mode
};
// ByCode: the unit unpacks the payload as the length byte lays it out: the groups of seven into
// eight that stand wholly before the F7, each data byte by its low seven bits, the bits of a
// high-bit byte beyond its group ignored, and bytes after the groups ignored (so F0 7E 7F 04 02 01
// 00 F7 gives no byte, F0 7E 7F 04 01 81 03 F7 the byte 0x81). Then it does what the frame's command
// does, in every mode: a request is answered as a request, a command without payload drops the
// payload, set address takes the first four bytes (with fewer the address stays), and a block is a
// block of the image like any other: its unpacked bytes, however many, enter the image, it counts in
// unitBlockSizes, unitUnansweredBeforeEachBlock and for setUnitRefusesBlock, and when it gives no
// byte it ends the image as the empty block does. A frame of a command the unit does not know is
// refused unless it is ignored as malformed.
void setUnitMalformed(Malformed what);
// The unit refuses the block-th firmware block of every image (counted from 1, the empty block
// included): a negative acknowledgement, and nothing of the block taken. Its bytes stay out of the
// image and unitBlockSizes, and a refused empty block does not end the image; but it counts as a
// block of the image in unitUnansweredBeforeEachBlock, unanswered until its refusal is handed over,
// so that a block sent ahead of the refusal is seen. The next block is the next one counted
// (block + 1). 0 or less: none (the default).
void setUnitRefusesBlock(int block);
// The answers to a frame become readable only after this many further polls of the input device
// (0: at the next). PortMidi polls the backend in every Pm_Poll and every Pm_Read. The unit handles
// one frame at a time: each frame's answers take their polls after the answers before them, as a
// busy unit's would (unless setUnitBursts).
void setUnitLag(int polls);
// The answers to a frame become readable only this long after the unit heard the frame, or after
// the answers before them became readable when that is later (with setUnitBursts: this long after
// the frame, and never before the answers before them), whatever the polls (0: at once). With a lag
// too, an answer waits for both. A second (delay-ms:1000) works as well as a few milliseconds.
void setUnitDelay(std::chrono::milliseconds delay);
// The lag and the delay run from each frame the unit hears rather than from its answers before
// (which still come first): the answers to frames heard close together become readable at the
// same poll, which hands them all to PortMidi at once. The answers to 70 revision requests written
// between two polls, 350 events, then reach PortMidi at one poll, more than an input queue of 100
// events holds (see "Input lost to an overflow" above). False (the default): one frame at a time.
void setUnitBursts(bool bursts);
// Puts this real-time byte into every answer after each `every` bytes (every = 0: none). Inside a
// SysEx PortMidi packs it into the SysEx events, in its place.
void setUnitInterleave(std::uint8_t realtime, int every);
// Real-time bytes (0xF8 to 0xFF) the unit sends before each answer, outside the answer's SysEx, so
// that they stand between its answers; PortMidi hands each over as an event of its own (and its
// default filter drops 0xFE). They are queued as soon as the unit answers, so with a lag they
// arrive while the answer is held back. Empty (the default): none. False, and nothing changed, when
// a byte is not a real-time byte.
bool setUnitRealtimeBetween(std::vector<std::uint8_t> bytes);
// The unit answers until it has heard this many more frames (counted from this call, every SysEx
// on its output included), then answers nothing at all; it still takes frames as its mode says (in
// Normal the image grows). A negative count: never (the default).
void setUnitSilentAfter(int frames);
// Payload of the revision answer: hardware (2), core revision (2), core build (2), and optionally
// main revision (2) and main build (2). The default is 01 00 02 05 00 1A 03 01 00 2C.
void setUnitRevision(std::vector<std::uint8_t> payload);
// The unit's address (default 10.1.128.255); a set-address command changes it.
void setUnitAddress(std::vector<std::uint8_t> address);
std::vector<std::uint8_t> unitAddress();

// Every frame the unit received, in order.
std::vector<Command> unitCommands();
// The firmware image: the bytes of the data blocks received since the image began, in order.
std::vector<std::uint8_t> unitImage();
// True once the empty block has ended the image.
bool unitImageComplete();
// Payload sizes of the image's blocks, in order (the empty block included once it arrived).
std::vector<std::size_t> unitBlockSizes();
// For each block of the image, in order (one refused by setUnitRefusesBlock included, though it is
// not in unitBlockSizes): how many blocks of the image before it were still unanswered when it
// arrived. A block is answered once its answer (acknowledgement or refusal) has been handed over on
// the input (after the unit's lag); a silent unit answers none. A frame refused as malformed or in
// Nak mode is no block of the image. All zero when blocks and answers alternate.
std::vector<std::size_t> unitUnansweredBeforeEachBlock();
// Raw answers the unit has produced (before interleaving), in order.
std::vector<std::vector<std::uint8_t>> unitAnswers();

// ---- Long runs ----
//
// Everything above is kept for as long as the traffic runs. A run that must not grow with the
// traffic (a benchmark of the program's own memory) calls checkImageOnly with the image the unit
// is to receive: from then on nothing written, heard or answered is kept (received, receivedBytes,
// unitCommands, unitAnswers, unitImage, unitBlockSizes and unitUnansweredBeforeEachBlock hold
// only what came before), and the unit compares each block with the expected image instead, as
// unitImageCheck tells. The unit answers as before. reset() keeps everything again.

struct ImageCheck {
    std::size_t blocks = 0; // blocks of the image, the empty one included once it arrived
    std::size_t bytes = 0;  // their bytes
    bool complete = false;  // the empty block has ended the image
    bool intact = true;     // every byte so far at its place in the expected image, and once
                            // complete, all of it
};
void checkImageOnly(std::vector<std::uint8_t> expected);
// Since the image began (an enable, or a block after the end of the last image, begins one).
ImageCheck unitImageCheck();

// ---- Frame helpers (the unit's own packing, usable by tests to build expectations) ----

// F0 7E <deviceByte> <code> <n> <payload packed seven into eight> F7.
std::vector<std::uint8_t> packFrame(std::uint8_t code, const std::vector<std::uint8_t> &payload,
                                    std::uint8_t deviceByte = 0x7F);

} // namespace sim
