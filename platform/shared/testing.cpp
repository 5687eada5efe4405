// The test driver's rules, the same on every window system: the record of
// reports, reports shown in the window system's own boxes and answered as a
// person would, and the tests' own clock. Built into each window system's
// driver (platform/gui/NAME/testing.cpp gives it what driver.h names).

#include "platform/gui/driver.h"
#include "platform/shared/layer.h"

#include <chrono>
#include <vector>

namespace driver {

namespace {

std::vector<String> reports;
std::vector<TMsgDlgType> reportKinds;

void Record(const String& message, TMsgDlgType type) {
    reports.push_back(message);
    reportKinds.push_back(type);
}

long long Millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The boxes seen since the driver began to show them, and the one up now.
std::vector<ShownBox> shownBoxes;
struct Watched {
    ws::Box box = nullptr;
    long long since = 0;  // when it came up, or when Enter was sent
    bool entered = false;
};
Watched watched;

// Runs in the box's own loop, as the box waits for its answer. A person
// answers once the box has the keyboard, with Enter; one that never gets it,
// or whose Enter does nothing, is ended by its button after two seconds.
void WatchBoxes() {
    const long long now = Millis();
    if (watched.box && !ws::BoxIsUp(watched.box)) watched = {};
    if (!watched.box) {
        ws::Box box = ws::FindBox();
        if (!box) return;
        watched = {box, now, false};
        shownBoxes.push_back(ws::DescribeBox(box));
    }
    ShownBox& seen = shownBoxes.back();
    if (!watched.entered) {
        if (ws::BoxHasKeyboard(watched.box)) {
            seen.hadKeyboard = seen.answeredWithEnter = watched.entered = true;
            watched.since = now;
            ws::TypeEnter(watched.box);
            return;
        }
        if (now - watched.since < 2000) return;
    } else if (now - watched.since < 2000) {
        return;
    }
    seen.answeredWithEnter = false;
    ws::PressOk(watched.box);
    watched.since = now + 60000;  // once: the box goes as its loop sees the press
}

long long manualNow = 0;

}  // namespace

std::vector<String> Reports() { return reports; }
std::vector<TMsgDlgType> ReportKinds() { return reportKinds; }
void ClearReports() {
    reports.clear();
    reportKinds.clear();
}

void ShowReportsInBoxes(bool on) {
    ws::StopTicks();
    watched = {};
    if (!on) {
        layer::SetReportSink(Record);
        return;
    }
    shownBoxes.clear();
    layer::SetReportSink(layer::ReportSink());
    ws::StartTicks(WatchBoxes);
}

std::vector<ShownBox> ShownBoxes() { return shownBoxes; }

void UseManualClock() {
    manualNow = 1'000'000'000'000LL;
    layer::SetClock([] { return manualNow; });
}

void AdvanceClock(long long ms) {
    manualNow += ms * 1'000'000LL;
    // As a resume from sleep does: the queue looks again at once.
    layer::Post([] { layer::TimersDue(); });
}

void UseRealClock() { layer::SetClock({}); }

long long ArmedTimerCount() { return layer::ArmedTimers(); }

}  // namespace driver
