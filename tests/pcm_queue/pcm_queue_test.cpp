// SPDX-License-Identifier: Apache-2.0
#include "audio/pcm_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace {

using vxs::PCMQueue;
using vxs::PCMQueuePtr;

// Bytes counting up from `first`, so that order and identity are visible.
std::vector<uint8_t> ramp(int count, int first = 0) {
    // Values wrap past 255 through the uint8_t cast. The long-running tests compare against a
    // model of the same bytes, so repeats do no harm.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return bytes;
}

std::vector<uint8_t> take(PCMQueue& queue, int size, bool remaining) {
    // The buffer has at least one element, so data() is usable when size is zero or negative. A
    // negative count is treated as nothing taken.
    std::vector<uint8_t> out(static_cast<size_t>(size > 0 ? size : 1));
    const int count = queue.dequeSamples(out.data(), size, remaining);
    out.resize(static_cast<size_t>(count > 0 ? count : 0));
    return out;
}

TEST(PCMQueueTest, CapacityChoosesTheMode) {
    // Zero and negative capacities both give a linear queue that reports capacity 0 and holds
    // nothing.
    for (int capacity : {0, -5}) {
        PCMQueuePtr queue = PCMQueue::newQueue(capacity);
        ASSERT_TRUE(queue);
        EXPECT_FALSE(queue->isLoopMode());
        EXPECT_EQ(0, queue->capacity());
        EXPECT_FALSE(queue->haveData());
    }
    PCMQueuePtr ring = PCMQueue::newQueue(4);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isLoopMode());
    EXPECT_EQ(4, ring->capacity());
}

// ---- linear mode ----

TEST(PCMQueueLinearTest, GrowsToExactlyWhatIsHeld) {
    PCMQueuePtr queue = PCMQueue::newQueue(0);
    const std::vector<uint8_t> bytes = ramp(5000);
    // queueAudio returns the bytes now held, and in linear mode the capacity follows that count:
    // 3000, then 5000 after 2000 more.
    EXPECT_EQ(3000, queue->queueAudio(bytes.data(), 3000));
    EXPECT_EQ(3000, queue->capacity());
    EXPECT_EQ(5000, queue->queueAudio(bytes.data() + 3000, 2000));
    EXPECT_EQ(5000, queue->capacity());
    // A zero-length push is accepted and returns the held count unchanged.
    EXPECT_EQ(5000, queue->queueAudio(bytes.data(), 0));
    EXPECT_EQ(bytes, take(*queue, 5000, false));
}

TEST(PCMQueueLinearTest, DequeTakesFullBlocksOrTheRemainderWhenAsked) {
    PCMQueuePtr queue = PCMQueue::newQueue(0);
    const std::vector<uint8_t> bytes = ramp(5000);
    queue->queueAudio(bytes.data(), 5000);

    // Without the remainder flag only whole requests are served: 3200 of 5000 come out. A second
    // request for 3200 against 1800 returns nothing and keeps them.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3200), take(*queue, 3200, false));
    EXPECT_EQ(1800, queue->length());
    EXPECT_TRUE(take(*queue, 3200, false).empty());
    EXPECT_EQ(1800, queue->length());

    std::vector<uint8_t> peek(3200);
    // readSamples follows the same all-or-remainder rule as dequeSamples.
    EXPECT_EQ(0, queue->readSamples(peek.data(), 3200, false));
    EXPECT_EQ(1800, queue->readSamples(peek.data(), 3200, true));
    EXPECT_EQ(1800, queue->length());  // reading keeps the bytes

    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3200, bytes.end()), take(*queue, 3200, true));
    EXPECT_FALSE(queue->haveData());
    EXPECT_TRUE(take(*queue, 3200, true).empty());
}

// Pushes and pulls of uneven sizes: the bytes come out in order however the
// buffer is reused and grown.
TEST(PCMQueueLinearTest, MixedPushesAndPullsKeepTheOrder) {
    PCMQueuePtr queue = PCMQueue::newQueue(0);
    std::deque<uint8_t> model;
    int next = 0;
    for (int round = 0; round < 300; ++round) {
        // Push sizes run from 1 to 500 and pulls from 1 to 450, so some pulls come up short. Round
        // 1 holds 38 bytes against a request of 54 without the flag and takes nothing. Round 2
        // then holds 113 and takes 107.
        const int pushed = 1 + (round * 37) % 500;
        const std::vector<uint8_t> bytes = ramp(pushed, next);
        next += pushed;
        ASSERT_EQ(static_cast<int>(model.size()) + pushed, queue->queueAudio(bytes.data(), pushed));
        model.insert(model.end(), bytes.begin(), bytes.end());

        const int size = 1 + (round * 53) % 450;
        const bool remaining = round % 3 == 0;
        std::vector<uint8_t> peek(static_cast<size_t>(size));
        // Peeked before taking, so both calls must return the same bytes.
        const int peeked = queue->readSamples(peek.data(), size, remaining);
        const std::vector<uint8_t> got = take(*queue, size, remaining);
        // A full request when enough is held, everything held when the remainder flag is set,
        // otherwise nothing.
        const size_t expected = model.size() >= static_cast<size_t>(size)
                                    ? static_cast<size_t>(size)
                                : remaining ? model.size()
                                            : 0;
        ASSERT_EQ(expected, got.size()) << "round " << round;
        ASSERT_EQ(static_cast<int>(expected), peeked) << "round " << round;
        for (size_t i = 0; i < expected; ++i) {
            ASSERT_EQ(model.front(), got[i]) << "round " << round;
            ASSERT_EQ(got[i], peek[i]) << "round " << round;
            model.pop_front();
        }
        ASSERT_EQ(static_cast<int>(model.size()), queue->length());
    }
}

TEST(PCMQueueLinearTest, InvalidArgumentsChangeNothing) {
    PCMQueuePtr queue = PCMQueue::newQueue(0);
    const std::vector<uint8_t> bytes = ramp(8);
    queue->queueAudio(bytes.data(), 8);
    // A negative length or a null source is refused with -1. The bad pulls below return 0, and the
    // 8 bytes stay intact.
    EXPECT_EQ(-1, queue->queueAudio(bytes.data(), -1));
    EXPECT_EQ(-1, queue->queueAudio(nullptr, 4));
    std::vector<uint8_t> out(8);
    EXPECT_EQ(0, queue->dequeSamples(out.data(), -4, true));
    EXPECT_EQ(0, queue->dequeSamples(nullptr, 4, true));
    EXPECT_EQ(0, queue->readSamples(out.data(), 0, true));
    EXPECT_EQ(8, queue->length());
    EXPECT_EQ(bytes, take(*queue, 8, false));
}

TEST(PCMQueueLinearTest, LogicPositionsAndSnapshotsBelongToRings) {
    PCMQueuePtr queue = PCMQueue::newQueue(0);
    const std::vector<uint8_t> bytes = ramp(10);
    queue->queueAudio(bytes.data(), 10);
    // In linear mode a shift drops nothing, and restore after a snapshot reports failure.
    queue->shiftToLogicPos(4);
    EXPECT_EQ(10, queue->length());
    queue->snapshot();
    take(*queue, 5, false);
    EXPECT_FALSE(queue->restore());
    EXPECT_EQ(5, queue->length());
    queue->reset();
    EXPECT_EQ(5, queue->logicStart());  // reset counts the emptied bytes
    EXPECT_FALSE(queue->haveData());
}

// ---- ring mode ----

TEST(PCMQueueRingTest, KeepsTheNewestBytesAndCountsTheOverwrittenOnes) {
    PCMQueuePtr queue = PCMQueue::newQueue(4);
    const std::vector<uint8_t> bytes = ramp(5, 1);
    // In a ring of 4, bytes 1, 2 and 3 fit. Adding 4 and 5 overwrites byte 1, so the held count
    // stops at 4 and the stream start moves to 1.
    EXPECT_EQ(3, queue->queueAudio(bytes.data(), 3));
    EXPECT_EQ(4, queue->queueAudio(bytes.data() + 3, 2));
    EXPECT_EQ(1, queue->logicStart());
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 4, 5}), take(*queue, 4, false));
    // Taking all four moves the stream start to 5, just past the last byte taken.
    EXPECT_EQ(5, queue->logicStart());
}

TEST(PCMQueueRingTest, InputLongerThanTheRingKeepsItsTail) {
    PCMQueuePtr queue = PCMQueue::newQueue(4);
    const std::vector<uint8_t> bytes = ramp(6, 1);
    // Six bytes into a ring of 4 keep the last four, yet the stream start stays at 0: bytes
    // dropped from the input itself are not counted, unlike held bytes that get overwritten.
    EXPECT_EQ(4, queue->queueAudio(bytes.data(), 6));
    EXPECT_EQ(0, queue->logicStart());
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6}), take(*queue, 4, false));
}

// Random pushes and pulls against a plain model: content, order, length and
// stream position must agree through every wrap of the ring.
TEST(PCMQueueRingTest, MatchesAModelThroughManyWraps) {
    const int capacity = 7;
    PCMQueuePtr queue = PCMQueue::newQueue(capacity);
    std::deque<uint8_t> model;
    int64_t modelStart = 0;
    int next = 0;
    uint32_t seed = 12345;
    // A fixed seed makes the sequence the same on every run, so a failing step can be reproduced.
    auto random = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };

    for (int step = 0; step < 2000; ++step) {
        if (random(2) == 0) {
            // n never exceeds the capacity, so every byte dropped was held first and counts toward
            // the stream start, which modelStart tracks.
            const int n = random(capacity + 1);
            const std::vector<uint8_t> bytes = ramp(n, next);
            next += n;
            // The push returns the held count, capped at the capacity.
            ASSERT_EQ(static_cast<int>(std::min<size_t>(model.size() + n, capacity)),
                      queue->queueAudio(bytes.data(), n));
            for (uint8_t b : bytes) model.push_back(b);
            while (model.size() > static_cast<size_t>(capacity)) {
                model.pop_front();
                ++modelStart;
            }
        } else {
            const int size = 1 + random(capacity);
            const bool remaining = random(2) == 0;
            std::vector<uint8_t> peek(static_cast<size_t>(size));
            const int peeked = queue->readSamples(peek.data(), size, remaining);
            const std::vector<uint8_t> got = take(*queue, size, remaining);
            const size_t expected = model.size() >= static_cast<size_t>(size)
                                        ? static_cast<size_t>(size)
                                    : remaining ? model.size()
                                                : 0;
            ASSERT_EQ(expected, got.size()) << "step " << step;
            ASSERT_EQ(static_cast<int>(expected), peeked) << "step " << step;
            for (size_t i = 0; i < expected; ++i) {
                ASSERT_EQ(model.front(), got[i]) << "step " << step;
                ASSERT_EQ(got[i], peek[i]) << "step " << step;
                model.pop_front();
                ++modelStart;
            }
        }
        ASSERT_EQ(static_cast<int>(model.size()), queue->length()) << "step " << step;
        ASSERT_EQ(modelStart, queue->logicStart()) << "step " << step;
    }
}

TEST(PCMQueueRingTest, ShiftDropsUpToAStreamPosition) {
    PCMQueuePtr queue = PCMQueue::newQueue(8);
    const std::vector<uint8_t> bytes = ramp(8);
    queue->queueAudio(bytes.data(), 8);
    take(*queue, 2, false);  // stream now starts at 2

    queue->shiftToLogicPos(1);  // already behind: nothing
    EXPECT_EQ(6, queue->length());
    // Shifting from 2 to 5 drops bytes 2, 3 and 4 and leaves 5, 6 and 7.
    queue->shiftToLogicPos(5);
    EXPECT_EQ(5, queue->logicStart());
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 7}), take(*queue, 3, false));

    queue->queueAudio(bytes.data(), 4);
    queue->shiftToLogicPos(100);  // beyond what is held: empty, position taken over
    EXPECT_FALSE(queue->haveData());
    EXPECT_EQ(100, queue->logicStart());
}

TEST(PCMQueueRingTest, StreamPositionsGoBeyondThirtyTwoBits) {
    PCMQueuePtr queue = PCMQueue::newQueue(16);
    const int64_t far = 5000000000LL;  // more than 2^32 bytes into the stream
    queue->shiftToLogicPos(far);
    const std::vector<uint8_t> bytes = ramp(20);
    // Ten queued and three taken: the start is far + 3 with seven held.
    queue->queueAudio(bytes.data(), 10);
    take(*queue, 3, false);
    EXPECT_EQ(far + 3, queue->logicStart());
    queue->queueAudio(bytes.data(), 10);  // 17 held in 16: one overwritten
    EXPECT_EQ(far + 4, queue->logicStart());
    // Moving from far + 4 to far + 10 drops 6 of the 16 held bytes.
    queue->shiftToLogicPos(far + 10);
    EXPECT_EQ(10, queue->length());
    queue->reset();
    // Reset empties the 10 held bytes, so the start becomes far + 20, past all 20 bytes pushed.
    EXPECT_EQ(far + 20, queue->logicStart());
}

TEST(PCMQueueRingTest, RestoreGivesBackWhatWasTakenSinceTheSnapshot) {
    PCMQueuePtr queue = PCMQueue::newQueue(6);
    const std::vector<uint8_t> bytes = ramp(10);
    queue->queueAudio(bytes.data(), 4);
    take(*queue, 3, false);
    // Ring of 6: bytes 0 to 3 were written to slots 0 to 3 and 0 to 2 taken, so 4 to 7 fill slots
    // 4, 5, 0 and 1.
    queue->queueAudio(bytes.data() + 4, 4);  // held: 3..7, wrapped around the end

    queue->snapshot();
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6, 7}), take(*queue, 5, false));
    EXPECT_FALSE(queue->haveData());
    // Restore brings back the five bytes taken since the snapshot, in the same order.
    EXPECT_TRUE(queue->restore());
    EXPECT_EQ(5, queue->length());
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6, 7}), take(*queue, 5, false));
}

TEST(PCMQueueRingTest, QueueingOrResetDiscardsTheSnapshot) {
    PCMQueuePtr queue = PCMQueue::newQueue(4);
    const std::vector<uint8_t> bytes = ramp(8);
    EXPECT_FALSE(queue->restore());  // none taken yet

    queue->queueAudio(bytes.data(), 4);
    queue->snapshot();
    take(*queue, 4, false);
    queue->queueAudio(bytes.data() + 4, 4);  // reuses the snapshot's bytes
    // The slots were overwritten after the snapshot, so nothing can be given back.
    EXPECT_FALSE(queue->restore());
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 7}), take(*queue, 4, false));

    queue->queueAudio(bytes.data(), 2);
    queue->snapshot();
    // Reset discards the snapshot as well as the held bytes.
    queue->reset();
    EXPECT_FALSE(queue->restore());
    EXPECT_FALSE(queue->haveData());
}

TEST(PCMQueueRingTest, ResetEmptiesAndTheRingWorksOn) {
    PCMQueuePtr queue = PCMQueue::newQueue(4);
    const std::vector<uint8_t> bytes = ramp(6);
    queue->queueAudio(bytes.data(), 3);
    take(*queue, 1, false);
    queue->reset();
    // One byte taken plus two emptied by reset puts the start at 3.
    EXPECT_EQ(3, queue->logicStart());
    EXPECT_FALSE(queue->haveData());
    queue->queueAudio(bytes.data() + 3, 3);
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5}), take(*queue, 3, false));
}

// ---- sentence positions ----

TEST(PCMQueueTest, FirstStartPositionStaysEvenAtZero) {
    // The first set_stc_start_pos fixes the start, even at 0, and each later call moves the end.
    // For example, {0, 3200, 6400} gives start 0 and end 6400, and {0} leaves both at 0.
    const struct {
        std::vector<int64_t> starts;
        int64_t start;
        int64_t end;
    } cases[] = {
        {{}, 0, 0},
        {{0}, 0, 0},
        {{0, 3200}, 0, 3200},
        {{3200, 6400}, 3200, 6400},
        {{0, 3200, 6400}, 0, 6400},
        {{5000000000LL, 5000003200LL}, 5000000000LL, 5000003200LL},
    };
    for (const auto& c : cases) {
        PCMQueuePtr queue = PCMQueue::newQueue(0);
        for (int64_t position : c.starts) queue->set_stc_start_pos(position);
        EXPECT_EQ(c.start, queue->get_stc_start_pos());
        EXPECT_EQ(c.end, queue->get_stc_end_pos());
    }

    PCMQueuePtr queue = PCMQueue::newQueue(0);
    // This end is replaced by the later set_stc_end_pos. The start call that follows is still the
    // first and keeps its 0.
    queue->set_stc_end_pos(800);
    queue->set_stc_start_pos(0);
    queue->set_stc_end_pos(1600);
    EXPECT_EQ(0, queue->get_stc_start_pos());
    EXPECT_EQ(1600, queue->get_stc_end_pos());
}

}  // namespace
