#pragma once
// Each test runs in a working directory of its own, with the forms created
// afresh the way the entry routine creates them.

#include "note/Unit1.h"
#include "platform/testing.h"
#include "tests/program_run.h"
#include "reminders/Unit2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class NoteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("edgenote-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        StopNote();
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        // A test may leave a read-only note behind, which Windows removes
        // only once it may be written (and a later process of the same id
        // would find it in its way).
        for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    // What the entry routine does before it runs the loop.
    void StartNote(bool show = true) {
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        if (show) driver::ShowMainForm();
    }

    static void StopNote() { EndProgramRun(); }

    // Starts with a note file, so start-up has nothing to report.
    void StartWithNote(const std::string& bytes = "note\n") {
        WriteNote(bytes);
        StartNote();
        ASSERT_TRUE(driver::Reports().empty()) << driver::Reports().front();
    }

    void WriteNote(const std::string& bytes) {
        std::ofstream(dir_ / "Note.txt", std::ios::binary) << bytes;
    }

    std::string ReadNote() const {
        std::ifstream in(dir_ / "Note.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool NoteExists() const { return std::filesystem::exists(dir_ / "Note.txt"); }

    const std::filesystem::path& Dir() const { return dir_; }

    // A control's place in its form: left, top, width, height.
    static driver::Rect PlaceOf(const TControl* c) { return {c->GetLeft(), c->GetTop(), c->GetWidth(), c->GetHeight()}; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};
