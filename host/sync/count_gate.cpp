#include "host/sync/count_gate.h"

#include <algorithm>

// A raise stores the count, then reads `wanted`; a waiter about to sleep
// stores `wanted`, then reads the count. Both sequentially consistent, so at
// least one of them sees the other's store: either the waiter sees the new
// count and does not sleep, or the raiser sees the waiter and wakes it. The
// waiters' stores and the raiser's reset of `wanted` happen under the lock,
// and a waiter holds it from its store until it sleeps, so a reset never
// wipes out the wish of a waiter that will not be woken.

void CountGateStart(CountGate* gate, int32_t count) {
    gate->count.store(count, std::memory_order_relaxed);
    gate->wanted.store(INT32_MAX, std::memory_order_relaxed);
    gate->ended.store(false, std::memory_order_release);
}

void CountGateRaise(CountGate* gate, int32_t count) {
    gate->count.store(count, std::memory_order_seq_cst);
    if (count < gate->wanted.load(std::memory_order_seq_cst)) return;
    {
        std::lock_guard<std::mutex> hold(gate->lock);
        // Those still short of their count ask again once woken.
        gate->wanted.store(INT32_MAX, std::memory_order_relaxed);
    }
    gate->changed.notify_all();
}

void CountGateEnd(CountGate* gate) {
    {
        std::lock_guard<std::mutex> hold(gate->lock);
        gate->ended.store(true, std::memory_order_seq_cst);
        gate->wanted.store(INT32_MAX, std::memory_order_relaxed);
    }
    gate->changed.notify_all();
}

int32_t CountGateSleep(CountGate* gate, int32_t target) {
    std::unique_lock<std::mutex> hold(gate->lock);
    for (;;) {
        // Ended first: the count read after it is final.
        if (gate->ended.load(std::memory_order_acquire)) return CountGateCount(gate);
        gate->wanted.store(std::min(gate->wanted.load(std::memory_order_relaxed), target),
                           std::memory_order_seq_cst);
        const int32_t count = gate->count.load(std::memory_order_seq_cst);
        if (count >= target) return count;
        gate->changed.wait(hold);
    }
}
