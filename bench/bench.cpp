// In-process figures of the note and of a floor that does the same work with
// plain Qt, plus the report that turns every sample into the table.
//
//   edgenote_bench hover     note|floor [moves]        (QT_QPA_PLATFORM=xcb for the real display)
//   edgenote_bench file      note|floor DIR [runs] [case] [timeout_s]
//   edgenote_bench bignote   note|floor DIR [runs] [timeout_s]
//   edgenote_bench reminders note|floor spread|shared [count]
//   edgenote_bench callgrind note|floor FILE
//   edgenote_bench notefile  PATH [MiB]                (writes the 10 MiB note, or as many MiB)
//   edgenote_bench report    SAMPLES JSON
//
// Each measuring mode prints sample lines on stdout: "figure program value",
// "timeout figure program seconds" for a run that did not end in time,
// "failed figure program why" for one that could not be measured, "limit
// figure value" for a goal that depends on the run (moves asked), and
// "note program text" for what the table's reader should know.

#include "note/Unit1.h"
#include "platform/gui/qt/memoeditor.h"
#include "platform/gui/qt/native.h"
#include "platform/gui/qt/startup_qt.h"
#include "platform/testing.h"
#include "tests/program_run.h"
#include "reminders/Unit2.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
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
    if (pos == lo) return v[lo];
    if (std::isinf(v[hi])) return v[hi];  // a run that timed out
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

void DestroyNote() { EndProgramRun(); }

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

// The window's place and size as the X server has them, and the pointer;
// nothing offscreen.
struct ServerView {
    QRect window;
    QPoint pointer;
};

std::optional<ServerView> ServerHas(QWidget* w) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    const auto win = static_cast<xcb_window_t>(w->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr);
    auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    ServerView v{QRect(t ? t->dst_x : -1, t ? t->dst_y : -1, g ? g->width : -1, g ? g->height : -1),
                 QPoint(p ? p->root_x : -1, p ? p->root_y : -1)};
    std::free(g);
    std::free(t);
    std::free(p);
    return v;
}

std::string Describe(const QRect& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d %dx%d", r.x(), r.y(), r.width(), r.height());
    return buf;
}

// Where the X server has the window, against where Qt thinks it is.
std::string ServerGeometry(QWidget* w) {
    const auto v = ServerHas(w);
    if (!v) return "offscreen";
    return "X has " + Describe(v->window) + ", pointer at " + std::to_string(v->pointer.x()) + "," +
           std::to_string(v->pointer.y());
}

// Until the X server has the window where Qt put it. Under a reparenting
// window manager a move or resize is a request to the manager, which applies
// it some time after our own requests have reached the server: a pointer
// warped before that lands outside the window (or outside its shape, which
// we set directly and so is already new), and when the manager then moves
// the window under the still pointer the server sends an Enter but no
// motion, so the next move never reaches the handler.
bool WaitServerHas(QWidget* w, int timeoutMs) {
    if (!ServerHas(w)) return true;
    return driver::WaitUntil([w] { return ServerHas(w)->window == w->geometry(); }, timeoutMs);
}

// Whether the pointer put at `at` would be over `w`: the top-level window
// (under a reparenting manager, the frame) there is w's. A frame that the
// manager has not yet taken away, of a window just destroyed, can still
// cover the spot.
bool ServerWindowAt(QWidget* w, QPoint at) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* t = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, root, root, static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y())), nullptr);
    const xcb_window_t top = t ? t->child : XCB_NONE;
    std::free(t);
    // w's ancestor just below the root.
    xcb_window_t win = static_cast<xcb_window_t>(w->winId());
    for (int depth = 0; depth < 8 && win != XCB_NONE; ++depth) {
        auto* q = xcb_query_tree_reply(c, xcb_query_tree(c, win), nullptr);
        const xcb_window_t parent = q ? q->parent : XCB_NONE;
        std::free(q);
        if (parent == root) return win == top;
        win = parent;
    }
    return false;
}

std::string failedMove;  // the first move that did nothing, and the state then

// One move at window point (x, y), until the window has its new width, has
// painted, and (on X) the server has it at its new place and size. Negative
// if the move did not get there.
double TimedMove(QWidget* w, int x, int y, int widthAfter) {
    const QPoint at = w->mapToGlobal(QPoint(x, y));
    // Untimed: what came before has settled on the server.
    if (!driver::WaitUntil([&] { return ServerWindowAt(w, at); }, 2000)) {
        failedMove = "another window stays over " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "; " +
                     ServerGeometry(w);
        return -1;
    }
    const std::string before = ServerGeometry(w);
    const double t0 = NowMs();
    QCursor::setPos(at);
    if (!driver::WaitUntil([&] { return w->width() == widthAfter; }, 2000)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "a move to %d,%d (window %d,%d) left the width at %d; Qt has %d,%d %dx%d; ",
                      at.x(), at.y(), x, y, w->width(), w->x(), w->y(), w->width(), w->height());
        failedMove = buf + ServerGeometry(w) + "; before the move " + before;
        return -1;
    }
    driver::ProcessEvents();
    SyncWithServer();
    if (!WaitServerHas(w, 2000)) {
        failedMove = "after a move to window " + std::to_string(x) + "," + std::to_string(y) + " Qt has " +
                     Describe(w->geometry()) + " but " + ServerGeometry(w) + " after 2 s";
        return -1;
    }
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
    const std::string suffix = std::string("_") + PlatformName();
    // A move is one expand and the collapse after it.
    const int measured = static_cast<int>(collapse.size());
    std::printf("limit hover_moves%s %d\n", suffix.c_str(), moves);
    Sample("hover_moves" + suffix, program, measured);
    if (measured < moves) {
        std::printf("failed hover_moves%s %s measured %d of %d moves: %s\n", suffix.c_str(), program, measured,
                    moves, failedMove.c_str());
        std::printf("note %s hover on %s: measured %d of %d moves; %s\n", program, PlatformName(), measured, moves,
                    failedMove.c_str());
    }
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
    return measured < moves ? 1 : 0;
}

// ---- Deadlines ----------------------------------------------------------------------

// A run that does not end in time (a one-line note of a few MiB takes the
// editor minutes) is reported and the process ends: nothing inside the
// editor's call can be interrupted, so the bench waits on another thread.
class Watchdog {
public:
    Watchdog() : thread_([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // From now on, `lines` are printed and the process ends after `seconds`.
    void Arm(double seconds, std::string lines) {
        std::lock_guard<std::mutex> lock(m_);
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        lines_ = std::move(lines);
        armed_ = true;
        cv_.notify_all();
    }
    void Disarm() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                std::fputs(lines_.c_str(), stdout);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::chrono::steady_clock::time_point deadline_;
    std::string lines_;
    bool armed_ = false, quit_ = false;
    std::thread thread_;
};

std::string TimeoutLine(const std::string& figure, const char* program, double seconds) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "timeout %s %s %g\n", figure.c_str(), program, seconds);
    return buf;
}

// ---- The note file ------------------------------------------------------------------

const QString cjkSample = QStringLiteral(
    "便條提醒時間今天明天會議記得買牛奶回覆郵件整理文件電話聯絡客戶報告完成檢查程式測試修正錯誤準備資料");

// A note of `lines` lines, about `bytes` bytes in the given encoding, with
// Traditional Chinese and ASCII on every line (all of it in Big5).
QString MakeText(qsizetype bytes, int lines, bool big5) {
    constexpr int cjkPerLine = 12;
    const int cjkBytes = cjkPerLine * (big5 ? 2 : 3);
    const qsizetype perLine = bytes / lines;  // with the break
    const qsizetype extra = bytes - perLine * lines;
    QString text;
    text.reserve(bytes);
    for (int i = 0; i < lines; ++i) {
        text += QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0'));
        for (int k = 0; k < cjkPerLine; ++k) text += cjkSample[(i + k) % cjkSample.size()];
        const qsizetype pad = perLine - 7 - cjkBytes - 1 + (i < extra ? 1 : 0);
        for (qsizetype k = 0; k < pad; ++k) text += QLatin1Char('a' + (i + k) % 26);
        text += QLatin1Char('\n');
    }
    return text;
}

// One line of `bytes` bytes with no break of any kind: letters and digits
// only, no line break, no space, no punctuation (where a line may wrap), as
// pasted encoded data can be. The editor finds no place to wrap it, which is
// the worst case for its layout.
QString MakeOneLine(qsizetype bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i) text[i] = QLatin1Char(alphabet[(i * 7 + i / 62) % 62]);
    return text;
}

// Characters on the last line of a text whose lines end with a break, or of
// a text with no break at all.
qsizetype LastLineLength(const QString& text) {
    const qsizetype end = text.endsWith(QLatin1Char('\n')) ? text.size() - 1 : text.size();
    return end - (text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1);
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

qtlayer::MemoEditor* EditorOf(TMemo* memo) { return qobject_cast<qtlayer::MemoEditor*>(memo->Native()->widget.data()); }

// The whole text is in the editor: as many lines as the file has, the last
// one complete; with `scrollable`, the scroll bar also reaches the last line
// (the editor counts a row for every line, not just for the ones it has shown).
bool Scrollable(const QAbstractScrollArea* e, int lines) {
    const QScrollBar* bar = e->verticalScrollBar();
    return bar->isVisibleTo(e) && bar->maximum() + bar->pageStep() >= lines;
}

bool WholeText(QPlainTextEdit* e, int lines, qsizetype lastLineLength, bool scrollable) {
    const QTextDocument* doc = e->document();
    if (doc->blockCount() < lines) return false;
    const QTextBlock last = doc->findBlockByNumber(lines - 1);
    if (!last.isValid() || last.length() - 1 != lastLineLength) return false;
    return !scrollable || lines < 2 || Scrollable(e, lines);
}

bool WholeText(qtlayer::MemoEditor* e, int lines, qsizetype lastLineLength, bool scrollable) {
    if (e->LineCount() < lines) return false;
    if (static_cast<qsizetype>(e->Line(lines - 1).size()) != lastLineLength) return false;
    return !scrollable || lines < 2 || Scrollable(e, lines);
}

// The least a save can do: the same bytes to a temporary beside the note,
// fsync, rename over it, fsync the folder.
double RawSave(const QByteArray& bytes) {
    const double t0 = NowMs();
    const int fd = ::open(".Note.txt.floor", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("floor: cannot make the temporary");
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0) Fail("floor: cannot write");
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(".Note.txt.floor", "Note.txt") != 0) Fail("floor: cannot save");
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) Fail("floor: cannot sync the folder");
    ::close(dir);
    return NowMs() - t0;
}

int File(bool floor, const QString& base, int runs, const std::string& only, double timeoutS) {
    QDir().mkpath(base);
    QTemporaryDir dir(base + QStringLiteral("/file-XXXXXX"));
    if (!dir.isValid()) Fail("cannot make a folder in " + base.toStdString());
    QDir::setCurrent(dir.path());
    const char* program = floor ? "floor" : "edgenote";
    struct Case {
        const char* name;
        qsizetype bytes;
        int lines;  // 1: one line without a break
        bool big5;
    };
    const Case cases[] = {
        {"1mib_utf8", 1 << 20, 20000, false},   {"1mib_big5", 1 << 20, 20000, true},
        {"10mib_utf8", 10 << 20, 200000, false}, {"10mib_big5", 10 << 20, 200000, true},
        {"1mib_oneline", 1 << 20, 1, false},     {"5mib_oneline", 5 << 20, 1, false},
    };
    Watchdog watchdog;
    for (const Case& c : cases) {
        if (only.empty() ? c.lines == 1 : only != c.name) continue;  // one-line notes only when asked
        const QString text = c.lines == 1 ? MakeOneLine(c.bytes) : MakeText(c.bytes, c.lines, c.big5);
        const QByteArray bytes = EncodeAs(text, c.big5);
        const qsizetype lastLine = LastLineLength(text);
        const int lines = c.lines;
        const std::string loadKey = std::string("load_show_ms_") + c.name, saveKey = std::string("save_ms_") + c.name;
        // A load that times out leaves the save unmeasured too.
        const std::string loadTimeout = TimeoutLine(loadKey, program, timeoutS) + TimeoutLine(saveKey, program, timeoutS);
        for (int r = 0; r < runs; ++r) {
            WriteBytes("Note.txt", bytes);
            ReadBytes("Note.txt");  // in the page cache, as a note read at every start is
            watchdog.Arm(timeoutS, loadTimeout);
            double load, save;
            if (floor) {
                double t0 = NowMs();
                auto* tab = new FloorTab;
                tab->edit->setPlainText(DecodeAs(ReadBytes("Note.txt"), c.big5));
                tab->show();
                driver::ProcessEvents();
                load = NowMs() - t0;
                if (!WholeText(tab->edit, lines, lastLine, false)) Fail("the floor lost text");
                watchdog.Arm(timeoutS, TimeoutLine(saveKey, program, timeoutS));
                t0 = NowMs();
                QSaveFile out(QStringLiteral("Note.txt"));
                if (!out.open(QIODevice::WriteOnly)) Fail("floor: cannot save");
                out.write(EncodeAs(tab->edit->toPlainText(), c.big5));
                if (!out.commit()) Fail("floor: save failed");
                save = NowMs() - t0;
                delete tab;
            } else {
                double t0 = NowMs();
                CreateNote(false);
                qtlayer::MemoEditor* e = EditorOf(Form1->Memo1);
                if (!e) Fail("the memo is not the note's editor");
                // The whole text, however the memo gets it.
                if (!driver::WaitUntil([&] { return WholeText(e, lines, lastLine, false); },
                                       static_cast<int>(timeoutS * 1000) + 2000))
                    Fail("the note lost text");
                load = NowMs() - t0;
                watchdog.Arm(timeoutS, TimeoutLine(saveKey, program, timeoutS));
                t0 = NowMs();
                driver::Click(Form1->Button3);
                save = NowMs() - t0;
                if (!reports.empty()) Fail("saving reported: " + reports.front());
                // Edited (a letter typed at the start): what the user waits
                // for after typing, against writing the same bytes bare, in
                // turns so that drift hits both alike.
                const QByteArray edited = "X" + bytes;
                driver::TypeText(Form1->Memo1, "X");
                double editedSave = 0, rawSave = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (r % 2 == 0)) {
                        t0 = NowMs();
                        driver::Click(Form1->Button3);
                        editedSave = NowMs() - t0;
                        if (!reports.empty()) Fail("saving reported: " + reports.front());
                        if (ReadBytes("Note.txt") != edited) Fail("the edited note saved other bytes");
                    } else {
                        rawSave = RawSave(edited);
                    }
                }
                Sample(std::string("save_edited_ms_") + c.name, "edgenote", editedSave);
                Sample(std::string("save_edited_ms_") + c.name, "floor", rawSave);
                DestroyNote();
                WriteBytes("Note.txt", bytes);
            }
            watchdog.Disarm();
            Sample(loadKey, program, load);
            Sample(saveKey, program, save);
            if (ReadBytes("Note.txt") != bytes) Fail(std::string(program) + ": an unchanged note saved other bytes");
        }
    }
    return 0;
}

// ---- A big note, on the real display --------------------------------------------------

// Times the start of a note of 10 MiB (200,000 lines) from the moment the note
// window is created: until the tab is up (exposed), until the whole text is in
// the memo and scrollable, and the longest the event loop went without
// running a 1 ms timer meanwhile. Runs with `hover` instead move the pointer
// onto the tab as soon as it is up and time the expand, whatever the memo is
// doing then.
int BigNote(bool floor, const QString& base, int runs, double timeoutS) {
    QDir().mkpath(base);
    QTemporaryDir dir(base + QStringLiteral("/bignote-XXXXXX"));
    if (!dir.isValid()) Fail("cannot make a folder in " + base.toStdString());
    QDir::setCurrent(dir.path());
    const char* program = floor ? "floor" : "edgenote";
    constexpr int lines = 200000;
    const QString text = MakeText(10 << 20, lines, false);
    const QByteArray bytes = EncodeAs(text, false);
    const qsizetype lastLine = LastLineLength(text);
    WriteBytes("Note.txt", bytes);
    Watchdog watchdog;
    for (int r = 0; r < 2 * runs; ++r) {
        const bool hover = r >= runs;
        ReadBytes("Note.txt");  // in the page cache
        QCursor::setPos(600, 600);
        driver::WaitUntil([] { return false; }, 50);
        watchdog.Arm(timeoutS, TimeoutLine(hover ? "bignote_hover_ms" : "bignote_full_ms", program, timeoutS) +
                                   (hover ? "" : TimeoutLine("bignote_stall_ms", program, timeoutS)));
        // The probe: a 1 ms timer, and the longest gap between its runs (from
        // the start, so a load that blocks before the loop runs counts).
        double last = NowMs(), longest = 0;
        const double t0 = last;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double now = NowMs();
            longest = std::max(longest, now - last);
            last = now;
        });
        probe.start(1);
        FloorTab* tab = nullptr;
        QWidget* w;
        std::function<bool(bool)> whole;  // the whole text is in, and scrollable if asked
        if (floor) {
            tab = new FloorTab;
            tab->edit->setPlainText(QString::fromUtf8(ReadBytes("Note.txt")));
            tab->show();
            w = tab;
            whole = [e = tab->edit, lastLine](bool scrollable) { return WholeText(e, lines, lastLine, scrollable); };
        } else {
            CreateNote(true);
            w = Form1->Native()->widget;
            qtlayer::MemoEditor* e = EditorOf(Form1->Memo1);
            if (!e) Fail("the memo is not the note's editor");
            whole = [e, lastLine](bool scrollable) { return WholeText(e, lines, lastLine, scrollable); };
        }
        if (!driver::WaitUntil([w] { return w->windowHandle() && w->windowHandle()->isExposed(); },
                               static_cast<int>(timeoutS * 1000) + 2000))
            Fail("the tab never showed");
        SyncWithServer();
        const double shown = NowMs() - t0;
        if (hover) {
            const bool filled = whole(true);
            // A spot of its own each run: Qt drops a move to where it last
            // saw the pointer, which the last run's hover left on the old
            // window (the warp to 600,600 went to no window of ours).
            const double ms = TimedMove(w, 66 + 2 * (r % 16), 30, 275);
            if (ms < 0) {
                std::printf("failed bignote_hover_ms %s %s\n", program, failedMove.c_str());
                failedMove.clear();
            } else {
                Sample("bignote_hover_ms", program, ms);
            }
            if (filled) std::printf("note %s 10 MiB note: the memo was full before the hover\n", program);
        }
        if (!driver::WaitUntil([&] { return whole(true); }, static_cast<int>(timeoutS * 1000) + 2000)) {
            if (!hover) std::printf("%s", TimeoutLine("bignote_full_ms", program, timeoutS).c_str());
        } else if (!hover) {
            const double full = NowMs() - t0;
            probe.stop();
            longest = std::max(longest, NowMs() - last);
            Sample("bignote_shown_ms", program, shown);
            Sample("bignote_full_ms", program, full);
            Sample("bignote_stall_ms", program, longest);
        }
        watchdog.Disarm();
        probe.stop();
        if (floor)
            delete tab;
        else
            DestroyNote();
        driver::ProcessEvents();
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

// ---- Start-up instructions (callgrind) ------------------------------------------------

// A callgrind profile reduced to what the shares need: each function's own
// instructions and the inclusive instructions of each caller -> callee arc.
struct Profile {
    struct Fn {
        std::string object, name;
    };
    long long total = 0;
    std::vector<Fn> fns;
    std::map<std::pair<int, int>, long long> arcs;
};

Profile ReadCallgrind(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    Profile p;
    std::map<int, std::string> obNames, fnNames;
    std::map<std::pair<int, int>, int> index;  // (object id, name id) -> function
    int positions = 1, ob = -1, fn = -1, cob = -1, cfn = -1, current = -1;
    bool callPending = false;
    long long summary = 0;
    // "(id) name" defines the id, "(id)" uses it.
    auto name = [](std::map<int, std::string>& names, const std::string& v) {
        if (v.empty() || v[0] != '(') return -1;
        const size_t close = v.find(')');
        const int id = std::stoi(v.substr(1, close - 1));
        if (close + 1 < v.size()) names[id] = v.substr(close + 2);
        return id;
    };
    auto function = [&](int o, int f) {
        const auto key = std::make_pair(o, f);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        p.fns.push_back({obNames[o], fnNames[f]});
        return index[key] = static_cast<int>(p.fns.size()) - 1;
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const char c = line[0];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*') {
            std::istringstream ls(line);
            std::string tok;
            for (int i = 0; i < positions && ls >> tok; ++i) {
            }
            long long ir = 0;
            ls >> ir;
            if (callPending) {
                if (current >= 0 && cfn >= 0) p.arcs[{current, function(cob >= 0 ? cob : ob, cfn)}] += ir;
                callPending = false;
                cob = cfn = -1;
            }
            continue;
        }
        const size_t eq = line.find('=');
        const size_t colon = line.find(':');
        if (eq != std::string::npos && (colon == std::string::npos || eq < colon)) {
            const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            if (k == "ob") {
                ob = name(obNames, v);
            } else if (k == "cob") {
                cob = name(obNames, v);
            } else if (k == "fn") {
                fn = name(fnNames, v);
                current = function(ob, fn);
            } else if (k == "cfn") {
                cfn = name(fnNames, v);
            } else if (k == "calls") {
                callPending = true;
            }
            // fl, fi, fe, cfi, cfl: files, not needed
            continue;
        }
        if (line.rfind("positions:", 0) == 0) {
            std::istringstream ls(line.substr(10));
            std::string t;
            positions = 0;
            while (ls >> t) ++positions;
        } else if (line.rfind("totals:", 0) == 0) {
            p.total = std::stoll(line.substr(7));
        } else if (line.rfind("summary:", 0) == 0) {
            summary = std::stoll(line.substr(8));
        }
    }
    if (!p.total) p.total = summary;
    return p;
}

// A part of the work, named by the functions and libraries it enters
// through. Its cost is every call into it from outside: all that runs
// beneath such a call counts, whatever library it is in, and nothing is
// counted twice unless the part calls out and is called back in again.
struct Part {
    const char* key;
    std::regex function, object;
};

std::string BaseName(std::string name) {
    const size_t q = name.rfind('\'');  // callgrind's recursion depth: f'2
    if (q != std::string::npos && q + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[q + 1])))
        name.erase(q);
    return name;
}

std::vector<bool> Members(const Profile& p, const Part& part) {
    std::vector<bool> in(p.fns.size());
    for (size_t i = 0; i < p.fns.size(); ++i)
        in[i] = std::regex_search(BaseName(p.fns[i].name), part.function) ||
                std::regex_search(p.fns[i].object, part.object);
    // Unnamed helpers (static functions have only an address) that nothing
    // outside calls belong to the part that calls them.
    std::vector<std::vector<int>> callers(p.fns.size());
    for (const auto& [arc, cost] : p.arcs)
        if (arc.first != arc.second) callers[arc.second].push_back(arc.first);
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < p.fns.size(); ++i) {
            if (in[i] || callers[i].empty()) continue;
            if (std::all_of(callers[i].begin(), callers[i].end(), [&](int c) { return in[c]; })) in[i] = grew = true;
        }
    }
    return in;
}

long long CostOf(const Profile& p, const std::vector<bool>& in) {
    long long cost = 0;
    for (const auto& [arc, c] : p.arcs)
        if (!in[arc.first] && in[arc.second]) cost += c;
    return cost;
}

// Calls from `from` into `to`.
long long CallsInto(const Profile& p, const std::vector<bool>& from, const std::vector<bool>& to) {
    long long cost = 0;
    for (const auto& [arc, c] : p.arcs)
        if (from[arc.first] && !to[arc.first] && to[arc.second]) cost += c;
    return cost;
}

int Callgrind(bool floor, const std::string& path) {
    const Profile p = ReadCallgrind(path);
    const char* program = floor ? "floor" : "edgenote";
    if (p.total <= 0) Fail("no instructions in " + path);
    const auto none = std::regex("$^");
    const Part fonts{"startup_ir_fonts",
                     std::regex("^(QFont(?!Metrics)|QFreetype|QFreeType|QFontEngine|QFontconfig|QFontDatabase|QFontCache)"),
                     std::regex("/lib(fontconfig|freetype|expat)\\.so")};
    // The font list fontconfig builds from its configuration at the first
    // font asked for: the floor's work as much as the note's.
    const Part database{"startup_ir_font_database",
                        std::regex("^(QFontDatabasePrivate::ensureFontDatabase|QFontconfigDatabase::populateFontDatabase|FcInit)"),
                        none};
    // Each face: fontconfig's match for it, FreeType opening and measuring it.
    const Part faces{"startup_ir_font_faces",
                     std::regex("^(QFontDatabasePrivate::loadEngine|QFontDatabasePrivate::loadSingleEngine|"
                                "QFontconfigDatabase::fontEngine|QFontEngineFT::create)"),
                     none};
    const Part fallbacks{"startup_ir_font_fallbacks", std::regex("^QFontconfigDatabase::fallbacksForFamily"), none};
    const Part images{"startup_ir_images",
                      std::regex("^(QImageReader|QImageIOHandler|QImageIOPlugin|QIcon::addFile|QPixmapIconEngine::addFile|"
                                 "QImage::load|QPixmap::load)"),
                      std::regex("/imageformats/|/lib(jpeg|gif|png16|webp|tiff)\\.so")};
    const Part plugins{"", std::regex("^(QFactoryLoader|QLibrary|QPluginLoader)"), std::regex("/imageformats/|/libjpeg\\.so")};
    const double M = 1e6;
    Sample("startup_ir", program, p.total / M);
    for (const Part* part : {&fonts, &database, &faces, &fallbacks, &images}) Sample(part->key, program, CostOf(p, Members(p, *part)) / M);
    // What reading the pictures costs in plugins loaded to look for a reader.
    Sample("startup_ir_image_plugins", program, CallsInto(p, Members(p, images), Members(p, plugins)) / M);
    return 0;
}

// ---- The report -----------------------------------------------------------------------

enum class Goal {
    None,
    Ratio,    // edgenote <= limit x floor
    Diff,     // edgenote <= floor + limit
    Below,    // edgenote < limit
    Zero,     // edgenote == 0
    AtLeast,  // each program >= limit (the limit the run asked for); else the figure failed
};

struct Figure {
    const char* key;
    const char* title;
    const char* unit;
    Goal goal = Goal::None;
    double limit = 0;
    bool worst = false;          // the worst run counts, not the median run
    const char* minus = nullptr;  // derived: key's value minus this figure's, per program
    const char* shareOf = nullptr;  // also shown as a share of this figure
    // The floor column from other figures (another floor program's): its
    // key, and what it is minus.
    const char* floorKey = nullptr;
    const char* floorMinus = nullptr;
};

const Figure figures[] = {
    {"startup_ms", "start-up to tab viewable (X)", "ms", Goal::Ratio, 1.2},
    {"startup_cpu_ms", "start-up: CPU used until viewable", "ms"},
    {"startup_big_ms", "start-up to tab viewable (X), 10 MiB note", "ms"},
    {"startup_big_ms", "start-up: 10 MiB note minus one-line note (floor: bare reader)", "ms", Goal::Below, 10, false,
     "startup_ms", nullptr, "reader_big_ms", "reader_ms"},
    {"startup_huge_ms", "start-up to tab viewable (X), 50 MiB note (floor: bare reader)", "ms", Goal::None, 0, false,
     nullptr, nullptr, "reader_huge_ms"},
    {"startup_huge_ms", "start-up: 50 MiB note minus one-line note (floor: bare reader)", "ms", Goal::Below, 100, false,
     "startup_ms", nullptr, "reader_huge_ms", "reader_ms"},
    {"startup_ir", "start-up instructions to first idle", "M Ir"},
    {"startup_ir_fonts", "  in fonts (Qt's font code, fontconfig, FreeType)", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"startup_ir_font_database", "    font list from fontconfig's configuration", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"startup_ir_font_faces", "    loading faces: matching, FreeType, fallbacks", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"startup_ir_font_fallbacks", "      of which fallback lists", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"startup_ir_images", "  in reading pictures (window and tray icons)", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"startup_ir_image_plugins", "    image plugins loaded to find a reader", "M Ir", Goal::None, 0, false, nullptr, "startup_ir"},
    {"rss_mib", "RSS 5 s after start", "MiB", Goal::Diff, 6},
    {"pss_mib", "PSS 5 s after start", "MiB", Goal::Diff, 6},
    {"uss_mib", "private memory (USS) 5 s after start", "MiB"},
    {"anon_mib", "anonymous memory 5 s after start", "MiB"},
    {"qt_sharers", "  other processes mapping Qt meanwhile", ""},
    {"rss_big_mib", "RSS with a 10 MiB note", "MiB"},
    {"anon_big_mib", "anonymous memory with a 10 MiB note", "MiB"},
    {"rss_big_mib", "10 MiB note: RSS added", "MiB", Goal::Below, 60, false, "rss_mib"},
    {"anon_big_mib", "10 MiB note: anonymous memory added", "MiB", Goal::Below, 60, false, "anon_mib"},
    {"idle_wakeups", "idle 30 s: context switches", "", Goal::Zero, 0},
    {"idle_cpu_ms", "idle 30 s: CPU time", "ms"},
    {"hover_moves_offscreen", "hover offscreen: moves measured", "", Goal::AtLeast, 1000},
    {"hover_expand_ms_offscreen", "hover expand, offscreen", "ms", Goal::Below, 2},
    {"hover_collapse_ms_offscreen", "hover collapse, offscreen", "ms", Goal::Below, 2},
    {"hover_moves_xcb", "hover on X: moves measured", "", Goal::AtLeast, 1000},
    {"hover_expand_ms_xcb", "hover expand, X", "ms", Goal::Below, 2},
    {"hover_collapse_ms_xcb", "hover collapse, X", "ms", Goal::Below, 2},
    {"hover_expand_p99_ms_xcb", "hover expand p99, X", "ms"},
    {"hover_collapse_p99_ms_xcb", "hover collapse p99, X", "ms"},
    {"hover_expand_handler_ms_xcb", "hover expand, X: in the handler", "ms"},
    {"hover_collapse_handler_ms_xcb", "hover collapse, X: in the handler", "ms"},
    {"bignote_shown_ms", "10 MiB note: window created to tab up (X)", "ms"},
    {"bignote_full_ms", "10 MiB note: whole text in memo, scrollable", "ms", Goal::Below, 300},
    {"bignote_stall_ms", "10 MiB note: longest event-loop stall till then", "ms", Goal::Below, 16},
    {"bignote_hover_ms", "10 MiB note: hover expand as soon as tab is up", "ms", Goal::Below, 16},
    {"load_show_ms_1mib_utf8", "load+show 1 MiB UTF-8", "ms"},
    {"load_show_ms_1mib_big5", "load+show 1 MiB Big5", "ms"},
    {"load_show_ms_10mib_utf8", "load+show 10 MiB UTF-8", "ms", Goal::Below, 300},
    {"load_show_ms_10mib_big5", "load+show 10 MiB Big5", "ms", Goal::Below, 300},
    {"load_show_ms_1mib_oneline", "load+show 1 MiB, one line", "ms", Goal::Below, 300},
    {"load_show_ms_5mib_oneline", "load+show 5 MiB, one line", "ms", Goal::Below, 300},
    {"save_ms_1mib_utf8", "save 1 MiB UTF-8", "ms"},
    {"save_ms_1mib_big5", "save 1 MiB Big5", "ms"},
    {"save_ms_10mib_utf8", "save 10 MiB UTF-8", "ms", Goal::Below, 50},
    {"save_ms_10mib_big5", "save 10 MiB Big5", "ms", Goal::Below, 50},
    {"save_edited_ms_1mib_utf8", "save 1 MiB UTF-8 edited (floor: write+fsync+rename)", "ms"},
    {"save_edited_ms_10mib_utf8", "save 10 MiB UTF-8 edited (floor: write+fsync+rename)", "ms", Goal::Ratio, 2.5},
    {"save_edited_ms_10mib_big5", "save 10 MiB Big5 edited (floor: write+fsync+rename)", "ms", Goal::Ratio, 2.5},
    {"save_ms_1mib_oneline", "save 1 MiB, one line", "ms", Goal::Below, 50},
    {"save_ms_5mib_oneline", "save 5 MiB, one line", "ms", Goal::Below, 50},
    {"reminders_spread_rss_added_mib", "10k reminders, spread: RSS added", "MiB", Goal::Below, 10},
    {"reminders_spread_arm_ms", "10k reminders, spread: time to arm", "ms"},
    {"reminders_spread_late_median_ms", "10k reminders, spread: late median", "ms", Goal::Below, 5},
    {"reminders_spread_late_p99_ms", "10k reminders, spread: late p99", "ms", Goal::Below, 5},
    {"reminders_spread_late_max_ms", "10k reminders, spread: late max", "ms", Goal::Below, 5, true},
    {"reminders_shared_rss_added_mib", "10k reminders, one deadline: RSS added", "MiB", Goal::Below, 10},
    {"reminders_shared_arm_ms", "10k reminders, one deadline: time to arm", "ms"},
    {"reminders_shared_late_median_ms", "10k reminders, one deadline: late median", "ms", Goal::Below, 5},
    {"reminders_shared_late_p99_ms", "10k reminders, one deadline: late p99", "ms", Goal::Below, 5},
    {"reminders_shared_late_max_ms", "10k reminders, one deadline: late max", "ms", Goal::Below, 5, true},
    {"dbus_burst_normal_ms", "D-Bus burst: a panel's call answered after", "ms", Goal::Ratio, 1.2},
    {"dbus_burst_s", "D-Bus burst: all calls answered in", "s"},
    {"dbus_burst_cpu_us", "D-Bus burst: CPU a call", "us"},
    {"dbus_burst_main_cpu_ms", "D-Bus burst: CPU on the note's own thread", "ms", Goal::Below, 100},
    {"dbus_burst_rss_peak_mib", "D-Bus burst: RSS added at its height", "MiB"},
    {"dbus_burst_rss_added_mib", "D-Bus burst: RSS added once it is over", "MiB", Goal::Below, 10},
#include "win32/figures.inc"
};

constexpr double kTimedOut = INFINITY;

// Columns line up by characters, not bytes.
size_t Utf8Width(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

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
    if (std::isnan(v) || std::isinf(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string JsonList(const std::vector<double>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += JsonNumber(v[i]);
    }
    return s + "]";
}

// Everything the measuring runs printed.
struct Samples {
    std::map<std::string, std::map<std::string, std::vector<double>>> values;  // key -> program -> runs
    std::map<std::string, std::map<std::string, double>> timeouts;  // key -> program -> seconds
    std::map<std::string, std::map<std::string, std::string>> failures;  // key -> program -> why
    std::map<std::string, double> limits;
    std::vector<std::string> notes;

    explicit Samples(const char* path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string kind;
            ls >> kind;
            if (kind == "note") {
                const std::string text = line.substr(5);
                if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
            } else if (kind == "timeout") {
                std::string key, program;
                double s;
                if (ls >> key >> program >> s) {
                    timeouts[key][program] = s;
                    values[key][program].push_back(kTimedOut);  // slower than any run that ended
                }
            } else if (kind == "failed") {
                std::string key, program, why;
                if (ls >> key >> program) {
                    std::getline(ls, why);
                    failures[key][program] = why.empty() ? why : why.substr(1);
                }
            } else if (kind == "limit") {
                std::string key;
                double v;
                if (ls >> key >> v) limits[key] = v;
            } else {
                std::string program;
                double value;
                if (ls >> program >> value) values[kind][program].push_back(value);
            }
        }
    }

    std::vector<double> Runs(const std::string& key, const char* program) const {
        auto k = values.find(key);
        if (k == values.end()) return {};
        auto p = k->second.find(program);
        return p == k->second.end() ? std::vector<double>{} : p->second;
    }
    double TimeoutOf(const std::string& key, const char* program) const {
        auto k = timeouts.find(key);
        if (k == timeouts.end()) return 0;
        auto p = k->second.find(program);
        return p == k->second.end() ? 0 : p->second;
    }
    std::string FailureOf(const std::string& key, const char* program) const {
        auto k = failures.find(key);
        if (k == failures.end()) return "";
        auto p = k->second.find(program);
        return p == k->second.end() ? "" : p->second;
    }
};

// One program's value of one figure: the median run (or the worst), the
// difference of two figures' for a derived one.
struct Value {
    double v = NAN;
    double timedOutS = 0;  // > 0: the value is a timeout
    std::string failed;
    std::vector<double> runs;
};

Value ValueOf(const Samples& s, const Figure& f, const char* program) {
    Value out;
    const bool other = f.floorKey && std::string(program) == "floor";
    const char* key = other ? f.floorKey : f.key;
    const char* minus = other ? f.floorMinus : f.minus;
    out.runs = s.Runs(key, program);
    out.failed = s.FailureOf(key, program);
    out.timedOutS = s.TimeoutOf(key, program);
    if (!out.runs.empty()) out.v = f.worst ? *std::max_element(out.runs.begin(), out.runs.end()) : Median(out.runs);
    if (minus) {
        const std::vector<double> base = s.Runs(minus, program);
        out.v = base.empty() ? NAN : out.v - Median(base);
        if (out.failed.empty()) out.failed = s.FailureOf(minus, program);
        out.runs.clear();
    }
    if (!std::isinf(out.v)) out.timedOutS = 0;  // some runs timed out, but not most
    return out;
}

std::string Cell(const Value& v, const char* unit) {
    if (v.timedOutS > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "timed out (%g s)", v.timedOutS);
        return buf;
    }
    if (std::isinf(v.v)) return "timed out";
    return Fmt(v.v, unit);
}

int ReportAll(const char* samplesPath, const char* jsonPath) {
    const Samples samples(samplesPath);
    struct Row {
        std::string cells[6];
    };
    std::vector<Row> rows;
    rows.push_back({{"figure", "edgenote", "floor", "ratio / diff", "goal", "met?"}});
    std::string json = "{\n  \"figures\": [\n";
    int missed = 0, failed = 0;
    std::vector<std::string> failures;
    bool firstJson = true;
    for (const Figure& f : figures) {
        const std::string unit = f.unit;
        const Value n = ValueOf(samples, f, "edgenote"), fl = ValueOf(samples, f, "floor");
        const bool finite = std::isfinite(n.v) && std::isfinite(fl.v);
        std::string compare = "-", goal = "-", met = "-";
        // Counts (moves measured, what else ran) compare nothing.
        if (finite && *f.unit) {
            char buf[64];
            const std::vector<double> nOf = f.shareOf ? samples.Runs(f.shareOf, "edgenote") : std::vector<double>{};
            const std::vector<double> flOf = f.shareOf ? samples.Runs(f.shareOf, "floor") : std::vector<double>{};
            if (unit == "M Ir" && !f.shareOf)  // how much more the note does, as a share of what it does
                std::snprintf(buf, sizeof buf, "%+.1f M (%.0f%%)", n.v - fl.v, n.v > 0 ? 100 * (n.v - fl.v) / n.v : 0.0);
            else if (unit == "M Ir" && !nOf.empty() && !flOf.empty() && Median(nOf) != Median(flOf))
                // a part: its share of the whole difference
                std::snprintf(buf, sizeof buf, "%+.1f M (%.0f%% of it)", n.v - fl.v,
                              100 * (n.v - fl.v) / (Median(nOf) - Median(flOf)));
            else if (f.goal == Goal::Diff || unit == "MiB" || f.minus)
                std::snprintf(buf, sizeof buf, "%+.1f %s", n.v - fl.v, f.unit);
            else if (fl.v > 0)
                std::snprintf(buf, sizeof buf, "x%.2f", n.v / fl.v);
            else
                std::snprintf(buf, sizeof buf, "%+.0f", n.v - fl.v);
            compare = buf;
        }
        auto shown = [&](const Value& v, const char* program) {
            std::string c = Cell(v, f.unit);
            if (f.shareOf && std::isfinite(v.v)) {
                const std::vector<double> of = samples.Runs(f.shareOf, program);
                if (!of.empty() && Median(of) > 0) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, " (%.0f%%)", 100 * v.v / Median(of));
                    c += buf;
                }
            }
            return c;
        };
        const double limit = samples.limits.count(f.key) ? samples.limits.at(f.key) : f.limit;
        std::string metJson = "null";
        if (f.goal != Goal::None) {
            char buf[64];
            bool ok = false;
            bool known = !std::isnan(n.v);
            switch (f.goal) {
            case Goal::Ratio:
                std::snprintf(buf, sizeof buf, "<= x%.1f floor", limit);
                known = known && !std::isnan(fl.v) && fl.v > 0;
                ok = known && n.v / fl.v <= limit;
                break;
            case Goal::Diff:
                std::snprintf(buf, sizeof buf, "<= floor %+.0f %s", limit, f.unit);
                known = known && !std::isnan(fl.v);
                ok = known && n.v - fl.v <= limit;
                break;
            case Goal::Below:
                std::snprintf(buf, sizeof buf, "< %s%s", Fmt(limit, f.unit).c_str(), f.worst ? " (worst run)" : "");
                ok = known && n.v < limit;
                break;
            case Goal::Zero:
                std::snprintf(buf, sizeof buf, "0");
                ok = known && n.v == 0;
                break;
            case Goal::AtLeast:
                std::snprintf(buf, sizeof buf, ">= %.0f", limit);
                known = known && !std::isnan(fl.v);
                ok = known && n.v >= limit && fl.v >= limit;
                break;
            case Goal::None: break;
            }
            goal = buf;
            met = !known ? "?" : ok ? "yes" : "NO";
            if (known) metJson = ok ? "true" : "false";
            if (known && !ok && f.goal != Goal::AtLeast) ++missed;
        }
        // A figure that could not be measured as asked fails the bench.
        std::string why;
        for (const auto& [v, program] : {std::pair{&n, "edgenote"}, std::pair{&fl, "floor"}}) {
            std::string w = v->failed;
            if (w.empty() && f.goal == Goal::AtLeast && (std::isnan(v->v) || v->v < limit))
                w = std::isnan(v->v) ? "no figure" : "fewer than asked";
            if (!w.empty()) why += std::string(why.empty() ? "" : "; ") + program + ": " + w;
        }
        if (!why.empty()) {
            met = "FAILED";
            metJson = "false";
            ++failed;
            failures.push_back(std::string(f.title) + ": " + why);
        }
        std::string title = f.title;
        rows.push_back({{title, shown(n, "edgenote"), shown(fl, "floor"), compare, goal, met}});
        auto jsonSide = [&](const Value& v) {
            std::string s = "{\"value\": " + JsonNumber(v.v) + ", \"runs\": " + JsonList(v.runs);
            if (v.timedOutS > 0) s += ", \"timed_out_s\": " + JsonNumber(v.timedOutS);
            if (!v.failed.empty()) s += ", \"failed\": " + JsonString(v.failed);
            return s + "}";
        };
        json += std::string(firstJson ? "" : ",\n") + "    {\"key\": " +
                JsonString(f.minus ? std::string(f.key) + "-" + f.minus : std::string(f.key)) +
                ", \"title\": " + JsonString(f.title) + ", \"unit\": " + JsonString(f.unit) +
                ", \"edgenote\": " + jsonSide(n) + ", \"floor\": " + jsonSide(fl) + ", \"goal\": " + JsonString(goal) +
                ", \"met\": " + metJson + (why.empty() ? "" : ", \"failed\": " + JsonString(why)) + "}";
        firstJson = false;
    }
    json += "\n  ],\n  \"notes\": [";
    for (size_t i = 0; i < samples.notes.size(); ++i) json += std::string(i ? ", " : "") + JsonString(samples.notes[i]);
    json += "],\n  \"missed\": " + std::to_string(missed) + ",\n  \"failed\": " + std::to_string(failed) + "\n}\n";

    size_t width[6] = {};
    for (const Row& r : rows)
        for (int c = 0; c < 6; ++c) width[c] = std::max(width[c], Utf8Width(r.cells[c]));
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string out = "|";
        for (int c = 0; c < 6; ++c) {
            const std::string& s = rows[i].cells[c];
            out += " " + s + std::string(width[c] - Utf8Width(s), ' ') + " |";
        }
        std::puts(out.c_str());
        if (i == 0) {
            std::string sep = "|";
            for (int c = 0; c < 6; ++c) sep += std::string(width[c] + 2, '-') + "|";
            std::puts(sep.c_str());
        }
    }
    std::printf("\n%d goal(s) missed\n", missed);
    if (failed) {
        std::printf("%d figure(s) FAILED to measure:\n", failed);
        for (const std::string& w : failures) std::printf("  %s\n", w.c_str());
    }
    std::ofstream(jsonPath) << json;
    return failed ? 1 : 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: edgenote_bench hover note|floor [moves]\n"
                 "       edgenote_bench file note|floor DIR [runs] [case] [timeout_s]\n"
                 "       edgenote_bench bignote note|floor DIR [runs] [timeout_s]\n"
                 "       edgenote_bench reminders note|floor spread|shared [count]\n"
                 "       edgenote_bench callgrind note|floor FILE\n"
                 "       edgenote_bench notefile PATH [MiB]\n"
                 "       edgenote_bench report SAMPLES JSON\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    if (mode == "report") return argc == 4 ? ReportAll(argv[2], argv[3]) : Usage();
    const std::string who = argv[2];
    if (mode == "notefile") {  // the 10 MiB note of `bignote` (or as many MiB), for the runs from outside
        const qsizetype mib = argc > 3 ? std::atoi(argv[3]) : 10;
        WriteBytes(QString::fromLocal8Bit(argv[2]), EncodeAs(MakeText(mib << 20, static_cast<int>(mib * 20000), false), false));
        return 0;
    }
    if (who != "note" && who != "floor") return Usage();
    const bool floor = who == "floor";
    if (mode == "callgrind") return argc == 4 ? Callgrind(floor, argv[3]) : Usage();
    int qtArgc = 1;
    StartQt(qtArgc, argv);
    if (mode == "hover") return Hover(floor, argc > 3 ? std::atoi(argv[3]) : 1000);
    if (mode == "file")
        return argc > 3 ? File(floor, QString::fromLocal8Bit(argv[3]), argc > 4 ? std::atoi(argv[4]) : 5,
                               argc > 5 ? argv[5] : "", argc > 6 ? std::atof(argv[6]) : 20)
                        : Usage();
    if (mode == "bignote")
        return argc > 3 ? BigNote(floor, QString::fromLocal8Bit(argv[3]), argc > 4 ? std::atoi(argv[4]) : 3,
                                  argc > 5 ? std::atof(argv[5]) : 20)
                        : Usage();
    if (mode == "reminders") {
        const std::string batch = argc > 3 ? argv[3] : "spread";
        if (batch != "spread" && batch != "shared") return Usage();
        return Reminders(floor, batch == "shared", argc > 4 ? std::atoi(argv[4]) : 10000);
    }
    return Usage();
}
