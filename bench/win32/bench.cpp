// The in-process figures of the Windows rows (bench/win32/run.sh), under
// Wine: the note window made as the entry routine makes it, from a
// Note.txt in the working folder, timed to the tab painted, then to the
// first keystroke painted in the memo, then to the edited note saved in
// place (a click on "儲存"). Run by run for the floor in the same process:
// a bare layered, topmost, rounded window created and painted, a key that
// repaints it, and the same bytes written, flushed and renamed over.
//
//   edgenote_bench_win32 NOTE.txt NAME RUNS
//
// prints "win32_tab_ms_NAME PROGRAM MS", "win32_key_ms_NAME ..." and
// "win32_save_ms_NAME ...", PROGRAM being edgenote or floor, and
// "failed KEY PROGRAM WHY" for a run that did not do what it should.

#include "note/Unit1.h"
#include "platform/testing.h"
#include "reminders/Unit2.h"
#include "tests/program_run.h"

#include "floor_window.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / perMs;
}

std::string ReadBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The screen painted: what the window system was asked to draw is drawn.
void Painted(HWND hwnd) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    GdiFlush();
}

struct Times {
    double tab = 0, key = 0, save = 0;
    std::string failed;
};

Times NoteRun(const std::string& bytes) {
    Times t;
    WriteBytes("Note.txt", bytes);
    const double t0 = NowMs();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    driver::ShowMainForm();
    Painted(Form1->GetHandle());
    const double t1 = NowMs();
    driver::TypeText(Form1->Memo1, "x");
    Painted(Form1->GetHandle());
    const double t2 = NowMs();
    driver::Click(Form1->Button3);
    const double t3 = NowMs();
    t.tab = t1 - t0;
    t.key = t2 - t1;
    t.save = t3 - t2;
    if (!driver::Reports().empty())
        t.failed = "the note reported: " + driver::Reports().front();
    else if (ReadBytes("Note.txt") != "x" + bytes)
        t.failed = "the saved note is not the loaded one with the key typed";
    EndProgramRun();
    return t;
}

Times FloorRun(const std::string& bytes) {
    Times t;
    WriteBytes("Note.txt", bytes);
    const double t0 = NowMs();
    HWND h = floorwindow::Make(L"floor", /*quits=*/false);
    Painted(h);
    const double t1 = NowMs();
    PostMessageW(h, WM_CHAR, 'x', 1);
    driver::ProcessEvents();
    Painted(h);
    const double t2 = NowMs();
    // The same bytes replace the note as a save does: written beside it,
    // flushed to the disk, renamed over it.
    const std::string saved = "x" + bytes;
    HANDLE f = CreateFileW(L"Note.txt.floor-save", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = f != INVALID_HANDLE_VALUE &&
                    WriteFile(f, saved.data(), static_cast<DWORD>(saved.size()), &written, nullptr) &&
                    written == saved.size() && FlushFileBuffers(f);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    const bool moved = ok && MoveFileExW(L"Note.txt.floor-save", L"Note.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const double t3 = NowMs();
    DestroyWindow(h);
    driver::ProcessEvents();
    t.tab = t1 - t0;
    t.key = t2 - t1;
    t.save = t3 - t2;
    if (!moved) t.failed = "the floor's save did not replace Note.txt";
    return t;
}

void Print(const Times& t, const std::string& name, const char* program) {
    if (!t.failed.empty()) {
        for (const char* figure : {"win32_tab_ms_", "win32_key_ms_", "win32_save_ms_"})
            std::printf("failed %s%s %s %s\n", figure, name.c_str(), program, t.failed.c_str());
        return;
    }
    std::printf("win32_tab_ms_%s %s %.3f\n", name.c_str(), program, t.tab);
    std::printf("win32_key_ms_%s %s %.3f\n", name.c_str(), program, t.key);
    std::printf("win32_save_ms_%s %s %.3f\n", name.c_str(), program, t.save);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: edgenote_bench_win32 NOTE.txt NAME RUNS\n");
        return 2;
    }
    const std::string bytes = ReadBytes(argv[1]);
    const std::string name = argv[2];
    const int runs = std::atoi(argv[3]);
    if (bytes.empty()) {
        std::fprintf(stderr, "edgenote_bench_win32: %s is empty or missing\n", argv[1]);
        return 2;
    }
    driver::Start(argc, argv);
    // A first run of each, untimed: the system's DLLs load once a process.
    NoteRun(bytes);
    FloorRun(bytes);
    for (int i = 0; i < runs; ++i) {
        Print(NoteRun(bytes), name, "edgenote");
        Print(FloorRun(bytes), name, "floor");
    }
    return 0;
}
