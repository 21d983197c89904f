#pragma once
// What the unit was sent and has not answered yet, which of its answers settles what, and when the
// download's next block may go out.
//
// The unit, as broadly as the program takes it:
// - it handles its frames one at a time, in the order they arrive, and answers in that order; the
//   answers to one frame leave it together, before any answer to the next frame;
// - a firmware block gets an acknowledgement or a refusal;
// - a request (revision or address) gets its data, or a refusal, or nothing at all (some units do
//   not answer requests while in download mode);
// - any frame, requests included, may be acknowledged after its answer, or not, and any frame but a
//   block may be answered with an acknowledgement, a refusal or nothing;
// - a frame that is not well formed, or is for another device byte, may be taken by its command
//   code or ignored; bytes whose command cannot be told may be taken as anything;
// - it sends no data and no acknowledgement that answers nothing;
// - it answers at once or late (a second is nothing unusual), and answers may come in bursts larger
//   than the input queue, which then loses them.
// One assumption more, the only one the rule needs beyond these: two identical requests sent back
// to back, with nothing between them, are answered alike: both acknowledged after their data, or
// neither.
//
// Acknowledgements and refusals carry nothing that tells which frame they answer; only the
// revision and address data can be told apart. So:
// - Data of a kind is taken for the oldest frame that may bring data of that kind. The frame that
//   really sent it is that one or a later one (each frame sends data once at most, and in order),
//   so every frame sent before the one it is taken for has finished answering. Those frames are
//   settled, whatever they were; the frame it is taken for has answered but may still be
//   acknowledged once.
// - Before the download's first block, the last two frames sent are two identical requests (the
//   download sends what is missing). Their data settles everything sent before them; the
//   acknowledgements that came between the two data answers tell whether the unit acknowledges
//   such a request after its data, and so how many acknowledgements the second still owes. Once
//   those have come, nothing sent before can still be answered, and the first block goes out: the
//   next acknowledgement or refusal is its answer.
// - During the download nothing but its blocks goes out, one at a time: each answer is the block's.
// - A refusal while the first block waits, or of a block, ends the download; so do answers lost
//   while a download runs, and requests answered in a way no unit of this kind answers.
// - Lost data cannot be told from data still to come: a request unanswered when input was lost
//   would take the data of every later request of its kind. The download's requests are then of
//   the other kind, whose data settles the lost one; with both kinds lost, nothing can settle
//   anything, and no download can begin until the program starts again.
// - A request that is never answered (a unit that ignores requests in download mode, a request
//   typed for another device) takes the data of the next request of its kind: the first block then
//   waits for good, and the window says what for.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace korvane
{

class UnansweredFrames
{
  public:
    enum class Frame : uint8_t {
        Block,               // a firmware block for this unit
        RevisionRequest,     // the revision request, well formed, for this unit
        AddressRequest,      // the address request, well formed, for this unit
        LikeRevisionRequest, // bears the revision request's command, not its form or device byte
        LikeAddressRequest,  // the same for the address request
        Unknown,             // bytes whose command cannot be told
        Command,             // any other frame
    };
    enum class Answer : uint8_t { Acknowledgement, Refusal, RevisionData, AddressData };

    // What an answer, or input lost, means for the download.
    enum class Verdict : uint8_t {
        None,         // nothing for it
        BlockDue,     // the first block, or the next, may go out
        BlockRefused, // the unit refused the download's block
        Refused,      // a refusal came while the first block waited: it may have been the Enable's
        Lost,         // answers were lost while the download ran
        Unclear,      // the requests were answered in a way no unit of this kind answers
    };

    // What the download waits for.
    enum class Waiting : uint8_t {
        Nothing,         // no download, or its next block is due
        RequestData,     // the data of the two requests sent before the first block
        Acknowledgement, // an acknowledgement the second request still owes
        BlockAnswer,     // the answer to the download's block
    };

    using Id = uint64_t; // the frames recorded, counted from 1

    // Records a frame written to the unit, whole or in part; answers its id. Anything but the block
    // that is due, sent while the download runs, ends the download's hold on the answers: the
    // download must end or wait again (awaitFirstBlock).
    Id sent(Frame frame);
    [[nodiscard]] Verdict answered(Answer answer);
    // Input was lost: answers the unit sent may never be read.
    [[nodiscard]] Verdict inputLost();

    // The requests the download sends before its first block: `count` (1 or 2) of `kind`
    // (RevisionRequest or AddressRequest), so that the last two frames sent are two of that kind.
    // None when input was lost while requests of both kinds were unanswered: their data may never
    // come, and the data of any new request could be taken for theirs.
    struct Requests {
        Frame kind;
        int count;
    };
    std::optional<Requests> requestsBeforeFirstBlock() const;
    // Those requests have gone out, the last frames sent: the first block waits for their answers.
    // False, and nothing awaited, when the last two frames sent are not two such requests.
    [[nodiscard]] bool awaitFirstBlock();
    // The download has ended: no block is due and no answer is the download's.
    void endDownload();
    Waiting waiting() const { return waiting_; }
    // The kind of the requests the first block waits for.
    Frame requestKind() const { return pair_.kind; }

    void clear() { *this = UnansweredFrames(); }

  private:
    struct Request {
        Id id;
        Frame frame;
        bool dataMayBeLost; // input was lost since it was sent
    };
    static bool mayBring(Frame frame, Answer data);
    // Takes data for the oldest request that may have sent it; answers that request's id, 0 when no
    // request may have.
    Id takeData(Answer data);
    // A request that may still bring data of this kind was unanswered when input was lost.
    bool dataMayBeLost(Frame kind) const;
    bool lastSentReusable(Frame kind) const;

    // Frames that may still send data, oldest first. Other frames need no entry: an answer is taken
    // for them only by the download's rule.
    std::deque<Request> requests_;
    Id lastId_ = 0;
    Frame lastFrame_ = Frame::Command;
    Frame previousFrame_ = Frame::Command;
    // Since the last data taken for a request: the id of that request, the acknowledgements and
    // refusals that came, and whether input was lost.
    Id lastData_ = 0;
    int acksSinceData_ = 0;
    bool refusedSinceData_ = false;
    bool lostSinceData_ = false;

    Waiting waiting_ = Waiting::Nothing;
    bool blockDue_ = false;
    struct Pair {
        Frame kind = Frame::RevisionRequest;
        Id first = 0, second = 0;
    } pair_;
    int acksOwed_ = 0; // by the second request, before the first block
};

} // namespace korvane
