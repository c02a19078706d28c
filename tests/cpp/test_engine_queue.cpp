// The event engine's bounded queue: creation limits, first-in first-out
// order across the wrap-around, full-queue refusals counted, the stop flag
// in dequeue and the consumer's wait, and producers on several threads
// against one consumer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/orvane/event_queue.h"

namespace {

struct QueueRelease {
    void operator()(evt_engine *queue) const { orvane::destroy_queue(queue); }
};
using Queue = std::unique_ptr<evt_engine, QueueRelease>;

// The queue never looks into a payload: distinct addresses stand for messages.
evt_message_payload *message(uintptr_t n) { return reinterpret_cast<evt_message_payload *>(n * 64); }

TEST(EngineQueue, CreationLimits) {
    EXPECT_EQ(orvane::create_queue(0), nullptr);
    EXPECT_EQ(orvane::create_queue(UINT64_MAX / 8), nullptr);  // the slot bytes overflow
    EXPECT_EQ(orvane::create_queue(UINT64_MAX / 16), nullptr);  // more than any malloc gives
    Queue queue(orvane::create_queue(3));
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity, 3u);
    EXPECT_EQ(queue->head + queue->tail + queue->count + queue->dropped, 0u);
}

TEST(EngineQueue, FirstInFirstOutAcrossTheWrapAround) {
    Queue queue(orvane::create_queue(3));
    // (messages put, messages taken) per round; the tail wraps in round 2
    const std::vector<std::pair<int, int>> rounds = {{2, 1}, {2, 3}, {3, 2}, {1, 2}};
    uintptr_t next_put = 1, next_taken = 1;
    for (const auto &[puts, takes] : rounds) {
        for (int i = 0; i < puts; ++i) {
            ASSERT_TRUE(orvane::enqueue(queue.get(), message(next_put++)));
        }
        for (int i = 0; i < takes; ++i) {
            ASSERT_EQ(orvane::dequeue(queue.get()), message(next_taken++));
        }
        EXPECT_EQ(queue->count, next_put - next_taken);
        EXPECT_EQ(queue->tail, (next_put - 1) % 3);
        EXPECT_EQ(queue->head, (next_taken - 1) % 3);
    }
    EXPECT_EQ(orvane::dequeue(queue.get()), nullptr);
    EXPECT_EQ(orvane::dropped_count(queue.get()), 0u);
}

TEST(EngineQueue, FullQueueRefusesAndCounts) {
    Queue queue(orvane::create_queue(1));
    EXPECT_TRUE(orvane::enqueue(queue.get(), message(1)));
    EXPECT_FALSE(orvane::enqueue(queue.get(), message(2)));
    EXPECT_FALSE(orvane::enqueue(queue.get(), message(3)));
    EXPECT_EQ(orvane::dropped_count(queue.get()), 2u);
    EXPECT_EQ(orvane::queued_count(queue.get()), 1u);
    EXPECT_EQ(evt_engine_slots(queue.get())[0], message(1));  // the refusals wrote nothing
    EXPECT_EQ(orvane::dequeue(queue.get()), message(1));
    EXPECT_TRUE(orvane::enqueue(queue.get(), message(4)));
}

TEST(EngineQueue, StopFlagEndsDequeueAndWait) {
    Queue queue(orvane::create_queue(4));
    bool stop = false;
    ASSERT_TRUE(orvane::enqueue(queue.get(), message(1)));
    EXPECT_TRUE(orvane::wait_for_message(queue.get(), &stop));  // a message is there: no wait
    orvane::set_stop(queue.get(), &stop, true);
    EXPECT_FALSE(orvane::wait_for_message(queue.get(), &stop));
    EXPECT_EQ(orvane::dequeue(queue.get(), &stop), nullptr);  // stopped: left queued
    EXPECT_EQ(orvane::dequeue(queue.get()), message(1));

    stop = false;
    std::thread waiter([&] { EXPECT_FALSE(orvane::wait_for_message(queue.get(), &stop)); });
    orvane::set_stop(queue.get(), &stop, true);  // wakes the waiter whenever it started waiting
    waiter.join();
}

TEST(EngineQueue, ProducersAgainstOneConsumer) {
    constexpr int kProducers = 4;
    constexpr uintptr_t kEach = 3000;
    Queue queue(orvane::create_queue(16));
    bool stop = false;
    std::vector<std::vector<uintptr_t>> taken(kProducers);
    std::vector<uintptr_t> accepted(kProducers, 0);
    std::thread consumer([&] {
        while (orvane::wait_for_message(queue.get(), &stop)) {
            while (evt_message_payload *payload = orvane::dequeue(queue.get())) {
                const auto n = reinterpret_cast<uintptr_t>(payload) / 64;
                taken[n % kProducers].push_back(n / kProducers);
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uintptr_t i = 1; i <= kEach; ++i) {
                accepted[p] += orvane::enqueue(queue.get(), message(i * kProducers + p)) ? 1 : 0;
            }
        });
    }
    for (std::thread &producer : producers) {
        producer.join();
    }
    orvane::set_stop(queue.get(), &stop, true);
    consumer.join();
    while (evt_message_payload *payload = orvane::dequeue(queue.get())) {  // left when the stop came first
        const auto n = reinterpret_cast<uintptr_t>(payload) / 64;
        taken[n % kProducers].push_back(n / kProducers);
    }
    uint64_t total_accepted = 0;
    for (int p = 0; p < kProducers; ++p) {
        total_accepted += accepted[p];
        ASSERT_EQ(taken[p].size(), accepted[p]);
        for (size_t i = 1; i < taken[p].size(); ++i) {
            ASSERT_LT(taken[p][i - 1], taken[p][i]);  // each producer's order kept
        }
    }
    EXPECT_EQ(total_accepted + orvane::dropped_count(queue.get()), kProducers * kEach);
}

}  // namespace
