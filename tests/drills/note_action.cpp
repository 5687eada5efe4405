// note_action [--memory=MiB] DIR STEP...
//
// Starts the note with DIR as its working folder, the way the entry routine
// does, then takes the steps in order, for drills that stage a fault around
// a whole process (stage.sh) or kill it. --memory leaves the process only
// that much more address space than it has before the note starts (as
// `ulimit -v` would; exit status 77 in a sanitizer build, which needs more).
// Steps:
//   type=TEXT    types TEXT into the memo
//   save         clicks "儲存"
//   close=x      clicks "X";  close=menu chooses "離開"
//   remind       chooses "十五分鐘" in the first reminder menu
//   wait=PATH    waits, at most 60 s, until PATH exists
//   loop=N       N rounds (0: until killed) of: the memo's text becomes
//                RoundText(k), then "儲存"; prints "saving k" before each
// After the start and after each step it prints a block, one fact a line:
//   step NAME / report MESSAGE (one per report, "\n" written as "\\n") /
//   shown 0|1 / terminated 0|1 / reminders N (-1: no list) /
//   text TEXT (escaped the same way) / end

#include "note/Unit1.h"
#include "platform/testing.h"
#include "reminders/Unit2.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The kill drill's text for round k; the test builds the same to check what
// survived a kill.
std::string RoundText(long k) {
    // Long lines: the save, not the memo's layout, takes most of a round.
    std::string text = "round " + std::to_string(k);
    for (int i = 0; i < 400; ++i)
        text += "\nline " + std::to_string(i) + " of round " + std::to_string(k) + " " +
                std::string(4000, static_cast<char>('a' + (i + k) % 26));
    return text;
}

void Print(const std::string& step) {
    std::printf("step %s\n", step.c_str());
    for (const String& r : driver::Reports()) std::printf("report %s\n", Escaped(r).c_str());
    driver::ClearReports();
    std::printf("shown %d\nterminated %d\n", driver::IsShown(Form1) ? 1 : 0, Application->GetTerminated() ? 1 : 0);
    std::printf("reminders %d\n", ReminderList ? ReminderList->GetCount() : -1);
    std::printf("text %s\nend\n", Escaped(Form1->Memo1->GetLines()->GetText()).c_str());
    std::fflush(stdout);
}

// The address space in use now, in bytes (0 if unknown).
unsigned long long AddressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

int main(int argc, char** argv) {
    long memoryMiB = -1;
    if (argc > 1 && std::string(argv[1]).rfind("--memory=", 0) == 0) {
        memoryMiB = std::strtol(argv[1] + 9, nullptr, 10);
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: note_action [--memory=MiB] DIR STEP...\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "note_action: cannot enter %s: %s\n", argv[1], ec.message().c_str());
        return 2;
    }
    driver::Start(1, argv);
    if (memoryMiB >= 0) {
        if (kSanitized) {
            std::fprintf(stderr, "note_action: a sanitizer build cannot run with its address space limited\n");
            return 77;
        }
        const unsigned long long now = AddressSpace();
        const rlimit limit{now + (static_cast<unsigned long long>(memoryMiB) << 20),
                           now + (static_cast<unsigned long long>(memoryMiB) << 20)};
        if (now == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
            std::fprintf(stderr, "note_action: cannot limit the address space\n");
            return 77;
        }
    }
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    driver::ShowMainForm();
    Print("start");

    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step.rfind("type=", 0) == 0) {
            driver::TypeText(Form1->Memo1, step.substr(5));
        } else if (step == "save") {
            driver::Click(Form1->Button3);
        } else if (step == "close=x") {
            driver::Click(Form1->Button1);
        } else if (step == "close=menu") {
            driver::ChooseMenuItem(Form1->N1);
        } else if (step == "remind") {
            driver::ChooseMenuItem(Form1->N3);
        } else if (step.rfind("wait=", 0) == 0) {
            const std::filesystem::path path = step.substr(5);
            if (!driver::WaitUntil([&] { return std::filesystem::exists(path); }, 60000)) {
                std::fprintf(stderr, "note_action: %s did not appear\n", path.c_str());
                return 3;
            }
        } else if (step.rfind("loop=", 0) == 0) {
            const long rounds = std::strtol(step.c_str() + 5, nullptr, 10);
            for (long k = 1; rounds == 0 || k <= rounds; ++k) {
                Form1->Memo1->GetLines()->SetText(RoundText(k));
                std::printf("saving %ld\n", k);
                std::fflush(stdout);
                driver::Click(Form1->Button3);
            }
        } else {
            std::fprintf(stderr, "note_action: unknown step %s\n", step.c_str());
            return 2;
        }
        driver::ProcessEvents();
        Print(step);
    }
    driver::Reset();
    return 0;
}
