// Objects, components, the event dispatch and the run-time helpers.

#include "native.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

// ---- Objects and components -------------------------------------------------

void TObject::Free() { delete this; }

// Deletes a component whose Free() came while its handlers ran. Only the outermost scope does so:
// with two nested handlers running_ goes 2, 1, 0, and the delete waits for 0, so no handler
// returns into a destroyed sender.
HandlerScope::~HandlerScope() {
    if (component && --component->running_ == 0 && component->freed_) delete component;
}

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (!owner_) return;
    // The list is made with the first child; a component that owns nothing keeps a null pointer,
    // which the destructor checks for.
    if (!owner_->components_) owner_->components_ = std::make_unique<std::deque<TComponent*>>();
    owner_->components_->push_back(this);
}

TComponent::~TComponent() {
    // Last created goes first, so nothing outlives what it was built on.
    while (components_ && !components_->empty()) {
        TComponent* c = components_->back();
        components_->pop_back();
        // The child is already off the list, so with no owner its own Leave() returns at once
        // instead of searching for itself.
        c->owner_ = nullptr;
        delete c;
    }
    Leave();
}

void TComponent::Leave() {
    if (!owner_) return;
    auto& siblings = *owner_->components_;
    if (auto it = std::find(siblings.begin(), siblings.end(), this); it != siblings.end()) siblings.erase(it);
    owner_ = nullptr;
}

// Leaves the owner at once, so the owner's destructor can't delete it a second time. While a
// handler of this component runs, the object itself stays until HandlerScope ends.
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

// Takes out the first match only and returns the index it had, or -1 when the item isn't in the
// list.
int TList::Remove(void* item) {
    int index = IndexOf(item);
    if (index >= 0) items_.erase(items_.begin() + index);
    return index;
}

// Accepts blanks around the number, one sign and ASCII or full-width digits; anything else, or a
// value outside int, throws EConvertError.
int StrToInt(const String& text) {
    const QString s = qtlayer::ToQ(text);
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == QChar(0x3000); };
    qsizetype i = 0, end = s.size();
    while (i < end && blank(s[i])) ++i;
    while (end > i && blank(s[end - 1])) --end;
    bool negative = false;
    if (i < end && (s[i] == u'+' || s[i] == u'-' || s[i] == QChar(0xFF0B) || s[i] == QChar(0xFF0D))) {
        negative = s[i] == u'-' || s[i] == QChar(0xFF0D);
        ++i;
    }
    // True for any character after the sign, digit or not: a non-digit stops the loop below with i
    // short of end, which is refused as well. This flag catches empty text and a lone sign.
    const bool hasDigits = i < end;
    long long value = 0;
    for (; i < end; ++i) {
        const char16_t c = s[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= 0xFF10 && c <= 0xFF19)  // full-width digits
            digit = c - 0xFF10;
        else
            break;
        value = value * 10 + digit;
        // Stops long input before it can overflow. 2147483648 itself passes, as it is valid after
        // a minus sign; the range check refuses it without one. Leaving here skips ++i, so i !=
        // end holds even on the last digit.
        if (value > 2147483648LL) break;
    }
    if (negative) value = -value;
    if (!hasDigits || i != end || value > std::numeric_limits<int>::max() ||
        value < std::numeric_limits<int>::min())
        throw EConvertError("「" + text + "」不是有效的整數。");
    return static_cast<int>(value);
}

String GetCurrentDir() { return QDir::currentPath().toStdString(); }

// ---- Dispatch and reports -------------------------------------------------------

namespace qtlayer {

namespace {
ReportSink& Sink() {
    static ReportSink sink;
    return sink;
}
}  // namespace

void SetReportSink(ReportSink sink) { Sink() = std::move(sink); }

namespace {
int handlersRunning = 0;
std::vector<NativeWidget*> deferred;

// What the handler changed reaches the window system when it returns, also
// when it failed half-way.
struct DeferScope {
    DeferScope() { ++handlersRunning; }
    ~DeferScope() {
        --handlersRunning;
        ApplyDeferred();
    }
};
}  // namespace

bool Batching() { return handlersRunning > 0; }

// A modal loop runs inside the handler that opened it. Setting the count to 0 makes Batching()
// false in there, instead of true until the dialog closes; the destructor puts the outer count
// back.
ModalLevel::ModalLevel() : saved_(handlersRunning) {
    ApplyDeferred();
    handlersRunning = 0;
}

ModalLevel::~ModalLevel() { handlersRunning = saved_; }

// The queued flag keeps a widget in the list at most once, however often a handler changes it.
void Defer(NativeWidget* native) {
    if (native->queued) return;
    native->queued = true;
    deferred.push_back(native);
}

void ApplyDeferred() {
    while (!deferred.empty()) {
        NativeWidget* native = deferred.back();
        // Taken off the list and unmarked before Apply(), so the widget can be queued again from
        // there; the loop then picks it up.
        deferred.pop_back();
        native->queued = false;
        native->Apply();
    }
}

bool Dispatch(TComponent* sender, const std::function<void()>& handler) {
    // Declared before DeferScope and so destroyed after it: pending changes are applied first, and
    // only then may the sender be deleted. Both outlast the catch blocks, so the sender also
    // survives the report.
    HandlerScope scope(sender);
    DeferScope defer;
    try {
        handler();
        return true;
    } catch (const Exception& e) {
        ApplyDeferred();  // the report shows the windows as they are now
        Application->ShowException(&e);
    } catch (const std::exception& e) {
        ApplyDeferred();
        const Exception wrapped(e.what());
        Application->ShowException(&wrapped);
    } catch (...) {
        ApplyDeferred();
        const Exception empty("");
        Application->ShowException(&empty);
    }
    return false;
}

QString ToQ(const String& s) {
    // QString::fromUtf8() drops a leading byte-order mark; text handed to the
    // layer keeps every character it has.
    // Stateless: a sequence cut at the end shows as U+FFFD instead of
    // waiting, unseen, for bytes that never come.
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
}

String FromQ(const QString& s) { return s.toStdString(); }

QColor ToQColor(TColor color, const QPalette& palette) {
    const auto bits = static_cast<unsigned>(color);
    // A top byte of FF selects a palette colour by the low byte. Otherwise red is the lowest byte:
    // 0x00FF8000 gives red 0, green 128, blue 255.
    if ((bits & 0xFF000000u) == 0xFF000000u) {
        switch (bits & 0xFFu) {
        case 0x08: return palette.color(QPalette::Active, QPalette::WindowText);
        case 0x0F: return palette.color(QPalette::Active, QPalette::Button);
        default: return palette.color(QPalette::Active, QPalette::Window);
        }
    }
    return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
}

void Forget(NativeWidget* native) {
    // A widget destroyed while queued would leave ApplyDeferred() a dangling pointer. The flag
    // guarantees that find() succeeds; erase() must not be given end().
    if (native->queued) deferred.erase(std::find(deferred.begin(), deferred.end(), native));
}

void ForEachComponent(TComponent* root, const std::function<void(TComponent*)>& fn) {
    for (int i = 0; i < root->GetComponentCount(); ++i) {
        TComponent* c = root->GetComponent(i);
        // Parents come before their children. The callback must not delete c, whose own components
        // are visited next.
        fn(c);
        ForEachComponent(c, fn);
    }
}

}  // namespace qtlayer

void TApplication::ShowException(const Exception* e) {
    const String message = e ? e->Message() : String();
    // With a sink set, the message goes there and no box opens, so nothing waits for an answer.
    if (auto& sink = qtlayer::Sink()) {
        sink(message);
        return;
    }
    // The note stays on top of everything; the report must not hide behind it.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("edgenote"), qtlayer::ToQ(message), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
