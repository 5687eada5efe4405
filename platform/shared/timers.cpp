// Timers on a clock that counts the time the machine sleeps.
//
// Every armed timer waits in one queue ordered by deadline, then by arming
// order; the window system is asked to wake the queue once, for the
// earliest. A timer fires once per arming and never before its time.

#include "platform/shared/layer.h"
#include "platform/os/system.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace {

class TimerQueue {
public:
    static TimerQueue& Get() {
        static TimerQueue queue;
        return queue;
    }

    void Arm(TTimer* t, DWORD interval) {
        Remove(t);
        const Key key{Now() + static_cast<long long>(interval) * 1000000LL, ++sequence_};
        queue_.emplace(key, t);
        armed_.emplace(t, key);
        Schedule();
    }

    void Disarm(TTimer* t) {
        if (Remove(t)) Schedule();
    }

    void SetClock(layer::ClockFn clock) {
        clock_ = std::move(clock);
        Schedule();
    }

    // Fires, in deadline order, every timer whose time has come.
    void Check() {
        const long long now = Now();
        while (!queue_.empty() && queue_.begin()->first.deadline <= now) {
            TTimer* t = queue_.begin()->second;
            queue_.erase(queue_.begin());
            armed_.erase(t);  // once per arming
            LayerAccess::Expire(t);
        }
        Schedule();
    }

    long long Count() const { return static_cast<long long>(queue_.size()); }

private:
    struct Key {
        long long deadline;  // ns on the queue's clock
        unsigned long long sequence;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : sequence < o.sequence;
        }
    };

    bool Remove(TTimer* t) {
        const auto it = armed_.find(t);
        if (it == armed_.end()) return false;
        queue_.erase(it->second);
        armed_.erase(it);
        return true;
    }

    long long Now() const { return clock_ ? clock_() : sys::ClockNow(); }

    void Schedule() {
        // A clock of the tests' own is advanced by hand: they wake the queue.
        if (clock_) return layer::WakeTimersAt(-1);
        layer::WakeTimersAt(queue_.empty() ? -1 : queue_.begin()->first.deadline);
    }

    std::map<Key, TTimer*> queue_;
    std::unordered_map<TTimer*, Key> armed_;
    unsigned long long sequence_ = 0;
    layer::ClockFn clock_;
};

}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() { TimerQueue::Get().Disarm(this); }

void TTimer::SetInterval(DWORD ms) {
    interval_ = ms;
    Rearm();
}

void TTimer::SetEnabled(bool on) {
    enabled_ = on;
    Rearm();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Rearm();
}

// Any change starts the countdown again, from now.
void TTimer::Rearm() {
    if (enabled_ && onTimer_)
        TimerQueue::Get().Arm(this, interval_);
    else
        TimerQueue::Get().Disarm(this);
}

void TTimer::Detach() {
    enabled_ = false;
    TimerQueue::Get().Disarm(this);
}

void TTimer::Expire() {
    if (onTimer_) layer::Dispatch(this, [this] { onTimer_(this); });
}

namespace layer {

void TimersDue() { TimerQueue::Get().Check(); }

void SetClock(ClockFn clock) { TimerQueue::Get().SetClock(std::move(clock)); }

long long ArmedTimers() { return TimerQueue::Get().Count(); }

}  // namespace layer
