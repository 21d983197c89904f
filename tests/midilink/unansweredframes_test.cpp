// The record of unanswered frames on its own, with no window: which requests the download sends
// before its first block, which answer settles what, and what each answer or input lost means for
// the download. Each case is a script of frames sent, answers and losses, with the verdict every
// step must give.

#include "midilink/unansweredframes.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using korvane::UnansweredFrames;
using Frame = UnansweredFrames::Frame;
using Answer = UnansweredFrames::Answer;
using Verdict = UnansweredFrames::Verdict;
using Waiting = UnansweredFrames::Waiting;

// ---- Scripts of frames sent, answers and losses

enum class Op { Send, Await, Answer, Lose };

struct Step {
    Op op;
    Frame frame = Frame::Command;
    Answer answer = Answer::Acknowledgement;
    Verdict verdict = Verdict::None; // what an answer or a loss must give
};

Step send(Frame f)
{
    return {Op::Send, f};
}
Step await()
{
    return {Op::Await};
}
Step answer(Answer a, Verdict v = Verdict::None)
{
    return {Op::Answer, Frame::Command, a, v};
}
Step lose(Verdict v = Verdict::None)
{
    return {Op::Lose, Frame::Command, Answer::Acknowledgement, v};
}

constexpr Answer ack = Answer::Acknowledgement;
constexpr Answer refusal = Answer::Refusal;
constexpr Answer revision = Answer::RevisionData;
constexpr Answer address = Answer::AddressData;

void run(UnansweredFrames &record, const std::vector<Step> &steps)
{
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        switch (s.op) {
        case Op::Send:
            record.sent(s.frame);
            break;
        case Op::Await:
            ASSERT_TRUE(record.awaitFirstBlock());
            break;
        case Op::Answer:
            EXPECT_EQ(record.answered(s.answer), s.verdict);
            break;
        case Op::Lose:
            EXPECT_EQ(record.inputLost(), s.verdict);
            break;
        }
    }
}

// ---- The requests the download sends before its first block

struct RequestsCase {
    const char *name;
    std::vector<Step> steps;
    std::optional<UnansweredFrames::Requests> requests;
};

void PrintTo(const RequestsCase &c, std::ostream *os)
{
    *os << c.name;
}

class RequestsBeforeTheFirstBlock : public ::testing::TestWithParam<RequestsCase>
{
};

TEST_P(RequestsBeforeTheFirstBlock, AreWhatTheLastFramesLack)
{
    UnansweredFrames record;
    run(record, GetParam().steps);
    const std::optional<UnansweredFrames::Requests> requests = record.requestsBeforeFirstBlock();
    ASSERT_EQ(requests.has_value(), GetParam().requests.has_value());
    if (requests) {
        EXPECT_EQ(requests->kind, GetParam().requests->kind);
        EXPECT_EQ(requests->count, GetParam().requests->count);
    }
}

constexpr UnansweredFrames::Requests twoRevision{Frame::RevisionRequest, 2};
constexpr UnansweredFrames::Requests oneRevision{Frame::RevisionRequest, 1};
constexpr UnansweredFrames::Requests twoAddress{Frame::AddressRequest, 2};
constexpr UnansweredFrames::Requests oneAddress{Frame::AddressRequest, 1};

const RequestsCase requestsCases[] = {
    {"NothingSentYet", {}, twoRevision},
    // The Enable's revision request, the last frame: one more behind it makes the pair.
    {"AfterTheEnablesRequest", {send(Frame::Command), send(Frame::RevisionRequest)}, oneRevision},
    {"AfterTheEnablesRequestAnswered",
     {send(Frame::Command), send(Frame::RevisionRequest), answer(ack), answer(revision)},
     oneRevision},
    {"AfterTheEnablesRequestAnsweredAndAcknowledged",
     {send(Frame::Command), send(Frame::RevisionRequest), answer(revision), answer(ack)},
     oneRevision},
    // What came after its data is more than it can owe, or input was lost since: it cannot stand for
    // the first of the two.
    {"AfterARequestAcknowledgedTwiceAfterItsData",
     {send(Frame::RevisionRequest), answer(revision), answer(ack), answer(ack)},
     twoRevision},
    {"AfterARequestRefusedAfterItsData",
     {send(Frame::RevisionRequest), answer(revision), answer(refusal)},
     twoRevision},
    {"AfterARequestAnsweredThenInputLost",
     {send(Frame::RevisionRequest), answer(revision), lose()},
     twoRevision},
    {"AfterSet",
     {send(Frame::Command), send(Frame::RevisionRequest), answer(ack), answer(revision),
      send(Frame::Command)},
     twoRevision},
    {"AfterTheAddressRead", {send(Frame::RevisionRequest), send(Frame::AddressRequest)}, twoRevision},
    {"AfterARequestLikeTheRevisionRequest", {send(Frame::LikeRevisionRequest)}, twoRevision},
    // Input lost while revision requests were unanswered: their data may never come, and the data of
    // the download's own would be taken for theirs. The address request's data settles them.
    {"RevisionDataLost",
     {send(Frame::RevisionRequest), send(Frame::RevisionRequest), lose(), send(Frame::Command),
      send(Frame::RevisionRequest)},
     twoAddress},
    {"RevisionDataLostBehindTheAddressRead",
     {send(Frame::RevisionRequest), lose(), send(Frame::AddressRequest)},
     oneAddress},
    {"DataOfUnknownBytesLost", {send(Frame::Unknown), lose()}, std::nullopt},
    {"BothKindsLost", {send(Frame::RevisionRequest), send(Frame::LikeAddressRequest), lose()}, std::nullopt},
    // Settled since: by the data of a later request of the other kind, or of its own.
    {"LostRevisionDataSettledByTheAddress",
     {send(Frame::RevisionRequest), lose(), send(Frame::AddressRequest), answer(address),
      send(Frame::RevisionRequest)},
     oneRevision},
    {"LostDataSettledByItsOwn", {send(Frame::RevisionRequest), lose(), answer(revision)}, oneRevision},
    {"InputLostWithNothingUnanswered", {send(Frame::RevisionRequest), answer(revision), lose()}, twoRevision},
};

INSTANTIATE_TEST_SUITE_P(UnansweredFrames, RequestsBeforeTheFirstBlock, ::testing::ValuesIn(requestsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What each answer means for the download

struct Script {
    const char *name;
    std::vector<Step> steps;
    Waiting waiting; // at the end
};

void PrintTo(const Script &s, std::ostream *os)
{
    *os << s.name;
}

class Verdicts : public ::testing::TestWithParam<Script>
{
};

TEST_P(Verdicts, FollowTheAnswersAsTheyCome)
{
    UnansweredFrames record;
    run(record, GetParam().steps);
    EXPECT_EQ(record.waiting(), GetParam().waiting);
}

const Step pair[] = {send(Frame::RevisionRequest), send(Frame::RevisionRequest), await()};

std::vector<Step> afterPair(std::vector<Step> rest)
{
    std::vector<Step> steps(std::begin(pair), std::end(pair));
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

const Script scripts[] = {
    {"RequestsAnsweredWithTheirData", afterPair({answer(revision), answer(revision, Verdict::BlockDue)}),
     Waiting::Nothing},
    // A unit that acknowledges its requests after their data: the second owes one more.
    {"RequestsAcknowledgedAfterTheirData",
     afterPair({answer(revision), answer(ack), answer(revision), answer(ack, Verdict::BlockDue)}),
     Waiting::Nothing},
    {"TheSecondsAcknowledgementStillToCome", afterPair({answer(revision), answer(ack), answer(revision)}),
     Waiting::Acknowledgement},
    // Earlier frames answer first, whatever they were: the Enable's acknowledgement, a command's,
    // a block's, the data of an earlier request.
    {"EarlierAnswersComeFirst",
     {send(Frame::Block), send(Frame::Command), send(Frame::AddressRequest), send(Frame::RevisionRequest),
      send(Frame::RevisionRequest), await(), answer(ack), answer(refusal, Verdict::Refused)},
     Waiting::Nothing},
    {"EarlierDataComesFirst",
     {send(Frame::Block), send(Frame::Command), send(Frame::AddressRequest), send(Frame::RevisionRequest),
      send(Frame::RevisionRequest), await(), answer(ack), answer(ack), answer(address), answer(ack),
      answer(revision), answer(revision, Verdict::BlockDue)},
     Waiting::Nothing},
    // A frame like the revision request, which the unit may or may not answer as one: the first data
    // is taken for it, and the download's second request waits for data of its own.
    {"ALikeRequestTakesTheFirstData",
     {send(Frame::LikeRevisionRequest), send(Frame::RevisionRequest), send(Frame::RevisionRequest), await(),
      answer(revision), answer(revision)},
     Waiting::RequestData},
    {"UnknownBytesTakeEitherData",
     {send(Frame::Unknown), send(Frame::AddressRequest), send(Frame::AddressRequest), await(),
      answer(revision), answer(address), answer(address, Verdict::BlockDue)},
     Waiting::Nothing},
    {"DataOfTheOtherKindSettlesNothingOfThePair",
     afterPair({answer(revision), answer(address), answer(address)}), Waiting::RequestData},
    // Then the blocks, one answer each.
    {"EachBlocksAnswerLetsTheNextGo",
     afterPair({answer(revision), answer(revision, Verdict::BlockDue), send(Frame::Block),
                answer(ack, Verdict::BlockDue), send(Frame::Block), answer(revision), answer(address),
                answer(ack, Verdict::BlockDue), send(Frame::Block)}),
     Waiting::BlockAnswer},
    {"ARefusedBlockEndsTheDownload",
     afterPair({answer(revision), answer(revision, Verdict::BlockDue), send(Frame::Block),
                answer(refusal, Verdict::BlockRefused), answer(ack)}),
     Waiting::Nothing},
    // A refusal while the first block waits may be the Enable's, or the download's own request's.
    {"ARefusalBeforeTheFirstBlockEndsTheDownload",
     afterPair({answer(revision), answer(refusal, Verdict::Refused), answer(revision)}), Waiting::Nothing},
    {"ARefusalWhileTheAcknowledgementIsOwed",
     afterPair({answer(revision), answer(ack), answer(revision), answer(refusal, Verdict::Refused)}),
     Waiting::Nothing},
    {"TwoAcknowledgementsBetweenTheDataCannotBeToldApart",
     afterPair({answer(revision), answer(ack), answer(ack), answer(revision, Verdict::Unclear)}),
     Waiting::Nothing},
    {"InputLostWhileTheFirstBlockWaits", afterPair({answer(revision), lose(Verdict::Lost)}),
     Waiting::Nothing},
    {"InputLostWhileABlockIsOut",
     afterPair({answer(revision), answer(revision, Verdict::BlockDue), send(Frame::Block),
                lose(Verdict::Lost), answer(ack)}),
     Waiting::Nothing},
    // Anything but the due block sent while the download runs: its answers would stand among the
    // block's, so nothing more is the download's.
    {"AFrameSentWhileABlockIsOut",
     afterPair({answer(revision), answer(revision, Verdict::BlockDue), send(Frame::Block),
                send(Frame::Command), answer(ack), answer(ack)}),
     Waiting::Nothing},
    {"AFrameSentWhileTheFirstBlockWaits",
     afterPair({send(Frame::Command), answer(revision), answer(revision), answer(ack)}), Waiting::Nothing},
    // A block can only go when it is due.
    {"ABlockSentBeforeItIsDue", afterPair({send(Frame::Block), answer(ack)}), Waiting::Nothing},
    // Reusing the Enable's request answered before Start: the acknowledgement that followed its data
    // counts.
    {"TheEnablesRequestAnsweredAndAcknowledgedBeforeStart",
     {send(Frame::Command), send(Frame::RevisionRequest), answer(ack), answer(revision), answer(ack),
      send(Frame::RevisionRequest), await(), answer(revision), answer(ack, Verdict::BlockDue)},
     Waiting::Nothing},
    {"NoDownload",
     {send(Frame::Block), answer(ack), answer(refusal), lose(Verdict::None), send(Frame::RevisionRequest),
      answer(revision)},
     Waiting::Nothing},
};

INSTANTIATE_TEST_SUITE_P(UnansweredFrames, Verdicts, ::testing::ValuesIn(scripts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UnansweredFrames, OnlyTwoRequestsOfOneKindCanBeAwaited)
{
    const std::vector<std::vector<Frame>> notAPair = {
        {},
        {Frame::RevisionRequest},
        {Frame::AddressRequest, Frame::RevisionRequest},
        {Frame::RevisionRequest, Frame::LikeRevisionRequest},
        {Frame::RevisionRequest, Frame::RevisionRequest, Frame::Command},
    };
    for (const std::vector<Frame> &sent : notAPair) {
        UnansweredFrames record;
        for (Frame f : sent)
            record.sent(f);
        EXPECT_FALSE(record.awaitFirstBlock()) << sent.size() << " frames";
        EXPECT_EQ(record.waiting(), Waiting::Nothing);
    }
}

} // namespace
