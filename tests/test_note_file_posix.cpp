// The note file on a POSIX system: symbolic links, the temporaries of
// killed saves, and drills that stage a fault around a whole note process
// (a full disk, a read-only folder, another user's file, kill -9).
#include "note_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

using namespace notefiletest;

// ---- Links and leftovers ----------------------------------------------------------------

TEST_F(NoteFile, SymlinkedNoteKeepsTheLinkAndTheTargetsMode) {
    struct Row {
        const char* name;
        bool targetExists;
    };
    // A dangling link: the first save creates its target.
    const std::vector<Row> rows = {{"existing", true}, {"dangling", false}};
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StopNote();
        fs::remove_all(Dir() / "store");
        fs::remove(Dir() / "Note.txt");
        fs::create_directory(Dir() / "store");
        const fs::path target = Dir() / "store" / "real.txt";
        if (r.targetExists) {
            std::ofstream(target, std::ios::binary) << "old\n";
            fs::permissions(target, mode, fs::perm_options::replace);
        }
        fs::create_symlink("store/real.txt", Dir() / "Note.txt");
        // A leftover of an earlier killed save sits beside the target.
        const fs::path leftover = Dir() / "store" / ".real.txt.Ab12Cd";
        std::ofstream(leftover) << "partial";
        MakeOld(leftover);
        StartNote();
        EXPECT_EQ(ShownLines(), r.targetExists ? std::vector<std::string>{"old"} : std::vector<std::string>{});
        driver::TypeText(Form1->Memo1, "new");
        Do(Command::Save);
        EXPECT_TRUE(fs::is_symlink(Dir() / "Note.txt"));
        EXPECT_EQ(fs::read_symlink(Dir() / "Note.txt"), "store/real.txt");
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), r.targetExists ? "newold\n" : "new\n");
        if (r.targetExists) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, mode);
        }
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_EQ(std::distance(fs::directory_iterator(Dir() / "store"), {}), 1) << "a temporary was left";
    }
}

// Temporaries of killed saves are removed when the note is read or saved;
// only those that are plainly the note's own and plainly idle.
class Leftovers : public NoteFixture, public ::testing::WithParamInterface<bool> {};  // true: at start

TEST_P(Leftovers, OnlyIdleTemporariesOfThisNoteAreRemoved) {
    enum Kind { File, Folder, Link, Linked };
    struct Row {
        const char* name;
        Kind kind;
        bool old;
        bool removed;
    };
    const std::vector<Row> rows = {
        {".Note.txt.a1B2c3", File, true, true},
        {".Note.txt.ZZZZZZ", File, true, true},
        {".Note.txt.a1B2c4", File, false, false},  // another instance may be saving now
        {".Note.txt.a1B2c", File, true, false},
        {".Note.txt.a1B2c3d", File, true, false},
        {".Note.txt.a1B2-3", File, true, false},
        {"Note.txt.a1B2c3", File, true, false},
        {".Other.txt.a1B2c3", File, true, false},
        {".Note.txt.D1r2c3", Folder, true, false},
        {".Note.txt.L1nk23", Link, true, false},
        {".Note.txt.H4rd56", Linked, true, false},
    };
    const bool atStart = GetParam();
    WriteNote("note\n");
    auto make = [&] {
        for (const Row& r : rows) {
            const fs::path p = Dir() / r.name;
            switch (r.kind) {
            case File: std::ofstream(p) << "partial"; break;
            case Folder: fs::create_directory(p); break;
            case Link:
                std::ofstream(Dir() / "link-target") << "kept";
                MakeOld(Dir() / "link-target");
                fs::create_symlink("link-target", p);
                break;
            case Linked:
                std::ofstream(p) << "partial";
                fs::create_hard_link(p, Dir() / "second-name");
                break;
            }
            if (r.old) MakeOld(p);
        }
    };
    if (atStart) make();
    StartNote();
    if (!atStart) {
        make();
        Do(Command::Save);
    }
    for (const Row& r : rows) EXPECT_NE(fs::exists(fs::symlink_status(Dir() / r.name)), r.removed) << r.name;
    EXPECT_TRUE(fs::exists(Dir() / "link-target"));
    EXPECT_EQ(ReadNote(), "note\n");
}

INSTANTIATE_TEST_SUITE_P(When, Leftovers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Start" : "Save"; });

// ---- Drills: a whole note process in a staged fault --------------------------------------

// What the helper printed after one step.
struct Block {
    std::string step;
    std::vector<std::string> reports;
    bool shown = false;
    bool terminated = false;
    std::string text;
};

std::string Unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[i + 1] == 'n' ? '\n' : s[i + 1];
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Block> ParseBlocks(const std::string& out) {
    std::vector<Block> blocks;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : Unescaped(line.substr(space + 1));
        if (key == "step") {
            blocks.emplace_back();
            blocks.back().step = value;
        }
        if (blocks.empty()) continue;
        Block& b = blocks.back();
        if (key == "report") b.reports.push_back(value);
        if (key == "shown") b.shown = value == "1";
        if (key == "terminated") b.terminated = value == "1";
        if (key == "text") b.text = value;
    }
    return blocks;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Drill : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        // The helper's own scratch files (Qt's screen setup) go here, where
        // another user may write too.
        scratch_ = Dir().string() + "-scratch";
        fs::create_directories(scratch_);
        fs::permissions(scratch_, fs::perms::all | fs::perms::sticky_bit);
    }
    void TearDown() override {
        NoteFixture::TearDown();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    struct Run {
        int status = -1;
        std::string errors;
        std::vector<Block> blocks;
        const Block* Find(const std::string& step) const {
            for (const Block& b : blocks)
                if (b.step == step) return &b;
            return nullptr;
        }
    };

    // Runs `prefix` (e.g. the stage script and its arguments, or nothing)
    // around the helper, with the steps given.
    Run RunHelper(const std::string& prefix, const std::vector<std::string>& steps) {
        std::string cmd = "cd / && TMPDIR=" + Quoted(scratch_.string()) + " " + prefix + Quoted(EDGENOTE_NOTE_ACTION) +
                          " " + Quoted(Dir().string());
        for (const std::string& s : steps) cmd += " " + Quoted(s);
        const fs::path out = scratch_ / "out", err = scratch_ / "err", rc = scratch_ / "rc";
        cmd += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + "; echo $? >" + Quoted(rc.string());
        Run run;
        if (std::system(("bash -c " + Quoted(cmd)).c_str()) != 0) return run;
        run.status = std::stoi(ReadAll(rc));
        run.errors = ReadAll(err);
        run.blocks = ParseBlocks(ReadAll(out));
        return run;
    }

    Run Staged(const std::string& situation, const std::vector<std::string>& steps) {
        return RunHelper("bash " + Quoted(std::string(EDGENOTE_DRILLS) + "/stage.sh") + " " + situation + " " +
                             Quoted(Dir().string()) + " -- ",
                         steps);
    }

    static std::string SkipReason(const Run& run) {
        const std::size_t at = run.errors.find("stage.sh: SKIP:");
        return at == std::string::npos ? run.errors : run.errors.substr(at, run.errors.find('\n', at) - at);
    }

    fs::path scratch_;
};

#define SKIP_IF_NOT_STAGED(run) \
    if ((run).status == 77) GTEST_SKIP() << SkipReason(run)

struct SaveFault {
    const char* name;
    const char* situation;
    const char* why;
    const char* close;
};

void PrintTo(const SaveFault& row, std::ostream* os) { *os << row.name; }

class FailedSaveDrill : public Drill, public ::testing::WithParamInterface<SaveFault> {};

// "儲存" and then a close both fail with the reason; the old bytes stay, no
// temporary is left, and the note stays open with what was typed.
TEST_P(FailedSaveDrill, ReportsWhyKeepsTheFileAndStaysOpen) {
    const SaveFault& fault = GetParam();
    WriteNote("old note\n");
    // Readable by all, writable by its owner only.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(Dir(), readable, fs::perm_options::replace);
    fs::permissions(Dir() / "Note.txt", readable & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                    fs::perm_options::replace);
    const Run run = Staged(fault.situation, {"type=new ", "save", fault.close});
    SKIP_IF_NOT_STAGED(run);
    ASSERT_EQ(run.status, 0) << run.errors;
    const Block* start = run.Find("start");
    const Block* save = run.Find("save");
    const Block* close = run.Find(fault.close);
    ASSERT_TRUE(start && save && close) << run.errors;
    EXPECT_TRUE(start->reports.empty()) << start->reports.front();
    for (const Block* b : {save, close}) {
        SCOPED_TRACE(b->step);
        ASSERT_EQ(b->reports.size(), 1u);
        EXPECT_TRUE(Mentions(b->reports[0], fault.why) && Mentions(b->reports[0], "Note.txt")) << b->reports[0];
        EXPECT_TRUE(b->shown);
        EXPECT_FALSE(b->terminated);
        EXPECT_EQ(b->text, "new old note");
    }
    EXPECT_EQ(ReadNote(), "old note\n");
    EXPECT_TRUE(Temporaries(Dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSaveDrill,
    ::testing::Values(SaveFault{"FullDiskX", "full", "磁碟空間不足", "close=x"},
                      SaveFault{"FullDiskExit", "full", "磁碟空間不足", "close=menu"},
                      SaveFault{"ReadOnlyFolder", "readonly", "唯讀", "close=x"},
                      SaveFault{"OtherUsersFolder", "otheruser", "沒有權限", "close=menu"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's Note.txt that this user may not read, in a folder where this
// user may replace it: only saving or typing replaces it.
TEST_F(Drill, UnreadableNoteIsReplacedOnlyOnceTheUserSavesOrTypes) {
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        bool replaced;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"untouchedClose", {"close=x"}, false, "secret\n"},
        {"save", {"save", "close=x"}, true, ""},
        {"typeThenExit", {"type=hello", "close=menu"}, true, "hello\n"},
    };
    fs::permissions(Dir(), fs::perms::all, fs::perm_options::replace);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Dir() / "Note.txt");
        fs::remove(Dir() / "witness");
        WriteNote("secret\n");
        fs::permissions(Dir() / "Note.txt", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::create_hard_link(Dir() / "Note.txt", Dir() / "witness");
        const Run run = Staged("otheruser", r.steps);
        SKIP_IF_NOT_STAGED(run);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Block* start = run.Find("start");
        ASSERT_TRUE(start && !run.blocks.empty()) << run.errors;
        ASSERT_EQ(start->reports.size(), 1u);
        EXPECT_TRUE(Mentions(start->reports[0], "沒有權限") && Mentions(start->reports[0], "Note.txt"))
            << start->reports[0];
        const Block& last = run.blocks.back();
        EXPECT_TRUE(last.terminated);
        EXPECT_TRUE(last.reports.empty()) << last.reports.front();
        EXPECT_EQ(fs::hard_link_count(Dir() / "Note.txt"), r.replaced ? 1u : 2u);
        EXPECT_EQ(ReadNote(), r.bytes);
    }
}

// The text of round k in the helper's save loop.
std::string RoundText(long k) {
    std::string text = "round " + std::to_string(k);
    for (int i = 0; i < 400; ++i)
        text += "\nline " + std::to_string(i) + " of round " + std::to_string(k) + " " +
                std::string(4000, static_cast<char>('a' + (i + k) % 26));
    return text + "\n";
}

// Killed at random moments while saving again and again, the note is always
// one whole text: the one before the save in flight or the one it wrote.
// The temporaries the kills leave are removed once they are idle.
TEST_F(Drill, KilledSavesLeaveTheOldOrTheNewTextWhole) {
    constexpr int kKills = 20;
    // More only while no kill has yet come between a temporary's creation
    // and its rename; without one the drill would prove little.
    constexpr int kMaxKills = 80;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 40);
    WriteNote(RoundText(0));
    int kills = 0, midSave = 0, keptOld = 0, gotNew = 0;
    for (; kills < kKills || (midSave == 0 && kills < kMaxKills); ++kills) {
        const int delay = delayMs(random);
        SCOPED_TRACE("kill " + std::to_string(kills) + " after " + std::to_string(delay) + " ms");
        const std::vector<std::string> namesBefore = Temporaries(Dir());
        const std::set<std::string> before(namesBefore.begin(), namesBefore.end());
        const std::string noteBefore = ReadNote();
        const fs::path out = scratch_ / "loop";
        const Run run = RunHelper("bash " + Quoted(std::string(EDGENOTE_DRILLS) + "/kill_during.sh") + " " +
                                      Quoted(out.string()) + " " + std::to_string(delay) + " -- ",
                                  {"loop=0"});
        ASSERT_EQ(run.status, 0) << run.errors;
        // The round that was being saved when the kill came; each run counts
        // from 1 again.
        long inFlight = 0;
        std::istringstream lines(ReadAll(out));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("saving ", 0) == 0) inFlight = std::stol(line.substr(7));
        ASSERT_GE(inFlight, 1);
        const std::string note = ReadNote();
        const std::string old = inFlight > 1 ? RoundText(inFlight - 1) : noteBefore;
        const bool isNew = note == RoundText(inFlight);
        ASSERT_TRUE(isNew || note == old) << "while saving round " << inFlight << " the note became "
                                          << note.size() << " bytes starting " << note.substr(0, 20);
        gotNew += isNew;
        keptOld += !isNew;
        for (const std::string& name : Temporaries(Dir())) midSave += !before.count(name);
    }
    const std::size_t left = Temporaries(Dir()).size();
    std::printf("kill drill: %d kills, %d left a temporary (killed mid-save), %d kept the old text, %d had the new; "
                "%zu temporaries left before cleanup\n",
                kills, midSave, keptOld, gotNew, left);
    EXPECT_GT(midSave, 0) << "no kill in " << kills << " came during a save";

    // Once idle long enough, the next start removes them; a fresh one may be
    // another instance's save in progress and stays.
    for (const std::string& name : Temporaries(Dir())) MakeOld(Dir() / name);
    std::ofstream(Dir() / ".Note.txt.Fresh1") << "partial";
    const std::string note = ReadNote();
    StartNote();
    EXPECT_EQ(Temporaries(Dir()), std::vector<std::string>{".Note.txt.Fresh1"});
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 401);
    EXPECT_EQ(ReadNote(), note);
}

}  // namespace
