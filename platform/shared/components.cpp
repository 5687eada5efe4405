// Objects and components, the event dispatch with its deferred window
// changes, the run-time helpers, and the application object's shared half.

#include "platform/shared/layer.h"
#include "platform/notefile.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <utility>

// ---- Objects and components -------------------------------------------------

void TObject::Free() { delete this; }

// A deque, as thousands of reminder timers come and go, oldest first.
struct TComponent::Owned {
    std::deque<TComponent*> list;
};

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (!owner_) return;
    if (!owner_->owned_) owner_->owned_ = std::make_unique<Owned>();
    owner_->owned_->list.push_back(this);
}

TComponent::~TComponent() {
    // Last created goes first, so nothing outlives what it was built on.
    while (owned_ && !owned_->list.empty()) {
        TComponent* c = owned_->list.back();
        owned_->list.pop_back();
        c->owner_ = nullptr;
        if (c->running_ > 0) {
            // Its handler is what destroys us: it goes once that returns.
            c->freed_ = true;
            c->Detach();
        } else {
            delete c;
        }
    }
    Leave();
}

int TComponent::GetComponentCount() const { return owned_ ? static_cast<int>(owned_->list.size()) : 0; }

TComponent* TComponent::GetComponent(int index) const { return owned_->list.at(static_cast<std::size_t>(index)); }

void TComponent::Leave() {
    if (!owner_) return;
    auto& siblings = owner_->owned_->list;
    if (auto it = std::find(siblings.begin(), siblings.end(), this); it != siblings.end()) siblings.erase(it);
    owner_ = nullptr;
}

void TComponent::Free() {
    Leave();
    if (running_ > 0) {
        freed_ = true;
        Detach();
        return;
    }
    delete this;
}

// ---- Lists and conversions ----------------------------------------------------

int TList::Add(void* item) {
    items_.push_back(item);
    return GetCount() - 1;
}

int TList::IndexOf(void* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TList::Remove(void* item) {
    int index = IndexOf(item);
    if (index >= 0) items_.erase(items_.begin() + index);
    return index;
}

int StrToInt(const String& text) {
    const std::u16string s = notefile::Utf16Of(text);
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
    std::size_t i = 0, end = s.size();
    while (i < end && blank(s[i])) ++i;
    while (end > i && blank(s[end - 1])) --end;
    bool negative = false;
    if (i < end && (s[i] == u'+' || s[i] == u'-' || s[i] == 0xFF0B || s[i] == 0xFF0D)) {
        negative = s[i] == u'-' || s[i] == 0xFF0D;
        ++i;
    }
    const bool hasDigits = i < end;
    long long value = 0;
    for (; i < end; ++i) {
        const char16_t c = s[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= 0xFF10 && c <= 0xFF19)  // full-width digits
            digit = c - 0xFF10;
        else
            break;
        value = value * 10 + digit;
        if (value > 2147483648LL) break;
    }
    if (negative) value = -value;
    if (!hasDigits || i != end || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        throw EConvertError("「" + text + "」不是有效的整數。");
    return static_cast<int>(value);
}

// ---- Dispatch and reports -------------------------------------------------------

namespace {

layer::ReportSink& Sink() {
    static layer::ReportSink sink;
    return sink;
}

int handlersRunning = 0;
std::vector<TControl*> deferred;
bool taskbarDeferred = false;
// The window system minimised the application and nothing has restored it yet.
bool applicationMinimized = false;

// Counts a component's running handlers, so that Free() from inside one of
// them releases the component only once the handler has returned.
struct HandlerScope {
    explicit HandlerScope(TComponent* c) : component(c) {
        if (component) ++LayerAccess::Running(component);
    }
    ~HandlerScope() {
        if (component && --LayerAccess::Running(component) == 0 && LayerAccess::Freed(component)) delete component;
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    TComponent* component;
};

// What the handler changed reaches the window system when it returns, also
// when it failed half-way.
struct DeferScope {
    DeferScope() { ++handlersRunning; }
    ~DeferScope() {
        --handlersRunning;
        if (handlersRunning == 0) layer::ApplyDeferred();
    }
};

}  // namespace

namespace layer {

void SetReportSink(ReportSink sink) { Sink() = std::move(sink); }

void SetReportSink(std::function<void(const String&)> sink) {
    if (!sink) return SetReportSink(ReportSink());
    SetReportSink([sink = std::move(sink)](const String& message, TMsgDlgType) { sink(message); });
}

bool Batching() { return handlersRunning > 0; }

ModalLevel::ModalLevel() : saved_(handlersRunning) {
    ApplyDeferred();
    handlersRunning = 0;
}

ModalLevel::~ModalLevel() { handlersRunning = saved_; }

void ApplyDeferred() {
    // Now, as outside a handler, also when a handler's report or modal loop
    // asks for it while the handler runs: nothing applied here waits again.
    const int running = std::exchange(handlersRunning, 0);
    while (!deferred.empty()) {
        TControl* control = deferred.back();
        deferred.pop_back();
        LayerAccess::Queued(control) = false;
        LayerAccess::ApplyPending(control);
    }
    if (std::exchange(taskbarDeferred, false) && Application) LayerAccess::TaskbarChanged();
    handlersRunning = running;
}

void Defer(TControl* control) {
    bool& queued = LayerAccess::Queued(control);
    if (queued) return;
    queued = true;
    deferred.push_back(control);
}

void Forget(TControl* control) {
    if (LayerAccess::Queued(control)) deferred.erase(std::find(deferred.begin(), deferred.end(), control));
}

bool Dispatch(TComponent* sender, const std::function<void()>& handler) {
    HandlerScope scope(sender);
    DeferScope defer;
    try {
        handler();
        return true;
    } catch (const Exception& e) {
        ApplyDeferred();  // the report shows the windows as they are now
        Application->ShowException(&e);
    } catch (const std::bad_alloc&) {
        ApplyDeferred();
        const Exception wrapped("記憶體不足，無法完成這個動作。");
        Application->ShowException(&wrapped);
    } catch (...) {
        // Whatever else it was carries no message the user could read.
        ApplyDeferred();
        const Exception internal("程式內部發生錯誤，這個動作沒有完成。");
        Application->ShowException(&internal);
    }
    return false;
}

void ForEachComponent(TComponent* root, const std::function<void(TComponent*)>& fn) {
    for (int i = 0; i < root->GetComponentCount(); ++i) {
        TComponent* c = root->GetComponent(i);
        fn(c);
        ForEachComponent(c, fn);
    }
}

}  // namespace layer

// ---- The application object ------------------------------------------------------

TApplication* Application = nullptr;
namespace {
TScreen theScreen;
}
TScreen* Screen = &theScreen;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() = default;

const char* const layer::kProgramTitle = "便條";

namespace {
void Report(const String& message, TMsgDlgType type) {
    if (auto& sink = Sink()) return sink(message, type);
    // A box would wait for an answer that never comes: the session ends, or
    // the program already has.
    if (Application && (Application->GetSessionEnding() || Application->GetTerminated())) {
        std::fprintf(stderr, "edgenote: %s\n", message.c_str());
        return;
    }
    // The box's loop is a level of its own: what runs in it (a reminder
    // that falls due) is not part of the handler that reports.
    layer::ModalLevel level;
    layer::ShowReportBox(layer::kProgramTitle, message, type);
}
}  // namespace

void TApplication::ShowException(const Exception* e) { Report(e ? e->Message() : String(), mtError); }

void MessageDlg(const String& message, TMsgDlgType type) { Report(message, type); }

void TApplication::EndSession() {
    if (sessionEnding_) return;
    sessionEnding_ = true;
    layer::DismissReportBoxes();
    if (mainForm_ && !terminated_) mainForm_->Close();
    if (!terminated_) Terminate();
}

void TApplication::BuildForm(TCustomForm* form) {
    // The design's properties and what the creation handler changes reach
    // the window system once, as a handler's changes do: a window placed,
    // sized, styled and given its font in a dozen steps, then placed again by
    // its creation handler, is configured once.
    DeferScope built;
    form->ReadDesign();
    // Tab order among each form's controls, as the design numbers it.
    std::vector<TWinControl*> order;
    for (int i = 0; i < form->GetComponentCount(); ++i)
        if (auto* c = dynamic_cast<TWinControl*>(form->GetComponent(i)); c && c->GetTabOrder() >= 0) order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [](TWinControl* a, TWinControl* b) { return a->GetTabOrder() < b->GetTabOrder(); });
    form->ApplyTabOrder(order);
    if (!showOnTaskbar_) ApplyTaskbar();
    if (!mainForm_) mainForm_ = form;
    if (form->OnCreate) layer::Dispatch(form, [form] { form->OnCreate(form); });
}

void TApplication::Restore() {
    for (int i = 0; i < GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(GetComponent(i))) form->RestoreIfMinimized();
    if (!std::exchange(applicationMinimized, false)) return;
    showOnTaskbar_ = true;
    TaskbarChanged();
}

void TApplication::HideFromTaskbar() {
    showOnTaskbar_ = false;
    TaskbarChanged();
}

void TApplication::TaskbarChanged() {
    if (layer::Batching()) {
        taskbarDeferred = true;
        return;
    }
    if (taskbarShown_ == showOnTaskbar_) return;
    taskbarShown_ = showOnTaskbar_;
    ApplyTaskbar();
}

void LayerAccess::ResetApplication() {
    while (Application->GetComponentCount() > 0) delete Application->GetComponent(Application->GetComponentCount() - 1);
    Application->mainForm_ = nullptr;
    Application->terminated_ = false;
    Application->sessionEnding_ = false;
    Application->showOnTaskbar_ = true;
    Application->taskbarShown_ = true;
    applicationMinimized = false;
    taskbarDeferred = false;
}

// ---- Application events --------------------------------------------------------------

namespace {
std::vector<TApplicationEvents*>& ApplicationEventsList() {
    static std::vector<TApplicationEvents*> list;
    return list;
}
}  // namespace

TApplicationEvents::TApplicationEvents(TComponent* AOwner) : TComponent(AOwner) {
    ApplicationEventsList().push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
    auto& list = ApplicationEventsList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void layer::RaiseMinimize() {
    applicationMinimized = true;
    const auto list = ApplicationEventsList();
    for (TApplicationEvents* events : list)
        if (events->OnMinimize) Dispatch(events, [events] { events->OnMinimize(events); });
}
