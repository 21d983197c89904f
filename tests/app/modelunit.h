#pragma once
// The unit as the model check plays it, written apart from the simulated unit (tests/sim). It hears
// the frames the program wrote on the unit's output port and answers on the unit's input port, at
// poll ticks of its own choosing. Each run plays one unit of a broad set:
// - it answers its frames in order, and the answers to one frame leave together;
// - a firmware block gets an acknowledgement (7F) or a refusal (7E);
// - the revision and address requests get their data, a refusal or nothing, and the revision
//   request may be answered otherwise in download mode (after an enable-update frame, until a reset);
// - it acknowledges every command, or firmware blocks only; a request may also be acknowledged
//   after its data;
// - a frame with a stray or malformed payload, or of a command it does not know, is taken by its
//   command code, ignored or refused; a frame for another device byte is ignored or taken;
// - each frame's answers leave 0 to 20 ticks after it, never before those of the frame before, so
//   that several may leave at once, more than PortMidi's input queue holds.
// It also keeps the unit's side of the invariants: every block it took, whether it refused it,
// whether its answer has left, and the image since its last enable.

#include "tests/sim/simmidi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvanetest::modelcheck
{

using Bytes = std::vector<std::uint8_t>;

enum class Reply { Data, Refusal, Nothing };
enum class OddFrame { TakenByCode, Ignored, Refused };

// The unit of one run.
struct UnitKind {
    bool acksEveryCommand = false; // false: acknowledges firmware blocks only
    bool acksRequestsAfterData = false;
    Reply revision = Reply::Data;               // the revision request outside download mode
    Reply revisionInDownloadMode = Reply::Data; // and in it
    Reply address = Reply::Data;
    OddFrame oddFrames = OddFrame::TakenByCode;
    bool takesAnyDevice = false;
};

// What the unit does with a frame it hears.
struct FrameFate {
    int latency = 0;      // poll ticks before its answers leave
    bool refused = false; // a firmware block gets 7E
};

inline const char *name(Reply r)
{
    switch (r) {
    case Reply::Data:
        return "data";
    case Reply::Refusal:
        return "7E";
    case Reply::Nothing:
        return "nothing";
    }
    return "?";
}

inline std::ostream &operator<<(std::ostream &os, const UnitKind &k)
{
    const char *odd = k.oddFrames == OddFrame::TakenByCode ? "taken by code"
                      : k.oddFrames == OddFrame::Ignored   ? "ignored"
                                                           : "refused";
    return os << "{acknowledges " << (k.acksEveryCommand ? "every command" : "blocks only")
              << (k.acksRequestsAfterData ? ", and requests after their data" : "")
              << "; revision request: " << name(k.revision) << ", in download mode "
              << name(k.revisionInDownloadMode) << "; address request: " << name(k.address) << "; odd frames "
              << odd << (k.takesAnyDevice ? "; takes every device byte" : "; device 7F only") << "}";
}

// Nothing for the plain fate (accepted, answered at once).
inline std::ostream &operator<<(std::ostream &os, const FrameFate &f)
{
    if (f.latency > 0)
        os << ", the unit answering " << f.latency << (f.latency == 1 ? " tick" : " ticks") << " late";
    if (f.refused)
        os << ", the unit refusing blocks";
    return os;
}

inline std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const std::uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class ModelUnit
{
  public:
    using Note = std::function<void(const std::string &)>;

    ModelUnit(int output, int input, UnitKind kind, Note note)
        : output_(output), input_(input), kind_(kind), note_(std::move(note))
    {
    }

    // Hears the frames written on its port since the last call, at tick `now`, and deals with each
    // as the fate says; typed: the user's bytes sent by hand, not the program's. Answers the
    // invariant the program broke, if any: a block of its own taken while an earlier block of the
    // image awaits its answer, or after the refusal of the block before it.
    std::optional<std::string> hear(long now, FrameFate fate, bool typed)
    {
        const std::vector<sim::Message> written = sim::received(output_);
        std::optional<std::string> broken;
        for (; heardMessages_ < written.size(); ++heardMessages_) {
            if (written[heardMessages_].kind != sim::Kind::SysEx)
                continue;
            const std::optional<std::string> b = take(written[heardMessages_].bytes, fate, now, typed);
            if (b && !broken)
                broken = b;
        }
        return broken;
    }

    // Puts every answer due by tick `now` on the input port, in one piece; answers whether there
    // were any.
    bool deliverDue(long now)
    {
        Bytes due;
        while (!outbox_.empty() && outbox_.front().due <= now) {
            const Answer &a = outbox_.front();
            due.insert(due.end(), a.bytes.begin(), a.bytes.end());
            if (a.block)
                blocks_[*a.block].answered = true;
            outbox_.pop_front();
        }
        if (due.empty())
            return false;
        note_("t" + std::to_string(now) + " the unit sends " + hex(due));
        sim::queueBytes(input_, due);
        return true;
    }

    bool answersPending() const { return !outbox_.empty(); }
    // Messages written on its port that it has heard, frames or not.
    std::size_t messagesHeard() const { return heardMessages_; }
    // Blocks the program sent of its own, as opposed to blocks typed by hand.
    bool tookDownloadBlocks() const
    {
        return std::any_of(blocks_.begin(), blocks_.end(), [](const Block &b) { return !b.typed; });
    }

    // Why the unit does not hold exactly this image, none when it does: every data block since its
    // last enable accepted, in order, their bytes the image's, closed by the empty block (which the
    // program does not wait to see answered).
    std::optional<std::string> imageDiffers(const Bytes &image) const
    {
        Bytes held;
        for (std::size_t i = imageFrom_; i < blocks_.size(); ++i) {
            const Block &b = blocks_[i];
            const std::string which = "block " + std::to_string(i - imageFrom_ + 1) + " of the image";
            if (b.empty) // what the unit answers to it comes after "Finished"
                return i + 1 == blocks_.size() ? checkBytes(held, image)
                                               : which + " is empty, and more followed";
            if (b.refused)
                return which + " was refused";
            if (b.garbled)
                return which + " was malformed";
            held.insert(held.end(), b.bytes.begin(), b.bytes.end());
        }
        return "the image was never closed by the empty block (" + std::to_string(held.size()) +
               " bytes held)";
    }

    // A block the program sent in the current image was refused, and the refusal has left.
    bool refusalDelivered() const
    {
        return std::any_of(blocks_.begin() + std::ptrdiff_t(imageFrom_), blocks_.end(),
                           [](const Block &b) { return !b.typed && b.refused && b.answered; });
    }

  private:
    static constexpr std::uint8_t ack = 0x7F, refusal = 0x7E;
    static constexpr std::size_t largestBlock = 22;
    static inline const Bytes revisionData = {0x01, 0x00, 0x02, 0x05, 0x00, 0x1A, 0x03, 0x01, 0x00, 0x2C};

    struct Frame {
        std::uint8_t device = 0, code = 0;
        Bytes payload;
        bool wellFormed = false;
    };
    struct Block {
        bool typed = false;    // sent by hand
        bool refused = false;  // answered 7E
        bool answered = false; // its answer has left
        bool empty = false;    // the empty block that closes the image
        bool garbled = false;  // taken by its code from a malformed frame: its bytes are not known
        Bytes bytes;
    };
    struct Said {
        std::uint8_t code;
        Bytes payload = {};
    };
    struct Answer {
        long due;
        Bytes bytes;
        std::optional<std::size_t> block; // the block it answers
    };

    static std::optional<std::string> checkBytes(const Bytes &held, const Bytes &image)
    {
        if (held == image)
            return std::nullopt;
        const auto differs = std::mismatch(held.begin(), held.end(), image.begin(), image.end()).first;
        return "it holds " + std::to_string(held.size()) + " bytes of the " + std::to_string(image.size()) +
               "-byte image, differing from byte " + std::to_string(differs - held.begin());
    }

    // F0 7E <device> <code> <n> <payload packed seven into eight> F7, read as the unit reads it;
    // none when it does not begin F0 7E and end F7.
    static std::optional<Frame> read(const Bytes &m)
    {
        if (m.size() < 5 || m[0] != 0xF0 || m[1] != 0x7E || m.back() != 0xF7)
            return std::nullopt;
        Frame f;
        f.device = m[2];
        f.code = m[3];
        const Bytes body(m.begin() + 4, m.end() - 1); // n and the packed payload
        if (body.empty() || std::any_of(body.begin(), body.end(), [](std::uint8_t b) { return b >= 0x80; }))
            return f;
        const std::size_t n = body[0];
        const std::size_t groups = (n + 6) / 7;
        if (body.size() != 1 + n + groups)
            return f;
        for (std::size_t at = 0; at < n; at += 7) {
            const std::size_t k = std::min<std::size_t>(7, n - at);
            const std::uint8_t *group = &body[1 + at / 7 * 8];
            const std::uint8_t high = group[k];
            if (high >> k)
                return f;
            for (std::size_t j = 0; j < k; ++j)
                f.payload.push_back(std::uint8_t(group[j] | (((high >> (k - 1 - j)) & 1) << 7)));
        }
        f.wellFormed = f.device < 0x80 && f.code < 0x80 && sizeFits(f.code, n);
        return f;
    }

    static bool sizeFits(std::uint8_t code, std::size_t n)
    {
        switch (code) {
        case 0x04:
            return n <= largestBlock;
        case 0x34:
            return n == 4;
        case 0x03:
        case 0x09:
        case 0x11:
        case 0x32:
        case 0x33:
            return n == 0;
        default:
            return true;
        }
    }

    static bool known(std::uint8_t code)
    {
        return code == 0x03 || code == 0x04 || code == 0x09 || code == 0x11 || code == 0x32 || code == 0x33 ||
               code == 0x34;
    }

    std::optional<std::string> take(const Bytes &bytes, FrameFate fate, long now, bool typed)
    {
        const std::string heard = "t" + std::to_string(now) + " the unit hears " + hex(bytes);
        const std::optional<Frame> frame = read(bytes);
        if (!frame || (frame->device != 0x7F && !kind_.takesAnyDevice)) {
            note_(heard + ": not for it");
            return std::nullopt;
        }
        if (!frame->wellFormed || !known(frame->code)) {
            if (kind_.oddFrames == OddFrame::Ignored) {
                note_(heard + ": ignored");
                return std::nullopt;
            }
            if (kind_.oddFrames == OddFrame::Refused) {
                answer(heard, {{refusal}}, fate, now);
                return std::nullopt;
            }
        }
        std::vector<Said> answers;
        const auto acknowledged = [&] {
            if (kind_.acksEveryCommand)
                answers.push_back({ack});
        };
        const auto request = [&](Reply reply, Said data) {
            if (reply == Reply::Refusal)
                answers.push_back({refusal});
            if (reply != Reply::Data)
                return;
            answers.push_back(std::move(data));
            if (kind_.acksRequestsAfterData)
                answers.push_back({ack});
        };
        std::optional<std::string> broken;
        std::optional<std::size_t> block;
        switch (frame->code) {
        case 0x04:
            broken = typed ? std::nullopt : blockTooEarly();
            block = blocks_.size();
            blocks_.push_back({typed, fate.refused, false, frame->wellFormed && frame->payload.empty(),
                               !frame->wellFormed, frame->payload});
            answers.push_back({fate.refused ? refusal : ack});
            break;
        case 0x09:
            imageFrom_ = blocks_.size();
            downloadMode_ = true;
            acknowledged();
            break;
        case 0x03:
            downloadMode_ = false;
            acknowledged();
            break;
        case 0x11:
            request(downloadMode_ ? kind_.revisionInDownloadMode : kind_.revision, {0x21, revisionData});
            break;
        case 0x33:
            request(kind_.address, {0x43, address_});
            break;
        case 0x34:
            if (frame->wellFormed)
                address_ = frame->payload;
            acknowledged();
            break;
        default: // 0x32, and a command it does not know
            acknowledged();
            break;
        }
        answer(heard, answers, fate, now, block);
        return broken;
    }

    // The answers to one frame leave together, after the frame's latency and not before the answers
    // to the frame before.
    void answer(const std::string &heard, const std::vector<Said> &answers, FrameFate fate, long now,
                std::optional<std::size_t> block = std::nullopt)
    {
        if (answers.empty()) {
            note_(heard + ": no answer");
            return;
        }
        Bytes bytes;
        std::string said;
        for (const Said &a : answers) {
            const Bytes frame = sim::packFrame(a.code, a.payload);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
            said += (said.empty() ? "" : " then ") + hex({a.code});
        }
        const long due = std::max(now + fate.latency, lastDue_);
        lastDue_ = due;
        outbox_.push_back({due, bytes, block});
        note_(heard + ": answers " + said + " at t" + std::to_string(due));
    }

    // A block of the program's taken now: every earlier block of the image must have had its answer
    // delivered, and the one just before it must not have been refused.
    std::optional<std::string> blockTooEarly() const
    {
        const std::size_t number = blocks_.size() - imageFrom_ + 1;
        for (std::size_t i = imageFrom_; i < blocks_.size(); ++i)
            if (!blocks_[i].answered)
                return "1. the unit took block " + std::to_string(number) + " of the image while block " +
                       std::to_string(i - imageFrom_ + 1) + " still awaited its answer";
        if (blocks_.size() > imageFrom_ && blocks_.back().refused)
            return "2. the unit took block " + std::to_string(number) +
                   " of the image after refusing block " + std::to_string(number - 1);
        return std::nullopt;
    }

    int output_, input_;
    UnitKind kind_;
    Note note_;

    std::size_t heardMessages_ = 0;
    std::vector<Block> blocks_; // every block taken, in order
    std::size_t imageFrom_ = 0; // the first block since the last enable
    bool downloadMode_ = false;
    Bytes address_ = {10, 1, 128, 255};
    std::deque<Answer> outbox_;
    long lastDue_ = 0;
};

} // namespace korvanetest::modelcheck
