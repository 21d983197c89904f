#include "unansweredframes.h"

#include <algorithm>

namespace korvane
{

namespace
{

using Frame = UnansweredFrames::Frame;
using Answer = UnansweredFrames::Answer;

Answer dataOf(Frame request)
{
    return request == Frame::AddressRequest ? Answer::AddressData : Answer::RevisionData;
}

} // namespace

bool UnansweredFrames::mayBring(Frame frame, Answer data)
{
    switch (frame) {
    case Frame::RevisionRequest:
    case Frame::LikeRevisionRequest:
        return data == Answer::RevisionData;
    case Frame::AddressRequest:
    case Frame::LikeAddressRequest:
        return data == Answer::AddressData;
    case Frame::Unknown:
        return true;
    case Frame::Block:
    case Frame::Command:
        return false;
    }
    return false;
}

UnansweredFrames::Id UnansweredFrames::sent(Frame frame)
{
    const Id id = ++lastId_;
    previousFrame_ = lastFrame_;
    lastFrame_ = frame;
    if (mayBring(frame, Answer::RevisionData) || mayBring(frame, Answer::AddressData))
        requests_.push_back({id, frame, false});
    if (blockDue_ && frame == Frame::Block) {
        blockDue_ = false;
        waiting_ = Waiting::BlockAnswer;
    } else if (blockDue_ || waiting_ != Waiting::Nothing) {
        // Its answers would stand among those the download counts on.
        endDownload();
    }
    return id;
}

UnansweredFrames::Verdict UnansweredFrames::answered(Answer answer)
{
    switch (answer) {
    case Answer::Acknowledgement:
        ++acksSinceData_;
        if (waiting_ == Waiting::BlockAnswer || (waiting_ == Waiting::Acknowledgement && --acksOwed_ == 0)) {
            waiting_ = Waiting::Nothing;
            blockDue_ = true;
            return Verdict::BlockDue;
        }
        return Verdict::None;
    case Answer::Refusal: {
        refusedSinceData_ = true;
        const Waiting was = waiting_;
        if (was == Waiting::Nothing)
            return Verdict::None;
        endDownload();
        return was == Waiting::BlockAnswer ? Verdict::BlockRefused : Verdict::Refused;
    }
    case Answer::RevisionData:
    case Answer::AddressData:
        break;
    }

    const Id request = takeData(answer);
    if (request == 0)
        return Verdict::None;
    const int acksBetween = acksSinceData_;
    lastData_ = request;
    acksSinceData_ = 0;
    refusedSinceData_ = false;
    lostSinceData_ = false;
    if (waiting_ != Waiting::RequestData || request != pair_.second)
        return Verdict::None;
    // Everything before the two requests is settled, and what came between their data answers is
    // what the first still owed after its data: the second owes as many.
    if (acksBetween > 1) {
        endDownload();
        return Verdict::Unclear;
    }
    acksOwed_ = acksBetween;
    if (acksOwed_ > 0) {
        waiting_ = Waiting::Acknowledgement;
        return Verdict::None;
    }
    waiting_ = Waiting::Nothing;
    blockDue_ = true;
    return Verdict::BlockDue;
}

UnansweredFrames::Verdict UnansweredFrames::inputLost()
{
    lostSinceData_ = true;
    for (Request &r : requests_)
        r.dataMayBeLost = true;
    if (waiting_ == Waiting::Nothing && !blockDue_)
        return Verdict::None;
    endDownload();
    return Verdict::Lost;
}

UnansweredFrames::Id UnansweredFrames::takeData(Answer data)
{
    const auto it = std::find_if(requests_.begin(), requests_.end(),
                                 [data](const Request &r) { return mayBring(r.frame, data); });
    if (it == requests_.end())
        return 0;
    const Id id = it->id;
    requests_.erase(requests_.begin(), it + 1);
    return id;
}

bool UnansweredFrames::lastSentReusable(Frame kind) const
{
    if (lastFrame_ != kind)
        return false;
    if (!requests_.empty() && requests_.back().id == lastId_)
        return true;
    // Its data has come: what came since is what it owed after its data, unless something was
    // refused or lost.
    return lastData_ == lastId_ && acksSinceData_ <= 1 && !refusedSinceData_ && !lostSinceData_;
}

bool UnansweredFrames::dataMayBeLost(Frame kind) const
{
    const Answer data = dataOf(kind);
    return std::any_of(requests_.begin(), requests_.end(),
                       [data](const Request &r) { return r.dataMayBeLost && mayBring(r.frame, data); });
}

std::optional<UnansweredFrames::Requests> UnansweredFrames::requestsBeforeFirstBlock() const
{
    // A request whose data was lost would take the data of the download's own requests for good:
    // the other kind settles it, once its data comes. The revision request comes first, as the
    // Enable sends one; while neither kind is free of lost data, nothing can settle the frames
    // sent before.
    for (Frame kind : {Frame::RevisionRequest, Frame::AddressRequest})
        if (!dataMayBeLost(kind))
            return Requests{kind, lastSentReusable(kind) ? 1 : 2};
    return std::nullopt;
}

bool UnansweredFrames::awaitFirstBlock()
{
    endDownload();
    const bool pair = (lastFrame_ == Frame::RevisionRequest || lastFrame_ == Frame::AddressRequest) &&
                      previousFrame_ == lastFrame_;
    if (!pair)
        return false;
    pair_ = {lastFrame_, lastId_ - 1, lastId_};
    waiting_ = Waiting::RequestData;
    return true;
}

void UnansweredFrames::endDownload()
{
    waiting_ = Waiting::Nothing;
    blockDue_ = false;
    acksOwed_ = 0;
}

} // namespace korvane
