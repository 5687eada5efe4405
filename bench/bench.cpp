// In-process figures of the note and of a floor that does the same work with
// plain Qt, plus the report that turns every sample into the table.
//
//   edgenote_bench hover     note|floor [moves]        (QT_QPA_PLATFORM=xcb for the real display)
//   edgenote_bench file      note|floor DIR [runs] [1mib_utf8|...|10mib_big5]
//   edgenote_bench reminders note|floor spread|shared [count]
//   edgenote_bench report    SAMPLES JSON
//
// Each measuring mode prints sample lines "figure program value" on stdout.

#include "note/Unit1.h"
#include "platform/qt/native.h"
#include "platform/qt/startup_qt.h"
#include "platform/testing.h"
#include "reminders/Unit2.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Clocks, memory, statistics ---------------------------------------------------

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The reminders' own clock: it counts sleep, so lateness is judged on it.
long long BootNs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

double RssMiB() {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * (v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos));
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}

double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

void Sample(const std::string& figure, const char* program, double value) {
    std::printf("%s %s %.6f\n", figure.c_str(), program, value);
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "edgenote_bench: %s\n", why.c_str());
    std::exit(1);
}

// ---- Start-up ---------------------------------------------------------------------

std::vector<std::string> reports;

// What the entry routine and the test driver do, but on whatever platform
// the environment names: offscreen (1280 x 800) unless told otherwise.
void StartQt(int& argc, char** argv) {
    static QString config;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        config = QDir::temp().filePath(QStringLiteral("edgenote-bench-%1.json").arg(getpid()));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) Fail("cannot write " + config.toStdString());
        f.write(R"({"windowFrameMargins":false,"screens":[{"name":"S","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1.0}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toUtf8());
    }
    new QApplication(argc, argv);
    if (!config.isEmpty()) QFile::remove(config);
    qtlayer::PrepareApplication();
    Application = new TApplication;
    Application->Initialize();
    // A message box would stop the bench; what it would say is a failure.
    layer::SetReportSink([](const String& m) { reports.push_back(m); });
}

const char* PlatformName() { return QGuiApplication::platformName() == QLatin1String("xcb") ? "xcb" : "offscreen"; }

// Waits until the X server has handled every request sent so far; nothing
// to wait for offscreen.
void SyncWithServer() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        if (c) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

void WaitExposed(QWidget* w) {
    driver::WaitUntil([w] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 5000);
    SyncWithServer();
    driver::WaitUntil([] { return false; }, 300);  // the window manager's own moves settle
}

// ---- The note, as the entry routine starts it ---------------------------------------

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) Fail("cannot write " + path.toStdString());
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) Fail("cannot read " + path.toStdString());
    return f.readAll();
}

void CreateNote(bool withDialog) {
    reports.clear();
    Application->CreateForm(Form1);
    if (withDialog) Application->CreateForm(Form2);
    driver::ShowMainForm();
    if (!reports.empty()) Fail("the note reported: " + reports.front());
}

void DestroyNote() {
    driver::Reset();
    delete ReminderList;
    ReminderList = nullptr;
    Form1 = nullptr;
    Form2 = nullptr;
    Alerting = 0;
    MouseHeld = 0;
}

// Time spent in the last mouse-move handler, to tell it from delivery,
// painting and the X server's share of a move.
double lastHandlerMs = 0;

// ---- The floor's tab: the same window work, in plain Qt -----------------------------

QRegion RoundedRegion(int width, int height) {
    constexpr int d = 30;
    QRegion r(d / 2, 0, width - d, height);
    r += QRegion(0, d / 2, width, height - d);
    r += QRegion(0, 0, d, d, QRegion::Ellipse);
    r += QRegion(width - d, 0, d, d, QRegion::Ellipse);
    r += QRegion(0, height - d, d, d, QRegion::Ellipse);
    r += QRegion(width - d, height - d, d, d, QRegion::Ellipse);
    return r;
}

class FloorTab : public QWidget {
public:
    FloorTab() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setMouseTracking(true);
        setGeometry(1180, 25, 100, 50);
        edit = new QPlainTextEdit(this);
        edit->setGeometry(20, 43, 229, 358);
        setMask(RoundedRegion(100, 50));
        setWindowOpacity(175 / 255.0);
    }
    QPlainTextEdit* edit;
    bool expanded = false;

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        const double t0 = NowMs();
        Move(e->position().toPoint());
        lastHandlerMs = NowMs() - t0;
    }

private:
    void Move(QPoint p) {
        if (!expanded) {
            setGeometry(x() - 175, y(), 275, 435);
            setMask(RoundedRegion(275, 435));
            setWindowOpacity(1.0);
            expanded = true;
        }
        if (p.x() >= 5 && p.x() <= 270 && p.y() >= 5 && p.y() <= 430) return;
        setGeometry(x() + 175, y(), 100, 50);
        setMask(RoundedRegion(100, 50));
        setWindowOpacity(175 / 255.0);
        expanded = false;
    }
};

// ---- Hover --------------------------------------------------------------------------

// Where the X server has the window, against where Qt thinks it is.
std::string ServerGeometry(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return "offscreen";
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return "?";
    const auto win = static_cast<xcb_window_t>(w->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr);
    auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    char buf[160];
    std::snprintf(buf, sizeof buf, "X has %d,%d %dx%d, pointer at %d,%d", t ? t->dst_x : -1, t ? t->dst_y : -1,
                  g ? g->width : -1, g ? g->height : -1, p ? p->root_x : -1, p ? p->root_y : -1);
    std::free(g);
    std::free(t);
    std::free(p);
    return buf;
}

std::string failedMove;  // the first move that did nothing, and the state then

// One move at window point (x, y), until the window has its new width, has
// painted, and (on X) the server has the new geometry and shape. Negative if
// the move did not change the width.
double TimedMove(QWidget* w, int x, int y, int widthAfter) {
    const double t0 = NowMs();
    const QPoint at = w->mapToGlobal(QPoint(x, y));
    QCursor::setPos(at);
    if (!driver::WaitUntil([&] { return w->width() == widthAfter; }, 2000)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "a move to %d,%d (window %d,%d) left the width at %d; Qt has %d,%d %dx%d; ",
                      at.x(), at.y(), x, y, w->width(), w->x(), w->y(), w->width(), w->height());
        failedMove = buf + ServerGeometry(w);
        return -1;
    }
    driver::ProcessEvents();
    SyncWithServer();
    driver::ProcessEvents();
    return NowMs() - t0;
}

int Hover(bool floor, int moves) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    WriteBytes("Note.txt", "note\n");
    FloorTab* tab = nullptr;
    QWidget* w;
    if (floor) {
        tab = new FloorTab;
        tab->show();
        w = tab;
    } else {
        CreateNote(true);
        w = Form1->Native()->widget;
        TMouseMoveEvent handler = Form1->OnMouseMove;
        Form1->OnMouseMove = [handler](TObject* sender, TShiftState shift, int x, int y) {
            const double t0 = NowMs();
            handler(sender, shift, x, y);
            lastHandlerMs = NowMs() - t0;
        };
    }
    WaitExposed(w);
    // Start from a pointer outside the tab, as a user arriving would.
    QCursor::setPos(600, 600);
    driver::WaitUntil([] { return false; }, 50);
    std::vector<double> expand, collapse, expandHandler, collapseHandler;
    const char* program = floor ? "floor" : "edgenote";
    for (int i = 0; i < moves; ++i) {
        const double e = TimedMove(w, 70, 30, 275);
        if (e < 0) break;
        expand.push_back(e);
        expandHandler.push_back(lastHandlerMs);
        const double c = TimedMove(w, 2, 200, 100);  // the margin left of the memo, below the drag bar
        if (c < 0) break;
        collapse.push_back(c);
        collapseHandler.push_back(lastHandlerMs);
    }
    if (!failedMove.empty()) {
        std::printf("note %s hover on %s: after %zu good moves, %s\n", program, PlatformName(),
                    expand.size() + collapse.size(), failedMove.c_str());
        std::fflush(stdout);
    }
    const std::string suffix = std::string("_") + PlatformName();
    Sample("hover_expand_ms" + suffix, program, Median(expand));
    Sample("hover_collapse_ms" + suffix, program, Median(collapse));
    Sample("hover_expand_p99_ms" + suffix, program, Quantile(expand, 0.99));
    Sample("hover_collapse_p99_ms" + suffix, program, Quantile(collapse, 0.99));
    Sample("hover_expand_handler_ms" + suffix, program, Median(expandHandler));
    Sample("hover_collapse_handler_ms" + suffix, program, Median(collapseHandler));
    if (floor)
        delete tab;
    else
        DestroyNote();
    return 0;
}

// ---- The note file ------------------------------------------------------------------

// A note of `lines` lines, about `bytes` bytes in the given encoding, with
// Traditional Chinese and ASCII on every line (all of it in Big5).
QString MakeText(qsizetype bytes, int lines, bool big5) {
    static const QString cjk = QStringLiteral(
        "便條提醒時間今天明天會議記得買牛奶回覆郵件整理文件電話聯絡客戶報告完成檢查程式測試修正錯誤準備資料");
    constexpr int cjkPerLine = 12;
    const int cjkBytes = cjkPerLine * (big5 ? 2 : 3);
    const qsizetype perLine = bytes / lines;  // with the break
    const qsizetype extra = bytes - perLine * lines;
    QString text;
    text.reserve(bytes);
    for (int i = 0; i < lines; ++i) {
        text += QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0'));
        for (int k = 0; k < cjkPerLine; ++k) text += cjk[(i + k) % cjk.size()];
        const qsizetype pad = perLine - 7 - cjkBytes - 1 + (i < extra ? 1 : 0);
        for (qsizetype k = 0; k < pad; ++k) text += QLatin1Char('a' + (i + k) % 26);
        text += QLatin1Char('\n');
    }
    return text;
}

QByteArray EncodeAs(const QString& text, bool big5) {
    if (!big5) return text.toUtf8();
    QStringEncoder enc("windows-950");
    QByteArray out = enc(text);
    if (enc.hasError()) Fail("the sample text is not all Big5");
    return out;
}

QString DecodeAs(const QByteArray& bytes, bool big5) {
    if (!big5) return QString::fromUtf8(bytes);
    QStringDecoder dec("windows-950");
    return dec(bytes);
}

int File(bool floor, const QString& base, int runs, const std::string& only) {
    QDir().mkpath(base);
    QTemporaryDir dir(base + QStringLiteral("/file-XXXXXX"));
    if (!dir.isValid()) Fail("cannot make a folder in " + base.toStdString());
    QDir::setCurrent(dir.path());
    const char* program = floor ? "floor" : "edgenote";
    struct Case {
        const char* name;
        qsizetype bytes;
        int lines;
        bool big5;
    };
    const Case cases[] = {
        {"1mib_utf8", 1 << 20, 20000, false},
        {"1mib_big5", 1 << 20, 20000, true},
        {"10mib_utf8", 10 << 20, 200000, false},
        {"10mib_big5", 10 << 20, 200000, true},
    };
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        const QByteArray bytes = EncodeAs(MakeText(c.bytes, c.lines, c.big5), c.big5);
        std::vector<double> load, save;
        for (int r = 0; r < runs; ++r) {
            WriteBytes("Note.txt", bytes);
            ReadBytes("Note.txt");  // in the page cache, as a note read at every start is
            if (floor) {
                double t0 = NowMs();
                auto* tab = new FloorTab;
                tab->edit->setPlainText(DecodeAs(ReadBytes("Note.txt"), c.big5));
                tab->show();
                driver::ProcessEvents();
                load.push_back(NowMs() - t0);
                if (tab->edit->document()->blockCount() != c.lines + 1) Fail("the floor lost lines");
                t0 = NowMs();
                QSaveFile out(QStringLiteral("Note.txt"));
                if (!out.open(QIODevice::WriteOnly)) Fail("floor: cannot save");
                out.write(EncodeAs(tab->edit->toPlainText(), c.big5));
                if (!out.commit()) Fail("floor: save failed");
                save.push_back(NowMs() - t0);
                delete tab;
            } else {
                double t0 = NowMs();
                CreateNote(false);
                load.push_back(NowMs() - t0);
                if (Form1->Memo1->GetLines()->GetCount() != c.lines) Fail("the note lost lines");
                t0 = NowMs();
                driver::Click(Form1->Button3);
                save.push_back(NowMs() - t0);
                if (!reports.empty()) Fail("saving reported: " + reports.front());
                DestroyNote();
            }
            if (ReadBytes("Note.txt") != bytes) Fail(std::string(program) + ": an unchanged note saved other bytes");
        }
        Sample(std::string("load_show_ms_") + c.name, program, Median(load));
        Sample(std::string("save_ms_") + c.name, program, Median(save));
    }
    return 0;
}

// ---- Reminders ------------------------------------------------------------------------

struct Batch {
    std::vector<double> lateMs;
    double armMs = 0, addedMiB = 0;
};

void Report(const Batch& b, const char* name, const char* program) {
    if (qEnvironmentVariableIsSet("EDGENOTE_BENCH_WORST")) {
        std::vector<std::pair<double, size_t>> worst;
        for (size_t i = 0; i < b.lateMs.size(); ++i) worst.push_back({b.lateMs[i], i});
        std::sort(worst.rbegin(), worst.rend());
        for (size_t i = 0; i < worst.size() && i < 8; ++i)
            std::fprintf(stderr, "%s: expiry #%zu was %.3f ms late\n", name, worst[i].second, worst[i].first);
    }
    const std::string p = std::string("reminders_") + name + "_";
    Sample(p + "arm_ms", program, b.armMs);
    Sample(p + "rss_added_mib", program, b.addedMiB);
    Sample(p + "late_median_ms", program, Median(b.lateMs));
    Sample(p + "late_p99_ms", program, Quantile(b.lateMs, 0.99));
    Sample(p + "late_max_ms", program, *std::max_element(b.lateMs.begin(), b.lateMs.end()));
}

// Deadline of reminder i: spread evenly over [2 s, 5 s), or all at 2 s.
int IntervalOf(int i, int count, bool shared, double sinceStartMs) {
    if (shared) return static_cast<int>(std::lround(2000.0 - sinceStartMs));
    return 2000 + static_cast<int>(3000.0 * i / count);
}

Batch NoteBatch(int count, bool shared) {
    Batch b;
    b.lateMs.reserve(count);
    const double rss0 = RssMiB();
    const double t0 = NowMs();
    for (int i = 0; i < count; ++i) {
        // What TForm1::ArmReminder does, with a handler that also times the expiry.
        TTimer* t = new TTimer(Form1);
        const int interval = IntervalOf(i, count, shared, NowMs() - t0);
        t->SetInterval(static_cast<DWORD>(interval));
        const long long deadline = BootNs() + interval * 1000000LL;
        t->SetOnTimer([&b, deadline](TObject* sender) {
            b.lateMs.push_back((BootNs() - deadline) / 1e6);
            // What TForm1::TimerTimer does.
            Form1->EnterAlert();
            ReminderList->Remove(static_cast<TTimer*>(sender));
            sender->Free();
        });
        ReminderList->Add(t);
    }
    b.armMs = NowMs() - t0;
    b.addedMiB = RssMiB() - rss0;
    if (!driver::WaitUntil([] { return ReminderList->GetCount() == 0; }, 60000)) Fail("reminders did not all fire");
    return b;
}

Batch FloorBatch(QWidget* owner, int count, bool shared) {
    Batch b;
    b.lateMs.reserve(count);
    int left = count;
    const double rss0 = RssMiB();
    const double t0 = NowMs();
    for (int i = 0; i < count; ++i) {
        auto* t = new QTimer(owner);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        const int interval = IntervalOf(i, count, shared, NowMs() - t0);
        const long long deadline = BootNs() + interval * 1000000LL;
        QObject::connect(t, &QTimer::timeout, [&b, &left, deadline, t] {
            b.lateMs.push_back((BootNs() - deadline) / 1e6);
            --left;
            t->deleteLater();
        });
        t->start(interval);
    }
    b.armMs = NowMs() - t0;
    b.addedMiB = RssMiB() - rss0;
    if (!driver::WaitUntil([&] { return left == 0; }, 60000)) Fail("floor timers did not all fire");
    driver::ProcessEvents();
    return b;
}

// One batch a process, so that each batch's memory is counted from a heap
// that no earlier batch has grown.
int Reminders(bool floor, bool shared, int count) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    WriteBytes("Note.txt", "note\n");
    const char* program = floor ? "floor" : "edgenote";
    if (floor) {
        FloorTab tab;
        tab.show();
        WaitExposed(&tab);
        Report(FloorBatch(&tab, count, shared), shared ? "shared" : "spread", program);
    } else {
        CreateNote(true);
        WaitExposed(Form1->Native()->widget);
        Report(NoteBatch(count, shared), shared ? "shared" : "spread", program);
        if (!reports.empty()) Fail("a reminder reported: " + reports.front());
        DestroyNote();
    }
    return 0;
}

// ---- The report -----------------------------------------------------------------------

enum class Goal { None, Ratio, Diff, Below, Zero };

struct Figure {
    const char* key;
    const char* title;
    const char* unit;
    Goal goal;
    double limit;
    bool worst = false;  // the worst run counts, not the median run
};

const Figure figures[] = {
    {"startup_ms", "start-up to tab viewable (X)", "ms", Goal::Ratio, 1.2},
    {"startup_cpu_ms", "start-up: CPU used until viewable", "ms", Goal::None, 0},
    {"rss_mib", "RSS 5 s after start", "MiB", Goal::Diff, 6},
    {"pss_mib", "PSS 5 s after start", "MiB", Goal::Diff, 6},
    {"uss_mib", "private memory (USS) 5 s after start", "MiB", Goal::None, 0},
    {"idle_wakeups", "idle 30 s: context switches", "", Goal::Zero, 0},
    {"idle_cpu_ms", "idle 30 s: CPU time", "ms", Goal::None, 0},
    {"hover_expand_ms_offscreen", "hover expand, offscreen", "ms", Goal::Below, 2},
    {"hover_collapse_ms_offscreen", "hover collapse, offscreen", "ms", Goal::Below, 2},
    {"hover_expand_ms_xcb", "hover expand, X", "ms", Goal::Below, 2},
    {"hover_collapse_ms_xcb", "hover collapse, X", "ms", Goal::Below, 2},
    {"hover_expand_p99_ms_xcb", "hover expand p99, X", "ms", Goal::None, 0},
    {"hover_collapse_p99_ms_xcb", "hover collapse p99, X", "ms", Goal::None, 0},
    {"hover_expand_handler_ms_xcb", "hover expand, X: in the handler", "ms", Goal::None, 0},
    {"hover_collapse_handler_ms_xcb", "hover collapse, X: in the handler", "ms", Goal::None, 0},
    {"load_show_ms_1mib_utf8", "load+show 1 MiB UTF-8", "ms", Goal::None, 0},
    {"load_show_ms_1mib_big5", "load+show 1 MiB Big5", "ms", Goal::None, 0},
    {"load_show_ms_10mib_utf8", "load+show 10 MiB UTF-8", "ms", Goal::Below, 300},
    {"load_show_ms_10mib_big5", "load+show 10 MiB Big5", "ms", Goal::Below, 300},
    {"save_ms_1mib_utf8", "save 1 MiB UTF-8", "ms", Goal::None, 0},
    {"save_ms_1mib_big5", "save 1 MiB Big5", "ms", Goal::None, 0},
    {"save_ms_10mib_utf8", "save 10 MiB UTF-8", "ms", Goal::Below, 150},
    {"save_ms_10mib_big5", "save 10 MiB Big5", "ms", Goal::Below, 150},
    {"reminders_spread_rss_added_mib", "10k reminders, spread: RSS added", "MiB", Goal::Below, 10},
    {"reminders_spread_arm_ms", "10k reminders, spread: time to arm", "ms", Goal::None, 0},
    {"reminders_spread_late_median_ms", "10k reminders, spread: late median", "ms", Goal::Below, 5},
    {"reminders_spread_late_p99_ms", "10k reminders, spread: late p99", "ms", Goal::Below, 5},
    {"reminders_spread_late_max_ms", "10k reminders, spread: late max", "ms", Goal::Below, 5, true},
    {"reminders_shared_rss_added_mib", "10k reminders, one deadline: RSS added", "MiB", Goal::Below, 10},
    {"reminders_shared_arm_ms", "10k reminders, one deadline: time to arm", "ms", Goal::None, 0},
    {"reminders_shared_late_median_ms", "10k reminders, one deadline: late median", "ms", Goal::Below, 5},
    {"reminders_shared_late_p99_ms", "10k reminders, one deadline: late p99", "ms", Goal::Below, 5},
    {"reminders_shared_late_max_ms", "10k reminders, one deadline: late max", "ms", Goal::Below, 5, true},
};

std::string Fmt(double v, const char* unit) {
    if (std::isnan(v)) return "-";
    char buf[64];
    if (std::fabs(v) >= 100 || std::string(unit).empty())
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (std::fabs(v) >= 10)
        std::snprintf(buf, sizeof buf, "%.1f", v);
    else
        std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    if (*unit) s += std::string(" ") + unit;
    return s;
}

std::string JsonNumber(double v) {
    if (std::isnan(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string JsonList(const std::vector<double>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += JsonNumber(v[i]);
    }
    return s + "]";
}

int ReportAll(const char* samplesPath, const char* jsonPath) {
    std::map<std::string, std::map<std::string, std::vector<double>>> samples;
    std::ifstream in(samplesPath);
    std::string line;
    std::vector<std::string> notes;  // "note <program> <text>": what went wrong or woke what
    while (std::getline(in, line)) {
        if (line.rfind("note ", 0) == 0) {
            if (std::find(notes.begin(), notes.end(), line.substr(5)) == notes.end()) notes.push_back(line.substr(5));
            continue;
        }
        std::istringstream ls(line);
        std::string key, program;
        double value;
        if (ls >> key >> program >> value) samples[key][program].push_back(value);
    }
    auto agg = [](const Figure& f, const std::vector<double>& v) -> double {
        if (v.empty()) return NAN;
        return f.worst ? *std::max_element(v.begin(), v.end()) : Median(v);
    };

    struct Row {
        std::string cells[6];
    };
    std::vector<Row> rows;
    rows.push_back({{"figure", "edgenote", "floor", "ratio / diff", "goal", "met?"}});
    std::string json = "{\n  \"figures\": [\n";
    int missed = 0;
    bool firstJson = true;
    for (const Figure& f : figures) {
        const auto& byProgram = samples[f.key];
        const auto find = [&](const char* p) {
            auto it = byProgram.find(p);
            return it == byProgram.end() ? std::vector<double>{} : it->second;
        };
        const std::vector<double> note = find("edgenote"), floor = find("floor");
        const double n = agg(f, note), fl = agg(f, floor);
        std::string compare = "-", goal = "-", met = "-";
        const bool diff = f.goal == Goal::Diff || std::string(f.unit) == "MiB";
        if (!std::isnan(n) && !std::isnan(fl)) {
            char buf[64];
            if (diff)
                std::snprintf(buf, sizeof buf, "%+.1f %s", n - fl, f.unit);
            else if (fl > 0)
                std::snprintf(buf, sizeof buf, "x%.2f", n / fl);
            else
                std::snprintf(buf, sizeof buf, "%+.0f", n - fl);
            compare = buf;
        }
        std::string metJson = "null";
        if (f.goal != Goal::None) {
            char buf[64];
            bool ok = false;
            bool known = !std::isnan(n);
            switch (f.goal) {
            case Goal::Ratio:
                std::snprintf(buf, sizeof buf, "<= x%.1f floor", f.limit);
                known = known && !std::isnan(fl) && fl > 0;
                ok = known && n / fl <= f.limit;
                break;
            case Goal::Diff:
                std::snprintf(buf, sizeof buf, "<= floor %+.0f %s", f.limit, f.unit);
                known = known && !std::isnan(fl);
                ok = known && n - fl <= f.limit;
                break;
            case Goal::Below:
                std::snprintf(buf, sizeof buf, "< %s%s", Fmt(f.limit, f.unit).c_str(), f.worst ? " (worst run)" : "");
                ok = known && n < f.limit;
                break;
            case Goal::Zero:
                std::snprintf(buf, sizeof buf, "0");
                ok = known && n == 0;
                break;
            case Goal::None: break;
            }
            goal = buf;
            met = !known ? "?" : ok ? "yes" : "NO";
            if (known) metJson = ok ? "true" : "false";
            if (known && !ok) ++missed;
        }
        rows.push_back({{f.title, Fmt(n, f.unit), Fmt(fl, f.unit), compare, goal, met}});
        json += std::string(firstJson ? "" : ",\n") + "    {\"key\": \"" + f.key + "\", \"title\": \"" + f.title +
                "\", \"unit\": \"" + f.unit + "\", \"edgenote\": " + JsonNumber(n) + ", \"floor\": " +
                JsonNumber(fl) + ", \"edgenote_runs\": " + JsonList(note) + ", \"floor_runs\": " + JsonList(floor) +
                ", \"goal\": \"" + goal + "\", \"met\": " + metJson + "}";
        firstJson = false;
    }
    json += "\n  ],\n  \"notes\": [";
    for (size_t i = 0; i < notes.size(); ++i) {
        std::string escaped;
        for (char c : notes[i]) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        json += std::string(i ? ", " : "") + "\"" + escaped + "\"";
    }
    json += "],\n  \"missed\": " + std::to_string(missed) + "\n}\n";

    size_t width[6] = {};
    for (const Row& r : rows)
        for (int c = 0; c < 6; ++c) width[c] = std::max(width[c], r.cells[c].size());
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string out = "|";
        for (int c = 0; c < 6; ++c) {
            const std::string& s = rows[i].cells[c];
            out += " " + s + std::string(width[c] - s.size(), ' ') + " |";
        }
        std::puts(out.c_str());
        if (i == 0) {
            std::string sep = "|";
            for (int c = 0; c < 6; ++c) sep += std::string(width[c] + 2, '-') + "|";
            std::puts(sep.c_str());
        }
    }
    std::printf("\n%d goal(s) missed\n", missed);
    std::ofstream(jsonPath) << json;
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: edgenote_bench hover note|floor [moves]\n"
                 "       edgenote_bench file note|floor DIR [runs] [case]\n"
                 "       edgenote_bench reminders note|floor spread|shared [count]\n"
                 "       edgenote_bench report SAMPLES JSON\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    if (mode == "report") return argc == 4 ? ReportAll(argv[2], argv[3]) : Usage();
    const std::string who = argv[2];
    if (who != "note" && who != "floor") return Usage();
    const bool floor = who == "floor";
    int qtArgc = 1;
    StartQt(qtArgc, argv);
    if (mode == "hover") return Hover(floor, argc > 3 ? std::atoi(argv[3]) : 1000);
    if (mode == "file")
        return argc > 3 ? File(floor, QString::fromLocal8Bit(argv[3]), argc > 4 ? std::atoi(argv[4]) : 5, argc > 5 ? argv[5] : "")
                        : Usage();
    if (mode == "reminders") {
        const std::string batch = argc > 3 ? argv[3] : "spread";
        if (batch != "spread" && batch != "shared") return Usage();
        return Reminders(floor, batch == "shared", argc > 4 ? std::atoi(argv[4]) : 10000);
    }
    return Usage();
}
