/*
 * Tests the data-directory and system-error helpers. A table of environment values is traced
 * through appDataDir. pathExists and ensurePrivateDirectory run on real files under a temporary
 * folder that each fixture test creates in SetUp and removes in TearDown. The exact text
 * osErrorText builds is checked last.
 */
#include "platform/data_dir.hpp"

#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;

struct DirCase {
    const char* xdg;
    const char* home;
    const char* expected;  // null: "unknown path"
};

TEST(AppDataDir, FollowsXdgThenHome) {
    // Worked cases: an absolute XDG value wins even without a home. A relative one such as
    // "relative/data" is skipped, so "/home/u" gives "/home/u/.local/share/com.quorvant.desktop".
    // An empty string counts as unset, so {nullptr, ""} finds nothing and throws.
    const DirCase cases[] = {
        {"/x/data", "/home/u", "/x/data/com.quorvant.desktop"},
        {nullptr, "/home/u", "/home/u/.local/share/com.quorvant.desktop"},
        {"", "/home/u", "/home/u/.local/share/com.quorvant.desktop"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.quorvant.desktop"},
        {"/x/data", nullptr, "/x/data/com.quorvant.desktop"},
        {nullptr, nullptr, nullptr},
        {nullptr, "", nullptr},
        {"relative", "also/relative", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
        if (c.expected == nullptr) {
            // If appDataDir returns instead of throwing, ADD_FAILURE records it. Only
            // std::runtime_error is caught, so any other exception still fails the test.
            try {
                appDataDir(c.xdg, c.home);
                ADD_FAILURE() << "resolved without a home";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "unknown path");
            }
        } else {
            EXPECT_EQ(appDataDir(c.xdg, c.home), fs::path(c.expected));
        }
    }
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing Xs in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/qv-platform-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

using PathExists = TempDir;

TEST_F(PathExists, FollowsLinksAndOnlyAMissingEntryIsAbsent) {
    std::ofstream(root_ / "file") << "x";
    fs::create_symlink(root_ / "file", root_ / "good-link");
    // A link to a missing target makes stat report ENOENT, which must read as absent. The two
    // links below point at each other, so following them ends in ELOOP.
    fs::create_symlink(root_ / "missing", root_ / "dangling-link");
    fs::create_symlink(root_ / "loop-b", root_ / "loop-a");
    fs::create_symlink(root_ / "loop-a", root_ / "loop-b");
    EXPECT_TRUE(pathExists(root_ / "file"));
    EXPECT_TRUE(pathExists(root_ / "good-link"));
    EXPECT_TRUE(pathExists(root_));
    EXPECT_FALSE(pathExists(root_ / "dangling-link"));
    EXPECT_FALSE(pathExists(root_ / "missing"));
    // Failures other than "no such entry" are errors, never "absent".
    const std::pair<fs::path, int> errors[] = {
        {root_ / "loop-a", ELOOP},
        {root_ / "file" / "under-a-file", ENOTDIR},
        {root_ / std::string(5000, 'n'), ENAMETOOLONG},
    };
    // Each path must throw OsError with exactly its code. Following the loop gives ELOOP, a
    // regular file used as a folder gives ENOTDIR, and a 5000-character name beyond the system
    // limit gives ENAMETOOLONG.
    for (const auto& [path, code] : errors) {
        try {
            pathExists(path);
            ADD_FAILURE() << "no error for " << code;
        } catch (const OsError& e) {
            EXPECT_EQ(e.code(), code);
        }
    }
}

using PrivateDirectory = TempDir;

TEST_F(PrivateDirectory, CreatesOwnerOnlyTightensLooseOnesAndReportsOsErrors) {
    auto modeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        // Masking with 07777 keeps the setuid, setgid and sticky bits, so a stray one would also
        // break the 0700 comparisons.
        return info.st_mode & 07777;
    };
    const mode_t oldMask = ::umask(0);  // the loosest mask: 0700 must not depend on it
    const fs::path deep = root_ / "a" / "b" / "c";
    // Parents "a" and "b" come from create_directories, while "c" comes from mkdir with 0700.
    ensurePrivateDirectory(deep);
    EXPECT_EQ(modeOf(deep), 0700u);
    ensurePrivateDirectory(deep);  // already there: fine
    // perms::all sets 0777, so the 0077 bits are present and the next call must chmod the folder
    // back to 0700.
    fs::permissions(deep, fs::perms::all);
    ensurePrivateDirectory(deep);
    EXPECT_EQ(modeOf(deep), 0700u);
    ::umask(oldMask);

    std::ofstream(root_ / "plain") << "x";
    try {
        ensurePrivateDirectory(root_ / "plain");
        ADD_FAILURE() << "a file accepted as a directory";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ENOTDIR);
        // stat succeeds on a regular file, so S_ISDIR fails and the code is ENOTDIR, which is 20
        // on Linux.
        EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
    }
    // stat fails here with ENOTDIR rather than ENOENT, so the call throws before creating
    // anything.
    EXPECT_THROW(ensurePrivateDirectory(root_ / "plain" / "below"), OsError);
}

TEST(OsErrorText, SystemDescriptionThenCode) {
    // These are glibc descriptions with Linux error numbers.
    EXPECT_EQ(osErrorText(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(osErrorText(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(osErrorText(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvant::platform
