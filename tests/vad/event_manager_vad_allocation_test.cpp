// SPDX-License-Identifier: Apache-2.0
// What a pushed buffer costs the VAD module in allocations: nothing while no
// speech is handed back (the detector, the raw copy and the fetch buffer are
// all made at start); a delivery costs its message and the payload.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <vector>

#include "dnn_vad/allocation_counter.h"
#include "vad/vad_module_harness.h"

namespace {

using vadtest::StartOptions;
using vadtest::VadHarness;

TEST(VadAllocations, AQuietPushAllocatesNothing) {
    VadHarness h;
    h.start(StartOptions());
    h.push(vadtest::quiet(1000, 16000), 1280, false);
    ASSERT_TRUE(h.settle());

    // Quiet the detector has not seen yet, 80 ms per push (less than its
    // 10 s wait for speech).
    const std::vector<int16_t> quiet = vadtest::quiet(4000, 16000, 99);
    std::vector<vxs::MessagePtr> pushes;
    for (size_t at = 0; at < quiet.size(); at += 1280)
        pushes.push_back(vadtest::dataMessage(quiet.data() + at, 1280, false));
    long allocations = 0;
    {
        dnnvad_test::AllocationCounter counter;
        // Straight into send() on this thread: the queue is idle, so this is
        // the only thread that works.
        for (vxs::MessagePtr& push : pushes) h.vad->send(push);
        allocations = counter.count();
    }
    ASSERT_TRUE(h.settle());
    EXPECT_TRUE(h.names().empty());
    EXPECT_EQ(allocations, 0);
}

TEST(VadAllocations, ADeliveryCostsItsMessageOnly) {
    VadHarness h;
    h.start(StartOptions());
    const std::vector<int16_t> speech = vadtest::recording(vadtest::kNumbers, 16000);
    // Into the speech: from here on every push is handed back.
    const size_t lead = 1280 * 15;
    h.push(std::vector<int16_t>(speech.begin(), speech.begin() + lead), 1280, false);
    ASSERT_TRUE(h.journal.waitForName(vxs::VAD_CALLBACK_BEGIN));
    ASSERT_TRUE(h.settle());
    const size_t deliveredBefore = h.count(vxs::VAD_CALLBACK_DATA);
    std::vector<vxs::MessagePtr> pushes;
    for (size_t at = lead; at + 1280 <= lead + 1280 * 20; at += 1280)
        pushes.push_back(vadtest::dataMessage(speech.data() + at, 1280, false));
    // The instance's queue is kept busy while the pushes are counted, so that
    // every delivery joins a running queue: what is counted is then the same
    // in every run, not depending on whether a post found the queue idle.
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    vxs_test::RecordingModulePtr gate = vxs_test::RecordingModule::create(
        h.context, nullptr, "gate", [&](vxs_test::RecordingModule&, vxs::MessagePtr&) {
            holding.set_value();
            released.wait();
        });
    gate->postTo(gate->getSelfPtr(), "test.hold");
    holding.get_future().wait();
    long allocations = 0;
    {
        dnnvad_test::AllocationCounter counter;
        for (vxs::MessagePtr& push : pushes) h.vad->send(push);
        allocations = counter.count();
    }
    release.set_value();
    ASSERT_TRUE(h.settle());
    const size_t deliveries = h.count(vxs::VAD_CALLBACK_DATA) - deliveredBefore;
    ASSERT_GT(deliveries, 0u);
    // Message, parameter map and its entries, payload, and the queue's task.
    const double perDelivery = static_cast<double>(allocations) / static_cast<double>(deliveries);
    std::printf("allocations: %ld for %zu pushes, %zu deliveries (%.1f per delivery)\n",
                allocations, pushes.size(), deliveries, perDelivery);
    EXPECT_LE(perDelivery, 20.0);
}

}  // namespace
