/*
 * Runs atomicReplace and readWholeFile against a fresh directory under /tmp that SetUp creates and
 * TearDown deletes. Counting its entries shows that no temporary is left behind. The tests cover
 * shrinking and emptying a file, the permission bits of the result, cleanup of temporaries whose
 * writer has exited, failures that must report their stage and OS text without changing anything,
 * and read errors.
 */
#include "platform/atomic_file.hpp"

#include "platform/os_error.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-atomic-XXXXXX";
        // mkdtemp fills the trailing XXXXXX of pattern in place and returns it, so root_ receives
        // the real name.
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
    }
    fs::path root_;
};

TEST_F(AtomicFile, ReplacesLongerContentCompletelyAndLeavesNoTemporaries) {
    const fs::path file = root_ / "data";
    atomicReplace(file, std::string(5000, 'x'));
    atomicReplace(file, "short");
    EXPECT_EQ(readWholeFile(file), "short");
    atomicReplace(file, "");
    EXPECT_EQ(readWholeFile(file), "");
    // Only the file remains, because each successful replace renames its temporary into it.
    EXPECT_EQ(entries(), 1u);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Group and other bits are all zero because the file is the renamed mkostemp temporary, which
    // was created as 0600.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(AtomicFile, ASuccessfulReplaceRemovesWhatKilledWritersLeft) {
    const fs::path file = root_ / "data";
    // A writer that no longer runs: a child that has exited and been reaped.
    const pid_t gone = ::fork();
    // The child exits at once and the parent reaps it, so its pid names no process when
    // atomicReplace probes it with kill.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The six-character tail matches what mkostemp puts in place of XXXXXX, which the cleanup
    // requires before it looks at the pid.
    const std::string abandoned = ".data." + std::to_string(gone) + ".a1B2c3";
    // getppid names the process that started this test, which is still running, so its temporary
    // must survive.
    const std::string running = ".data." + std::to_string(::getppid()) + ".a1B2c3";
    // These are kept for other reasons: .data.old has no pid and no six-character tail, and the
    // .other. entry belongs to another file.
    const std::vector<std::string> kept = {running, ".data.old", ".other." + std::to_string(gone) + ".a1B2c3", "notes"};
    for (const auto& name : kept) std::ofstream(root_ / name) << "x";
    std::ofstream(root_ / abandoned) << "sealed half";

    atomicReplace(file, "new");
    EXPECT_EQ(readWholeFile(file), "new");
    EXPECT_FALSE(fs::exists(root_ / abandoned));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(root_ / name)) << name;
}

struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path&)> prepare;
    AtomicWriteError::Stage stage;
    const char* text;
};

TEST_F(AtomicFile, FailuresSayWhereAndChangeNothing) {
    const FailureCase cases[] = {
        {"path is a directory",
         [](const fs::path& root) {
             // The directory gets content so that the final read can show it was left untouched.
             fs::create_directory(root / "dir");
             std::ofstream(root / "dir" / "inside") << "keep";
             return root / "dir";
         },
         AtomicWriteError::Stage::Open, "Is a directory (os error 21)"},
        {"folder is missing", [](const fs::path& root) { return root / "missing" / "data"; },
         AtomicWriteError::Stage::Open, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = c.prepare(root_);
        const std::size_t before = entries();
        try {
            atomicReplace(target, "new");
            ADD_FAILURE() << "replaced";
        } catch (const AtomicWriteError& e) {
            EXPECT_EQ(e.stage(), c.stage);
            EXPECT_STREQ(e.what(), c.text);
        }
        // An unchanged entry count shows that no temporary survived the failure.
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(readWholeFile(root_ / "dir" / "inside"), "keep");
}

TEST_F(AtomicFile, ReadReportsOsErrors) {
    fs::create_directory(root_ / "dir");
    const std::pair<fs::path, const char*> cases[] = {
        {root_ / "dir", "Is a directory (os error 21)"},
        {root_ / "nothing", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, text] : cases) {
        try {
            readWholeFile(path);
            ADD_FAILURE() << path;
        } catch (const OsError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

}  // namespace
}  // namespace quorvant::platform
