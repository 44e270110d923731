/*
 * Drives the vault commands end to end on TempVault folders: the save, load and delete cycle,
 * creating the data folder and tightening it to 0700, sealing the file at 0600, backing up a
 * different stored key before it is overwritten, Unicode white-space trimming, and the exact error
 * text of each failure. Locked and absent credential stores are stood in by CredentialStore
 * subclasses whose two methods always throw. Failures are compared as whole strings through
 * failureOf, so any change to a prefix or to the system text surfaces here.
 */
#include "src/vault/vault.hpp"

#include "platform/atomic_file.hpp"
#include "platform/sealed.hpp"
#include "src/vault/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <vector>

namespace quorvant::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// A 0x prefix plus 64 hex digits, 66 characters in all, the length checked after loading.
const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Writes the bytes unsealed, creating parent folders first; the stream is a temporary, so it is
// flushed and closed at the end of the statement.
void writePlain(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Answers as a keyring whose collection stays locked.
class LockedStore : public platform::CredentialStore {
public:
    // A throwing existingKey makes loads of sealed files fail and makes holdsExactly treat the
    // stored content as unknown; a throwing keyForSealing makes every save fail when sealing.
    std::optional<platform::SealingKey> existingKey() override { throw platform::CredentialStoreLocked(); }
    platform::SealingKey keyForSealing() override { throw platform::CredentialStoreLocked(); }
};

// Returns the what() of a VaultError thrown by operation, or "(no failure)" when it returns
// normally; exceptions of other types propagate and fail the test.
template <typename F>
std::string failureOf(F&& operation) {
    try {
        operation();
    } catch (const VaultError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(Vault, FreshDirectoryIsCreatedByEveryCommand) {
    // Each command gets its own fresh TempVault, because the first command run would already have
    // created the folder.
    for (int command = 0; command < 4; ++command) {
        TempVault vault;
        ASSERT_FALSE(fs::exists(vault.dataDir));
        switch (command) {
            case 0: EXPECT_FALSE(has_shard_a(vault.app())); break;
            case 1: EXPECT_EQ(load_shard_a(vault.app()), std::nullopt); break;
            case 2: save_shard_a(vault.app(), KEY); break;
            case 3: EXPECT_FALSE(delete_shard_a(vault.app())); break;
        }
        EXPECT_TRUE(fs::is_directory(vault.dataDir)) << "command " << command;
    }
}

TEST(Vault, SaveLoadDeleteLifecycle) {
    TempVault vault;
    save_shard_a(vault.app(), KEY);
    EXPECT_TRUE(has_shard_a(vault.app()));
    EXPECT_EQ(load_shard_a(vault.app()), KEY);
    // 66 is the full "0x" plus 64 digits: nothing was trimmed off or added.
    EXPECT_EQ(load_shard_a(vault.app())->size(), 66u);

    save_shard_a(vault.app(), "0xshort");  // a shorter key replaces the longer one completely
    EXPECT_EQ(load_shard_a(vault.app()), "0xshort");

    // true only when a file was removed; the second call finds none and answers false.
    EXPECT_TRUE(delete_shard_a(vault.app()));
    EXPECT_FALSE(delete_shard_a(vault.app()));
    EXPECT_FALSE(has_shard_a(vault.app()));
    EXPECT_EQ(load_shard_a(vault.app()), std::nullopt);
}

TEST(Vault, EmptyKeyMakesAFileThatLoadsAsNothing) {
    TempVault vault;
    // The empty key is still sealed and written, so the file exists while its text trims to
    // nothing.
    save_shard_a(vault.app(), "");
    EXPECT_TRUE(has_shard_a(vault.app()));
    EXPECT_EQ(load_shard_a(vault.app()), std::nullopt);
}

TEST(Vault, FileIsOwnerOnlyAndNeverHoldsTheKeyText) {
    TempVault vault;
    save_shard_a(vault.app(), KEY);
    struct stat info;
    ASSERT_EQ(::stat(vault.file().c_str(), &info), 0);
    // Only the permission bits are compared; the raw bytes must be sealed and contain neither the
    // key nor a 16-digit slice of it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string raw = platform::readWholeFile(vault.file());
    EXPECT_TRUE(platform::isSealed(raw));
    EXPECT_EQ(raw.find(KEY), std::string::npos);
    EXPECT_EQ(raw.find(KEY.substr(2, 16)), std::string::npos);
}

// Entries whose names start with the backup prefix, sorted; the fixed-width timestamp makes name
// order creation order, and a "-2" suffix sorts after the same name without it.
std::vector<fs::path> backupFolders(const fs::path& dataDir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dataDir)) {
        if (entry.path().filename().string().rfind(BACKUP_FOLDER_PREFIX, 0) == 0) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps setuid, setgid and sticky bits too, so a stray special bit also fails an exact 0700 or
// 0600 check; a failed stat is reported and yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A save never destroys a key: what was stored is first copied, sealed as it was and together
// with the store's file, into a new backup folder; moving those files back reopens it.
TEST(Vault, SavingOverAKeyBacksItUpFirst) {
    TempVault vault;
    // Lists the store's companion file so that backups copy it, as desktopApplication does.
    const Application app{[dir = vault.dataDir] { return dir; }, vault.store.get(), {"local_store.sealed"}};
    save_shard_a(app, KEY);
    EXPECT_TRUE(backupFolders(vault.dataDir).empty());
    // KEY plus a line end trims to KEY, so holdsExactly matches the stored key and no backup is
    // made.
    save_shard_a(app, KEY + "\n");  // the same key again: nothing to keep
    EXPECT_TRUE(backupFolders(vault.dataDir).empty());
    const std::string sealedFirst = platform::readWholeFile(vault.file());
    // Companions are copied byte for byte without being read as keys, so any content serves.
    writePlain(vault.dataDir / "local_store.sealed", "records of the first wallet");

    const std::string second = "0x" + std::string(64, '2');
    // second differs from KEY, so the sealed first file and the companion go into a new backup
    // folder before the new key is sealed.
    save_shard_a(app, second);
    EXPECT_EQ(load_shard_a(app), second);
    auto folders = backupFolders(vault.dataDir);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("backup-\\d{8}T\\d{6}Z")))
        << folders[0];
    EXPECT_EQ(modeOf(folders[0]), 0700u);
    EXPECT_EQ(modeOf(folders[0] / VAULT_FILE_NAME), 0600u);
    EXPECT_EQ(platform::readWholeFile(folders[0] / VAULT_FILE_NAME), sealedFirst);
    EXPECT_EQ(platform::readWholeFile(folders[0] / "local_store.sealed"), "records of the first wallet");

    // A third key within the same second gets a folder of its own.
    save_shard_a(app, "0x" + std::string(64, '3'));
    // Whether the second backup got a "-2" suffix or a later timestamp, sorting keeps the older
    // one first.
    folders = backupFolders(vault.dataDir);
    ASSERT_EQ(folders.size(), 2u);
    auto backedUp = [&](const fs::path& folder) {
        // Each backup folder opens as a data directory on its own with the same memory store,
        // since its copy is still sealed under that store's key.
        return load_shard_a(Application{[dir = folder] { return dir; }, vault.store.get()});
    };
    EXPECT_EQ(backedUp(folders[0]), KEY);
    EXPECT_EQ(backedUp(folders[1]), second);

    // Getting a backed-up key back: its files moved into the data folder.
    fs::rename(folders[0] / VAULT_FILE_NAME, vault.file());
    EXPECT_EQ(load_shard_a(app), KEY);
}

TEST(Vault, NothingWorthKeepingIsNotBackedUpAndAFailedBackupKeepsTheKey) {
    // An empty file and one of only white space hold no key, so mayHoldAKey is false and saving
    // over them makes no backup.
    for (const std::string& stored : {std::string(""), std::string(" \n\t")}) {
        TempVault vault;
        writePlain(vault.file(), stored);
        save_shard_a(vault.app(), KEY);
        EXPECT_TRUE(backupFolders(vault.dataDir).empty());
    }
    TempVault vault;
    const Application app{[dir = vault.dataDir] { return dir; }, vault.store.get(), {"local_store.sealed"}};
    save_shard_a(app, KEY);
    const std::string sealed = platform::readWholeFile(vault.file());
    // The companion exists but reading it fails with EISDIR inside backUp, so the save stops
    // before writeSealedFile and reports the open prefix.
    fs::create_directories(vault.dataDir / "local_store.sealed");  // cannot be copied
    EXPECT_EQ(failureOf([&] { save_shard_a(app, "0xnew"); }), "Failed to open keystore file: Is a directory (os error 21)");
    EXPECT_EQ(platform::readWholeFile(vault.file()), sealed);
    EXPECT_EQ(load_shard_a(app), KEY);
}

// The keyring is locked: the stored key cannot be read and no new one can be sealed; the file
// stays exactly as it was.
TEST(Vault, ALockedCredentialStoreFailsWithItsReasonAndTouchesNothing) {
    TempVault vault;
    save_shard_a(vault.app(), KEY);
    const std::string sealed = platform::readWholeFile(vault.file());
    LockedStore locked;
    // With the store locked, holdsExactly cannot open the sealed file and counts it as unknown, so
    // the save backs it up before sealing fails; the vault file keeps its bytes.
    const Application app{[dir = vault.dataDir] { return dir; }, &locked};
    EXPECT_EQ(failureOf([&] { load_shard_a(app); }), "Failed to read keystore file: the credential store is locked");
    EXPECT_EQ(failureOf([&] { save_shard_a(app, "0xnew"); }),
              "Failed to write keystore file: the credential store is locked");
    // has_shard_a only looks for the entry and needs no key, so it still answers true.
    EXPECT_TRUE(has_shard_a(app));
    EXPECT_EQ(platform::readWholeFile(vault.file()), sealed);
    // The original memory store still opens the file, showing its bytes are intact.
    EXPECT_EQ(load_shard_a(vault.app()), KEY);
}

TEST(Vault, TheDataFolderIsOwnerOnlyAndLookFailuresAreErrors) {
    TempVault vault;
    fs::create_directories(vault.dataDir);
    // perms::all is 0777; has_shard_a goes through get_storage_path, which tightens it back to
    // 0700.
    fs::permissions(vault.dataDir, fs::perms::all);
    EXPECT_FALSE(has_shard_a(vault.app()));
    EXPECT_EQ(modeOf(vault.dataDir), 0700u);
    // A vault path the file system cannot look at is not "no vault".
    fs::create_symlink(vault.dataDir / "loop", vault.file());
    fs::create_symlink(vault.file(), vault.dataDir / "loop");
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    EXPECT_EQ(failureOf([&] { has_shard_a(vault.app()); }), "Failed to read keystore file: " + loop);
    EXPECT_EQ(failureOf([&] { load_shard_a(vault.app()); }), "Failed to read keystore file: " + loop);
    EXPECT_EQ(failureOf([&] { delete_shard_a(vault.app()); }), "Failed to remove keystore file: " + loop);
    // The save fails while checking for an existing key, before any write, so it carries the open
    // prefix.
    EXPECT_EQ(failureOf([&] { save_shard_a(vault.app(), KEY); }), "Failed to open keystore file: " + loop);
}

struct TrimCase {
    const char* name;
    std::string stored;
    // What load_shard_a must return for stored: nothing when it trims to empty.
    std::optional<std::string> loaded;
};

TEST(Vault, PlainAndSealedContentIsTrimmedOfUnicodeWhiteSpace) {
    const TrimCase cases[] = {
        {"plain key and line end", KEY + "\n", KEY},
        {"plain key, CRLF", KEY + "\r\n", KEY},
        {"spaces and tabs", " \t" + KEY + "\t ", KEY},
        {"vertical tab, form feed", "\v\f" + KEY + "\v\f", KEY},
        {"NEL and NBSP", "\u0085\u00A0" + KEY + "\u00A0\u0085", KEY},
        {"ogham and en quad..hair space", "\u1680\u2000\u200A" + KEY + "\u2009", KEY},
        {"line/paragraph separators", "\u2028" + KEY + "\u2029", KEY},
        {"narrow NBSP, math space, ideographic", "\u202F\u205F" + KEY + "\u3000", KEY},
        {"white space inside stays", "  0x12 \u3000 34\n", std::string("0x12 \u3000 34")},
        {"zero-width space is not white space", "\u200B" + KEY, "\u200B" + KEY},
        {"BOM is not white space", "\uFEFF" + KEY, "\uFEFF" + KEY},
        {"only white space", " \n\t\u3000\u2028 ", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    // Each case runs twice, written plain and saved sealed, since a save keeps the text unchanged
    // and trimming happens only on load.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TempVault vault;
            writePlain(vault.file(), c.stored);
            EXPECT_EQ(load_shard_a(vault.app()), c.loaded) << "plain";
            // A file is present even when it loads as nothing.
            EXPECT_TRUE(has_shard_a(vault.app()));
        }
        {
            TempVault vault;
            save_shard_a(vault.app(), c.stored);
            EXPECT_EQ(load_shard_a(vault.app()), c.loaded) << "sealed";
        }
    }
}

TEST(Vault, FailuresCarryTheirPrefixAndTheSystemText) {
    {
        TempVault vault;
        // A non-empty directory at the vault path: reading and unlinking report EISDIR, and the
        // directory survives every command.
        fs::create_directories(vault.file() / "inside");
        EXPECT_EQ(failureOf([&] { load_shard_a(vault.app()); }),
                  "Failed to read keystore file: Is a directory (os error 21)");
        EXPECT_EQ(failureOf([&] { delete_shard_a(vault.app()); }),
                  "Failed to remove keystore file: Is a directory (os error 21)");
        EXPECT_EQ(failureOf([&] { save_shard_a(vault.app(), KEY); }),
                  "Failed to open keystore file: Is a directory (os error 21)");
        EXPECT_TRUE(has_shard_a(vault.app()));
        EXPECT_TRUE(fs::is_directory(vault.file() / "inside"));
    }
    {
        TempVault vault;
        // A plain file where a parent folder belongs makes creating the data directory fail with
        // ENOTDIR, inside get_storage_path, before any command's own step.
        writePlain(vault.dataDir.parent_path() / "blocker", "x");
        vault.dataDir = vault.dataDir.parent_path() / "blocker" / "com.quorvant.desktop";
        const std::string expected = "Failed to create storage directory: Not a directory (os error 20)";
        EXPECT_EQ(failureOf([&] { has_shard_a(vault.app()); }), expected);
        EXPECT_EQ(failureOf([&] { load_shard_a(vault.app()); }), expected);
        EXPECT_EQ(failureOf([&] { save_shard_a(vault.app(), KEY); }), expected);
        EXPECT_EQ(failureOf([&] { delete_shard_a(vault.app()); }), expected);
    }
    {
        auto store = platform::makeMemoryStore();
        // A resolver that throws: each command wraps its text with the resolve prefix before
        // touching any file.
        const Application homeless{[]() -> fs::path { throw std::runtime_error("unknown path"); }, store.get()};
        EXPECT_EQ(failureOf([&] { has_shard_a(homeless); }),
                  "Failed to resolve app data directory: unknown path");
        EXPECT_EQ(failureOf([&] { save_shard_a(homeless, KEY); }),
                  "Failed to resolve app data directory: unknown path");
    }
    {
        TempVault vault;
        // 0xC3 opens a two-byte sequence but 0x28 is not a continuation byte, so the check after
        // the plain read fails.
        writePlain(vault.file(), "0x\xC3\x28 not utf-8");
        EXPECT_EQ(failureOf([&] { load_shard_a(vault.app()); }),
                  "Failed to read keystore file: stream did not contain valid UTF-8");
    }
    {
        TempVault vault;
        save_shard_a(vault.app(), KEY);
        // A fresh memory store cannot unseal the file; only the prefix is compared.
        vault.store = platform::makeMemoryStore();  // another user's key
        EXPECT_EQ(failureOf([&] { load_shard_a(vault.app()); }).rfind("Failed to read keystore file: ", 0), 0u);
    }
}

// No credential store: the key is never written in the clear, and the old file stays.
class NoStore : public platform::CredentialStore {
public:
    std::optional<platform::SealingKey> existingKey() override {
        // Every store call fails, as with no Secret Service present.
        throw platform::CredentialStoreError("Credential store unavailable: no Secret Service");
    }
    platform::SealingKey keyForSealing() override {
        throw platform::CredentialStoreError("Credential store unavailable: no Secret Service");
    }
};

TEST(Vault, WithoutACredentialStoreNothingIsWrittenAndPlainFilesStillLoad) {
    TempVault vault;
    writePlain(vault.file(), KEY + "\n");
    NoStore none;
    const Application app{[dir = vault.dataDir] { return dir; }, &none};
    // The plain key differs from the new one, so it is backed up first; sealing then fails and the
    // plain file is left as it was.
    EXPECT_EQ(failureOf([&] { save_shard_a(app, "0xother"); }),
              "Failed to write keystore file: Credential store unavailable: no Secret Service");
    // A plain file loads even though every store call throws.
    EXPECT_EQ(load_shard_a(app), KEY);
    EXPECT_EQ(platform::readWholeFile(vault.file()), KEY + "\n");
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    // "\xC0\xAF" decodes to 0x2F, below the two-byte minimum 0x80; "\xED\xA0\x80" to 0xD800, a
    // surrogate; "\xF4\x90\x80\x80" to 0x110000; "\xFF" has no valid lead, "\x80" is a lone
    // continuation byte and "\xC3" is cut short.
    const std::pair<std::string, bool> cases[] = {
        {"", true},           {"plain ascii", true},    {"\u00E9\u3000\U0001F600", true},
        {"\xC3", false},      {"\xC3\x28", false},      {"\xC0\xAF", false},  // overlong '/'
        {"\xED\xA0\x80", false},                                             // surrogate
        {"\xF4\x90\x80\x80", false},                                         // beyond U+10FFFF
        {"\xFF", false},      {"\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(isValidUtf8(text), valid) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace quorvant::vault
