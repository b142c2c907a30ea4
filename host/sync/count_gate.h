// A count that one thread raises as its work gets done (rows decoded, rows
// copied, bands compressed) and other threads wait on until it reaches what
// they need, sleeping rather than spinning meanwhile.
//
//   CountGate gate;                 // ended, at 0: nothing to wait for
//   CountGateStart(&gate, 0);       // before anyone waits: more is coming
//   ... worker:  write row y; CountGateRaise(&gate, y + 1);
//   ... worker:  CountGateEnd(&gate);  // on success or failure alike
//   ... waiter:  if (CountGateWait(&gate, y + 1) > y) use row y;
//
// One thread raises; any number wait. Whatever the raiser wrote before a
// raise is seen by a waiter that the raise lets through. A wait on a count
// that is already there costs one load; a raise that no sleeper needs costs
// a store and a load, and wakes nobody. Every waiter is woken by
// CountGateEnd, whatever it waits for, so the raiser must end the gate on
// every path, failures included.
//
// Built on a mutex and a condition variable (a futex natively, winpthreads'
// events on win32), which every Windows and Wine has, unlike WaitOnAddress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct CountGate {
    std::atomic<int32_t> count{0};
    // Set from CountGateEnd until the next CountGateStart: no raise is coming.
    std::atomic<bool> ended{true};
    // The lowest count a sleeping waiter needs, INT32_MAX with none asleep:
    // a raise below it wakes nobody.
    std::atomic<int32_t> wanted{INT32_MAX};
    std::mutex lock;
    std::condition_variable changed;
};

// Sets the count and opens the gate to raises. Not while anyone waits.
void CountGateStart(CountGate* gate, int32_t count);
// Sets the count, which only grows, and wakes the waiters it satisfies.
void CountGateRaise(CountGate* gate, int32_t count);
// No more raises: wakes every waiter, each with the count as it stands.
void CountGateEnd(CountGate* gate);

// Out of line: sleeps until the count reaches `target` or the gate ends.
int32_t CountGateSleep(CountGate* gate, int32_t target);

// The count as it stands; what the raiser wrote before raising it is seen.
inline int32_t CountGateCount(const CountGate* gate) { return gate->count.load(std::memory_order_acquire); }

// The count once it reaches `target`, or once the gate has ended (then
// perhaps below `target`); at once when it is already there.
inline int32_t CountGateWait(CountGate* gate, int32_t target) {
    const int32_t count = CountGateCount(gate);
    return count >= target ? count : CountGateSleep(gate, target);
}
