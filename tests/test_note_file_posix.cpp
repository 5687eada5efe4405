// The note file on a POSIX system: symbolic links, the temporaries of
// killed saves, and drills that stage a fault around a whole note process
// (a full disk, a read-only folder, another user's file, kill -9).
#include "note_file.h"
#include "platform/os/system.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace notefiletest;

// What marks a temporary of the note's saves: ".Note.txt" + this + six characters.
constexpr const char* kMarker = ".edgenote-save.";

// The save's temporaries left in a folder.
std::vector<std::string> SaveTemporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(std::string(".Note.txt") + kMarker, 0) == 0) names.push_back(name);
    }
    return names;
}

// Names a person may give a copy of the note: never the program's to remove.
const std::vector<std::string> kLookAlikes = {".Note.txt.backup", ".Note.txt.231222", ".Note.txt.old123",
                                              ".Note.txt.a1B2c3", ".Note.txt.edgenote"};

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
        const fs::path leftover = Dir() / "store" / (std::string(".real.txt") + kMarker + "Ab12Cd");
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
// only those that carry the program's marker and that no save holds.
class Leftovers : public NoteFixture, public ::testing::WithParamInterface<bool> {};  // true: at start

TEST_P(Leftovers, OnlyIdleTemporariesOfThisNoteAreRemoved) {
    enum Kind { File, Folder, Link, Linked, Held };
    struct Row {
        std::string name;
        Kind kind;
        bool old;
        bool removed;
    };
    const std::string temp = std::string(".Note.txt") + kMarker;
    std::vector<Row> rows = {
        {temp + "a1B2c3", File, true, true},
        {temp + "ZZZZZZ", File, true, true},
        {temp + "a1B2c4", File, false, false},  // another instance may be saving now
        {temp + "a1B2c5", Held, true, false},   // a save is writing it
        {temp + "a1B2c", File, true, false},
        {temp + "a1B2c3d", File, true, false},
        {temp + "a1B2-3", File, true, false},
        {"Note.txt" + std::string(kMarker) + "a1B2c3", File, true, false},
        {".Other.txt" + std::string(kMarker) + "a1B2c3", File, true, false},
        {temp + "D1r2c3", Folder, true, false},
        {temp + "L1nk23", Link, true, false},
        {temp + "H4rd56", Linked, true, false},
    };
    for (const std::string& name : kLookAlikes) rows.push_back({name, File, true, false});
    const bool atStart = GetParam();
    WriteNote("note\n");
    std::vector<int> held;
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
            case Held:
                std::ofstream(p) << "partial";
                held.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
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
    for (int fd : held) ::close(fd);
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
    int reminders = -2;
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
        if (key == "reminders") b.reminders = std::stoi(value);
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
    // A helper that hangs (on a FIFO, say) is killed after a minute.
    Run RunHelper(const std::string& prefix, const std::vector<std::string>& steps, const std::string& options = {}) {
        std::string cmd = "cd / && TMPDIR=" + Quoted(scratch_.string()) + " timeout -k 5 60 " + prefix +
                          Quoted(EDGENOTE_NOTE_ACTION) + " " + options + " " + Quoted(Dir().string());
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

// The uid the otheruser stage switches to.
constexpr uid_t kOtherUid = 65534;

// Readable by all, writable by its owner only.
const fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
const fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;

uid_t OwnerOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

struct SaveFault {
    const char* name;
    const char* situation;
    const char* why;
    const char* close;
    fs::perms folder = kFolderMode;
    fs::perms file = kFileMode;
    bool otherUsersFile = false;  // the note belongs to the user the stage switches to
};

void PrintTo(const SaveFault& row, std::ostream* os) { *os << row.name; }

class FailedSaveDrill : public Drill, public ::testing::WithParamInterface<SaveFault> {};

// "儲存" and then a close both fail with the reason; the old bytes, owner and
// mode stay, no temporary is left, and the note stays open with what was typed.
TEST_P(FailedSaveDrill, ReportsWhyKeepsTheFileAndStaysOpen) {
    const SaveFault& fault = GetParam();
    WriteNote("old note\n");
    fs::permissions(Dir(), fault.folder, fs::perm_options::replace);
    if (fault.otherUsersFile && ::chown((Dir() / "Note.txt").c_str(), kOtherUid, kOtherUid) != 0)
        GTEST_SKIP() << "cannot give Note.txt to uid " << kOtherUid;
    fs::permissions(Dir() / "Note.txt", fault.file, fs::perm_options::replace);
    const uid_t owner = OwnerOf(Dir() / "Note.txt");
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
    EXPECT_EQ(OwnerOf(Dir() / "Note.txt"), owner);
    EXPECT_EQ(fs::status(Dir() / "Note.txt").permissions() & fs::perms::all, fault.file);
    EXPECT_TRUE(SaveTemporaries(Dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSaveDrill,
    ::testing::Values(SaveFault{"FullDiskX", "full", "磁碟空間不足", "close=x"},
                      SaveFault{"FullDiskExit", "full", "磁碟空間不足", "close=menu"},
                      SaveFault{"ReadOnlyFolder", "readonly", "唯讀", "close=x"},
                      SaveFault{"OtherUsersFolder", "otheruser", "沒有權限", "close=menu"},
                      // In a folder anyone may change, a rename would replace
                      // what the file's own mode forbids.
                      SaveFault{"ReadOnlyNoteOfTheUser", "otheruser", "唯讀", "close=x", fs::perms::all,
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
                      SaveFault{"AnotherUsersNote", "otheruser", "沒有權限", "close=menu", fs::perms::all},
                      SaveFault{"AnotherUsersWritableNote", "otheruser", "另一位使用者", "close=x", fs::perms::all,
                                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::group_write | fs::perms::others_read | fs::perms::others_write}),
    [](const auto& info) { return std::string(info.param.name); });

// A big note's pieces are written out on a thread of their own while the
// next is encoded: a disk that fills up there is reported as anywhere else,
// the old note stays whole, and nothing is left beside it.
TEST_F(Drill, BigNoteOnAFullDiskIsReportedAndKeepsTheOldFile) {
    std::string big;
    while (big.size() < (3u << 20)) big += "line " + std::to_string(big.size()) + " of a big note\n";
    WriteNote(big);
    // Room for the note and a third of a second copy.
    ::setenv("STAGE_SIZE", "5m", 1);
    ::setenv("STAGE_FREE", "1048576", 1);
    const Run run = Staged("full", {"type=new ", "save"});
    ::unsetenv("STAGE_SIZE");
    ::unsetenv("STAGE_FREE");
    SKIP_IF_NOT_STAGED(run);
    ASSERT_EQ(run.status, 0) << run.errors;
    const Block* save = run.Find("save");
    ASSERT_TRUE(save) << run.errors;
    ASSERT_EQ(save->reports.size(), 1u);
    EXPECT_TRUE(Mentions(save->reports[0], "磁碟空間不足") && Mentions(save->reports[0], "Note.txt")) << save->reports[0];
    EXPECT_FALSE(save->terminated);
    EXPECT_EQ(ReadNote(), big);
    EXPECT_TRUE(SaveTemporaries(Dir()).empty());
}

// Another user's Note.txt that this user may neither read nor write, in a
// folder where this user could replace it: it is never replaced, and the note
// closes as long as nothing typed would be lost.
TEST_F(Drill, UnreadableNoteOfAnotherUserIsNeverReplaced) {
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        bool closes;
    };
    const std::vector<Row> rows = {
        {"untouchedClose", {"close=x"}, true},
        {"saveThenClose", {"save", "close=x"}, true},
        {"typeThenExit", {"type=hello", "close=menu"}, false},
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
        if (const Block* save = run.Find("save")) {
            ASSERT_EQ(save->reports.size(), 1u);
            EXPECT_TRUE(Mentions(save->reports[0], "沒能讀入") && Mentions(save->reports[0], "移走或改名"))
                << save->reports[0];
        }
        const Block& last = run.blocks.back();
        EXPECT_EQ(last.terminated, r.closes);
        EXPECT_EQ(last.reports.size(), r.closes ? 0u : 1u);
        EXPECT_EQ(fs::hard_link_count(Dir() / "Note.txt"), 2u) << "Note.txt was replaced";
        EXPECT_EQ(ReadNote(), "secret\n");
    }
}

// What sits where the note should be, and what start-up says of it. Each is
// reported, left as it is, and the rest of start-up runs: a reminder can be
// armed and an untouched close ends the program.
struct StrangeNote {
    const char* name;
    std::function<bool(const fs::path& note)> make;  // false: cannot be staged here
    std::vector<const char*> says;
    std::string options;  // for the helper
    std::function<bool(const fs::path& note)> intact;
};

void PrintTo(const StrangeNote& row, std::ostream* os) { *os << row.name; }

class StrangeNoteDrill : public Drill, public ::testing::WithParamInterface<StrangeNote> {};

TEST_P(StrangeNoteDrill, IsReportedAndLeftAloneAndTheNoteRunsOn) {
    const StrangeNote& row = GetParam();
    const fs::path note = Dir() / "Note.txt";
    if (!row.make(note)) GTEST_SKIP() << "cannot make " << row.name << " here";
    const Run run = RunHelper("", {"remind", "close=x"}, row.options);
    SKIP_IF_NOT_STAGED(run);
    ASSERT_EQ(run.status, 0) << "status " << run.status << ": " << run.errors;
    const Block* start = run.Find("start");
    const Block* remind = run.Find("remind");
    const Block* close = run.Find("close=x");
    ASSERT_TRUE(start && remind && close) << run.errors;
    ASSERT_EQ(start->reports.size(), 1u);
    for (const char* part : row.says) EXPECT_TRUE(Mentions(start->reports[0], part)) << start->reports[0];
    EXPECT_TRUE(Mentions(start->reports[0], "Note.txt")) << start->reports[0];
    EXPECT_TRUE(start->shown);
    EXPECT_EQ(remind->reminders, 1);
    EXPECT_TRUE(remind->reports.empty()) << remind->reports.front();
    EXPECT_TRUE(close->terminated);
    EXPECT_TRUE(close->reports.empty()) << close->reports.front();
    EXPECT_TRUE(row.intact(note));
    EXPECT_TRUE(SaveTemporaries(Dir()).empty());
}

// A socket bound at the path, kept for the run of the test.
bool BindSocket(const fs::path& path) {
    static int fd = -1;
    if (fd >= 0) ::close(fd);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// 40 MiB of text: under the size limit, over what the helper may allocate.
std::string LargeText() {
    std::string line = "a line of a large note " + std::string(40, 'x') + "\n";
    std::string text;
    text.reserve(40 << 20);
    while (text.size() + line.size() <= (40u << 20)) text += line;
    return text;
}

const std::uint64_t kHuge = std::uint64_t(100) << 30;

INSTANTIATE_TEST_SUITE_P(
    Files, StrangeNoteDrill,
    ::testing::Values(
        // Before, the open waited for a writer for good, deaf to signals.
        StrangeNote{"Fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
                    {"不是一般檔案"}, "", [](const fs::path& p) { return fs::is_fifo(p); }},
        // Before, the read never ended.
        StrangeNote{"Device",
                    [](const fs::path& p) {
                        fs::create_symlink("/dev/zero", p);
                        return true;
                    },
                    {"不是一般檔案"}, "",
                    [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }},
        StrangeNote{"Socket", BindSocket, {"不是一般檔案"}, "", [](const fs::path& p) { return fs::is_socket(p); }},
        // A sparse file: judged by its size, never read.
        StrangeNote{"HugeFile",
                    [](const fs::path& p) {
                        std::ofstream(p) << "";
                        std::error_code ec;
                        fs::resize_file(p, kHuge, ec);
                        return !ec;
                    },
                    {"100 GB", "64 MB", "沒有被改動"}, "", [](const fs::path& p) { return fs::file_size(p) == kHuge; }},
        // As under `ulimit -v`: the reading runs out of memory.
        StrangeNote{"OutOfMemory",
                    [](const fs::path& p) {
                        std::ofstream(p, std::ios::binary) << LargeText();
                        return true;
                    },
                    {"記憶體不足", "40 MB", "沒有被改動"}, "--memory=24",
                    [](const fs::path& p) {
                        std::ifstream in(p, std::ios::binary);
                        return std::string(std::istreambuf_iterator<char>(in), {}) == LargeText();
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty note where no file exists, or an untouched one of the file it
// loaded, loses nothing by closing: in a folder the user cannot write, the
// close goes ahead without a word and the file stays as it was.
TEST_F(Drill, NoteWithNothingToLoseClosesWhereNothingCanBeSaved) {
    struct Row {
        const char* name;
        const char* situation;
        const char* note;  // null: no Note.txt
        const char* close;
    };
    const std::vector<Row> rows = {
        {"emptyReadOnlyFolderX", "readonly", nullptr, "close=x"},
        {"emptyOtherUsersFolderExit", "otheruser", nullptr, "close=menu"},
        {"untouchedReadOnlyFolderExit", "readonly", "kept\n", "close=menu"},
        {"untouchedOtherUsersFolderX", "otheruser", "kept\n", "close=x"},
    };
    fs::permissions(Dir(), kFolderMode, fs::perm_options::replace);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(Dir() / "Note.txt");
        if (r.note) WriteNote(r.note);
        const Run run = Staged(r.situation, {r.close});
        SKIP_IF_NOT_STAGED(run);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Block* close = run.Find(r.close);
        ASSERT_TRUE(close) << run.errors;
        EXPECT_TRUE(close->terminated);
        EXPECT_TRUE(close->reports.empty()) << close->reports.front();
        EXPECT_EQ(NoteExists(), r.note != nullptr);
        if (r.note) {
            EXPECT_EQ(ReadNote(), r.note);
        }
    }
}

// Two copies of the note in one folder: what the second saved is not undone
// by the first one's untouched close.
TEST_F(Drill, UntouchedCopyLeavesWhatAnotherCopySaved) {
    WriteNote("first\n");
    const fs::path go = scratch_ / "go";
    const fs::path outA = scratch_ / "a", errA = scratch_ / "a.err";
    const std::string a = "timeout -k 5 60 " + Quoted(EDGENOTE_NOTE_ACTION) + " " + Quoted(Dir().string()) + " " +
                          Quoted("wait=" + go.string()) + " close=x >" + Quoted(outA.string()) + " 2>" +
                          Quoted(errA.string());
    // The second copy starts once the first has loaded the note.
    const std::string cmd = "cd / && (" + a + " & until grep -q '^step start' " + Quoted(outA.string()) +
                            " 2>/dev/null; do sleep 0.05; done; timeout -k 5 60 " + Quoted(EDGENOTE_NOTE_ACTION) +
                            " " + Quoted(Dir().string()) + " type=second close=x >/dev/null 2>&1; touch " +
                            Quoted(go.string()) + "; wait)";
    ASSERT_EQ(std::system(("bash -c " + Quoted(cmd)).c_str()), 0) << ReadAll(errA);
    const std::vector<Block> blocks = ParseBlocks(ReadAll(outA));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().text, "first");
    EXPECT_TRUE(blocks.back().terminated);
    EXPECT_TRUE(blocks.back().reports.empty()) << blocks.back().reports.front();
    EXPECT_EQ(ReadNote(), "secondfirst\n");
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
    // Files of the user's own beside the note, with names like the temporaries'.
    for (const std::string& name : kLookAlikes) {
        std::ofstream(Dir() / name) << "the user's " << name;
        MakeOld(Dir() / name);
    }
    int kills = 0, midSave = 0, keptOld = 0, gotNew = 0;
    for (; kills < kKills || (midSave == 0 && kills < kMaxKills); ++kills) {
        const int delay = delayMs(random);
        SCOPED_TRACE("kill " + std::to_string(kills) + " after " + std::to_string(delay) + " ms");
        const std::vector<std::string> namesBefore = SaveTemporaries(Dir());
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
        for (const std::string& name : SaveTemporaries(Dir())) midSave += !before.count(name);
    }
    const std::size_t left = SaveTemporaries(Dir()).size();
    std::printf("kill drill: %d kills, %d left a temporary (killed mid-save), %d kept the old text, %d had the new; "
                "%zu temporaries left before cleanup\n",
                kills, midSave, keptOld, gotNew, left);
    EXPECT_GT(midSave, 0) << "no kill in " << kills << " came during a save";

    // Once idle long enough, the next start removes them; a fresh one may be
    // another instance's save in progress and stays.
    for (const std::string& name : SaveTemporaries(Dir())) MakeOld(Dir() / name);
    const std::string fresh = std::string(".Note.txt") + kMarker + "Fresh1";
    std::ofstream(Dir() / fresh) << "partial";
    const std::string note = ReadNote();
    StartNote();
    EXPECT_EQ(SaveTemporaries(Dir()), std::vector<std::string>{fresh});
    for (const std::string& name : kLookAlikes) {
        std::ifstream in(Dir() / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's " + name) << name;
    }
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 401);
    EXPECT_EQ(ReadNote(), note);
}

// ---- Read ahead -------------------------------------------------------------------------
// The program starts reading its note before the window system is up; its
// load takes what was read only if the file is still that file.

struct ReadAheadCase {
    const char* name;
    // Done to the file just before the read-ahead starts, and then after it.
    std::function<void(const fs::path& file)> before, after;
    bool taken;
    bool throughNote = false;  // the note's own start takes it, through a link named Note.txt
    const char* asks = nullptr;  // the row whose file is asked for instead
};

void PrintTo(const ReadAheadCase& row, std::ostream* os) { *os << row.name; }

const std::string kReadAheadText = "first line\r\nsecond \xFF line\r\n";

void Rewrite(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The same size, other bytes.
std::string Altered() { return std::string(kReadAheadText.size(), 'x'); }

std::vector<ReadAheadCase> ReadAheadCases() {
    const auto nothing = [](const fs::path&) {};
    // Time enough for the reader to be done with a small file, so that the
    // change falls after the read; were it slower, the change would come
    // before it and must be caught all the same.
    const auto afterTheRead = [](std::function<void(const fs::path&)> change) {
        return [change](const fs::path& file) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            change(file);
        };
    };
    const auto rewrite = [](const fs::path& file) { Rewrite(file, Altered()); };
    return {
        {"Unchanged", nothing, nothing, true},
        {"RewrittenRightAway", nothing, rewrite, false},
        {"RewrittenAfterTheRead", nothing, afterTheRead(rewrite), false},
        {"Appended", nothing, afterTheRead([](const fs::path& f) { std::ofstream(f, std::ios::app) << "more\n"; }),
         false},
        {"ReplacedByRename", nothing, afterTheRead([](const fs::path& f) {
             Rewrite(f.string() + ".new", Altered());
             fs::rename(f.string() + ".new", f);
         }),
         false},
        // Its size and modification time put back, as a copy that keeps
        // times does: only the change time tells.
        {"TimesPutBack", nothing, afterTheRead([](const fs::path& f) {
             struct stat st {};
             ::stat(f.c_str(), &st);
             Rewrite(f, Altered());
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, f.c_str(), times, 0);
         }),
         false},
        {"Removed", nothing, afterTheRead([](const fs::path& f) { fs::remove(f); }), false},
        // Changed a moment before: a change right after the read could keep
        // the same coarse times, so it is read again.
        {"JustWritten", [](const fs::path& f) { Rewrite(f, Altered()); }, nothing, false},
        {"Missing", [](const fs::path& f) { fs::remove(f); }, nothing, false},
        {"Fifo", [](const fs::path& f) { fs::remove(f); ::mkfifo(f.c_str(), 0600); }, nothing, false},
        {"AnotherFileAsked", nothing, nothing, false, false, "Unchanged"},
        {"ThroughTheNote", nothing, nothing, true, true},
    };
}

class ReadAhead : public NoteFixture, public ::testing::WithParamInterface<ReadAheadCase> {
protected:
    // Each row's file, written once and left alone for longer than the
    // coarsest file times, as a note is between two starts.
    static void SetUpTestSuite() {
        files_ = fs::temp_directory_path() / ("edgenote-readahead-" + std::to_string(::getpid()));
        fs::remove_all(files_);
        fs::create_directories(files_);
        for (const ReadAheadCase& row : ReadAheadCases()) Rewrite(files_ / row.name, kReadAheadText);
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    }
    static void TearDownTestSuite() { fs::remove_all(files_); }
    void TearDown() override {
        notefile::StopReadAhead();
        NoteFixture::TearDown();
    }
    static fs::path files_;
};

fs::path ReadAhead::files_;

TEST_P(ReadAhead, HandsOverOnlyWhatTheFileStillHolds) {
    const ReadAheadCase& row = GetParam();
    const fs::path file = files_ / row.name;
    row.before(file);
    if (row.throughNote) {
        fs::create_symlink(file, Dir() / "Note.txt");
        notefile::StartReadAhead("Note.txt");
        StartNote();
        EXPECT_FALSE(notefile::ReadAheadPending()) << "the note's load did not ask for it";
        EXPECT_EQ(ShownLines(), (std::vector<std::string>{"first line", "second \xEF\xBF\xBD line"}));
        ASSERT_EQ(driver::Reports().size(), 1u);  // the damaged byte, as without a read-ahead
        driver::ClearReports();
        Do(Command::CloseX);
        EXPECT_EQ(ReadAll(file), kReadAheadText) << "an untouched close keeps the bytes";
        return;
    }
    notefile::StartReadAhead(file.string());
    row.after(file);
    notefile::FileBytes bytes;
    notefile::Decoded decoded;
    const fs::path asked = row.asks ? files_ / row.asks : file;
    const bool taken = notefile::TakeReadAhead(asked.string(), bytes, decoded);
    EXPECT_EQ(taken, row.taken);
    if (taken) {
        EXPECT_EQ(bytes.View(), ReadAll(file));
        EXPECT_EQ(decoded.text, notefile::Decode(bytes.View()).text);
        EXPECT_EQ(decoded.original, notefile::Decode(bytes.View()).original);
    }
    EXPECT_FALSE(notefile::ReadAheadPending()) << "handed over twice";
}

INSTANTIATE_TEST_SUITE_P(Files, ReadAhead, ::testing::ValuesIn(ReadAheadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The size limit, in the note ------------------------------------------------------

// One limit both ways, as the user meets it: the note saves no file larger
// than it loads, says by how much the text is over, and stays open with the
// text; the file stays as it was, and the next start loads it. (Here only:
// the system's own editor of the Windows build takes over two minutes under
// Wine to hold a note of 64 MiB; the limit itself is tested on both builds,
// test_note_file.cpp.)
TEST_F(NoteFile, NoteIsNeverSavedLargerThanItLoads) {
    // 便條 and breaks, two bytes short of the limit.
    std::string big;
    const std::string line = std::string(100, 'a') + "\xE4\xBE\xBF\xE6\xA2\x9D\n";
    big.reserve(notefile::kMaxNoteBytes);
    while (big.size() + line.size() <= notefile::kMaxNoteBytes - 2) big += line;
    big.append(notefile::kMaxNoteBytes - 2 - big.size(), 'b');
    WriteNote(big);
    StartNote(/*show=*/false);
    ASSERT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    driver::TypeText(Form1->Memo1, "XY");  // exactly the limit
    Do(Command::Save);
    ASSERT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    ASSERT_EQ(fs::file_size(Dir() / "Note.txt"), notefile::kMaxNoteBytes);

    driver::TypeText(Form1->Memo1, "Z");  // one byte over
    for (Command c : {Command::Save, Command::CloseX}) {
        SCOPED_TRACE(NameOf(c));
        Do(c);
        const auto reports = driver::Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Mentions(reports[0], "Note.txt") && Mentions(reports[0], "64 MB") && Mentions(reports[0], "1 位元組"))
            << reports[0];
        driver::ClearReports();
        EXPECT_FALSE(Application->GetTerminated());
        EXPECT_EQ(Form1->Memo1->GetLines()->Get(0).substr(0, 4), "XYZa");
        EXPECT_EQ(fs::file_size(Dir() / "Note.txt"), notefile::kMaxNoteBytes);
        EXPECT_TRUE(LeftBeside(Dir()).empty());
    }
    StopNote();
    StartNote(/*show=*/false);
    EXPECT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    EXPECT_EQ(Form1->Memo1->GetLines()->Get(0).substr(0, 3), "XYa");
}

// ---- A note mapped while another program cuts it short -----------------------------

// A big note is read from the system's cache of the file, mapped: the pages
// another program cuts off read as zeros instead of ending the program
// (SIGBUS), and the bytes tell that they changed, so the load reads again.
TEST_F(NoteFile, MappedNoteCutShortNeverEndsTheProgram) {
    WriteNote(std::string(4 << 20, 'a'));
    notefile::FileBytes bytes = notefile::ReadNote("Note.txt");
    EXPECT_FALSE(bytes.Changed());
    fs::resize_file(Dir() / "Note.txt", 4096);
    const notefile::Decoded read = notefile::Decode(bytes.View());  // touches every page
    EXPECT_EQ(read.text.substr(0, 4096), std::u16string(4096, u'a'));
    EXPECT_TRUE(bytes.Changed());
    // Other SIGBUS stay what they were: the handler keeps only its own pages.
    const notefile::FileBytes again = notefile::ReadNote("Note.txt");
    EXPECT_EQ(again.View(), std::string(4096, 'a'));
    EXPECT_FALSE(again.Changed());
}

// The note loads while another program keeps rewriting its file in place
// (truncating it first): never a crash, and what the memo shows is a whole
// version of the file or a start of one (its last character perhaps cut in
// two), never zeros for what was cut off.
TEST_F(NoteFile, NoteRewrittenInPlaceWhileItLoadsNeverEndsTheProgram) {
    std::string big;
    for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i) + " \xE4\xBE\xBF\xE6\xA2\x9D\n";
    WriteNote(big);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) std::ofstream(Dir() / "Note.txt", std::ios::binary | std::ios::trunc) << big;
    });
    for (int round = 0; round < 30; ++round) {
        StartNote(/*show=*/false);
        driver::ClearReports();
        String shown = Form1->Memo1->GetLines()->GetText();
        if (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "\xEF\xBF\xBD") == 0) shown.resize(shown.size() - 3);
        EXPECT_EQ(big.compare(0, shown.size(), shown), 0) << "round " << round << ": not a start of the file";
        StopNote();
    }
    stop = true;
    writer.join();
}

}  // namespace
