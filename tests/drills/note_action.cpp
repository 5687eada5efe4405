// note_action DIR STEP...
//
// Starts the note with DIR as its working folder, the way the entry routine
// does, then takes the steps in order, for drills that stage a fault around
// a whole process (stage.sh) or kill it. Steps:
//   type=TEXT    types TEXT into the memo
//   save         clicks "儲存"
//   close=x      clicks "X";  close=menu chooses "離開"
//   loop=N       N rounds (0: until killed) of: the memo's text becomes
//                RoundText(k), then "儲存"; prints "saving k" before each
// After the start and after each step it prints a block, one fact a line:
//   step NAME / report MESSAGE (one per report, "\n" written as "\\n") /
//   shown 0|1 / terminated 0|1 / text TEXT (escaped the same way) / end

#include "note/Unit1.h"
#include "platform/testing.h"
#include "reminders/Unit2.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
    std::printf("text %s\nend\n", Escaped(Form1->Memo1->GetLines()->GetText()).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: note_action DIR STEP...\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "note_action: cannot enter %s: %s\n", argv[1], ec.message().c_str());
        return 2;
    }
    driver::Start(1, argv);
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
