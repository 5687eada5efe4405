#pragma once
// What stands behind the layer's classes on Qt. Internal to platform/qt.

#include "../forms.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

struct NativeWidget {
    explicit NativeWidget(QWidget* w) : widget(w) {}
    ~NativeWidget();
    NativeWidget(const NativeWidget&) = delete;
    NativeWidget& operator=(const NativeWidget&) = delete;

    // A control's place in its form, or a window's outer geometry as the
    // program sees it: what is waiting to be applied, or else what it has.
    QRect Place() const;
    // Changes it. A window's change made inside a handler waits until the
    // handler returns, so a window moved and resized in three steps is
    // configured once.
    void SetPlace(const QRect& place);
    void Apply();  // what is waiting, now

    QPointer<QWidget> widget;
    std::optional<QRect> pendingFrame;
    TFont* pendingFont = nullptr;
    bool queued = false;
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

// True while a handler runs: changes to windows wait until it has returned.
bool Batching();
void Defer(NativeWidget* native);
// Applies every waiting change.
void ApplyDeferred();
void Forget(NativeWidget* native);  // it is going away
// A modal loop inside a handler is a level of its own: what runs in it is
// not part of the handler that opened it.
class ModalLevel {
public:
    ModalLevel();
    ~ModalLevel();
    ModalLevel(const ModalLevel&) = delete;
    ModalLevel& operator=(const ModalLevel&) = delete;

private:
    int saved_;
};

// Where reports go: a message box, or the test driver's record.
using ReportSink = std::function<void(const String&)>;
void SetReportSink(ReportSink sink);

QString ToQ(const String& s);
// The font families that show a design's face with Traditional Chinese.
QStringList Faces(const String& face);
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
