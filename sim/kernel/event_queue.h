// The scheduler's pending events, earliest first and, at equal times, in the order they were
// scheduled.
//
// Every simulated bit is a few events (a timer expiry, a line edge, a sample of the board's
// receiver), so an event must cost little: its callable is built in place in a slot that
// never moves, and the heap orders small records that only name their slot. Scheduling
// allocates nothing once enough slots exist, unless a callable outgrows a slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vxsim {

class EventQueue {
  public:
    using Time = int64_t;

    EventQueue() = default;
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;
    ~EventQueue() {
        for (const Entry &e : heap_)
            slots_[e.slot].destroy(slots_[e.slot].storage);
    }

    template <typename F> void push(Time at, F &&fn) {
        using Callable = std::decay_t<F>;
        const uint32_t index = claim_slot();
        Slot &slot = slots_[index];
        if constexpr (sizeof(Callable) <= kSlotBytes &&
                      alignof(Callable) <= alignof(std::max_align_t)) {
            new (slot.storage) Callable(std::forward<F>(fn));
            slot.invoke = [](void *p) { (*static_cast<Callable *>(p))(); };
            slot.destroy = [](void *p) { static_cast<Callable *>(p)->~Callable(); };
        } else {
            new (slot.storage) Callable *(new Callable(std::forward<F>(fn)));
            slot.invoke = [](void *p) { (**static_cast<Callable **>(p))(); };
            slot.destroy = [](void *p) { delete *static_cast<Callable **>(p); };
        }
        heap_.push_back({at, next_seq_++, index});
        std::push_heap(heap_.begin(), heap_.end(), Later{});
    }

    bool empty() const { return heap_.empty(); }
    uint64_t ran() const { return ran_; } // events run so far
    Time next_time() const { return heap_.front().time; }

    // Takes the earliest event off the queue and runs it; it may schedule more.
    void run_next() {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        const uint32_t index = heap_.back().slot;
        heap_.pop_back();
        Slot &slot = slots_[index]; // stays put while the callable adds slots
        slot.invoke(slot.storage);
        slot.destroy(slot.storage);
        free_.push_back(index);
        ++ran_;
    }

  private:
    // Room for the kernel's and the board's callables (a timer's expiry, a line edge with
    // its owner's weak pointer) and for a std::function.
    static constexpr size_t kSlotBytes = 48;

    struct Slot {
        alignas(std::max_align_t) unsigned char storage[kSlotBytes];
        void (*invoke)(void *);
        void (*destroy)(void *);
    };
    struct Entry {
        Time time;
        uint64_t seq;
        uint32_t slot;
    };
    // The heap's order: an entry that runs later sorts below.
    struct Later {
        bool operator()(const Entry &a, const Entry &b) const {
            return a.time != b.time ? a.time > b.time : a.seq > b.seq;
        }
    };

    uint32_t claim_slot() {
        if (free_.empty()) {
            slots_.emplace_back();
            return static_cast<uint32_t>(slots_.size() - 1);
        }
        uint32_t index = free_.back();
        free_.pop_back();
        return index;
    }

    std::vector<Entry> heap_;
    std::deque<Slot> slots_; // a deque: adding slots moves none
    std::vector<uint32_t> free_;
    uint64_t next_seq_ = 0;
    uint64_t ran_ = 0;
};

} // namespace vxsim
