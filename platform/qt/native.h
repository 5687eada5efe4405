#pragma once
// What stands behind the layer's classes on Qt. Internal to platform/qt.

#include "../forms.h"

#include <QPointer>
#include <QWidget>

#include <functional>

struct NativeWidget {
    explicit NativeWidget(QWidget* w) : widget(w) {}
    ~NativeWidget() { delete widget.data(); }  // already gone when its parent went first
    QPointer<QWidget> widget;
};

// Counts a component's running handlers, so that Free() from inside one of
// them releases the component only once the handler has returned.
struct HandlerScope {
    explicit HandlerScope(TComponent* c) : component(c) {
        if (component) ++component->running_;
    }
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    TComponent* component;
};

namespace qtlayer {

// The one place where the layer calls a handler of the program. Anything
// that leaves the handler is reported and goes no further, so no exception
// ever unwinds through Qt's frames. Returns false when the handler failed.
bool Dispatch(TComponent* sender, const std::function<void()>& handler);

// Where reports go: a message box, or the test driver's record.
using ReportSink = std::function<void(const String&)>;
void SetReportSink(ReportSink sink);

QString ToQ(const String& s);
String FromQ(const QString& s);
QColor ToQColor(TColor color, const QPalette& palette);

// The components of `root` and of everything it owns, depth first.
void ForEachComponent(TComponent* root, const std::function<void(TComponent*)>& fn);

// Window-system extras that Qt does not offer on every platform.
void SetSkipTaskbar(QWidget* window, bool skip);
bool SkipsTaskbar(QWidget* window);

// The application's minimise event, raised by the form windows.
void RaiseMinimize();

// Reminder timers' clock, in nanoseconds, counting sleep.
using ClockFn = std::function<long long()>;
void SetClock(ClockFn clock);  // empty: the system's clock
void ClockJumped();            // re-examine deadlines at once
long long ArmedTimers();

}  // namespace qtlayer
