/*
 * Tests SealedFileStore against real files in a throw-away directory, with an in-memory credential
 * store supplying the sealing key. They cover values surviving a new instance, sealing at rest,
 * reading then sealing a plain file, clear, unreadable files that must neither read as empty nor
 * be overwritten, a foreign key, a keyring that cannot seal, and two forked processes writing at
 * once.
 */
#include "app/sealed_store.hpp"

#include "platform/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace quorvant::app {
namespace {

namespace fs = std::filesystem;

class SealedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random number in the name gives each test its own directory.
        dir = fs::temp_directory_path() / ("quorvant-store-" + std::to_string(std::random_device{}()));
        credentials = platform::makeMemoryStore();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string fileBytes() { return platform::readWholeFile(dir / SealedFileStore::FILE_NAME); }

    fs::path dir;
    std::unique_ptr<platform::CredentialStore> credentials;
};

TEST_F(SealedStoreTest, KeepsValuesAcrossInstancesSealedAtRest) {
    {
        // nested does not exist yet, so the first set must create it; the get before it finds no
        // file.
        SealedFileStore store(dir / "nested", *credentials);
        EXPECT_EQ(store.get("quorvant_api_key"), std::nullopt);
        store.set("quorvant_api_key", "qv_secret_api_key_1234");
        store.set("quorvant_wallet_address", "0xAbC");
        store.set("quorvant_wallet_address", "0xdef");
        // Removing an absent key changes nothing, so modify returns before writing and the values
        // set above stay.
        store.remove("quorvant_missing");
    }
    SealedFileStore reopened(dir / "nested", *credentials);
    EXPECT_EQ(reopened.get("quorvant_api_key"), "qv_secret_api_key_1234");
    EXPECT_EQ(reopened.get("quorvant_wallet_address"), "0xdef");

    auto path = dir / "nested" / SealedFileStore::FILE_NAME;
    auto bytes = platform::readWholeFile(path);
    EXPECT_TRUE(platform::isSealed(bytes));
    EXPECT_EQ(bytes.find("qv_secret_api_key_1234"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SealedStoreTest, ReadsAPlainFileAndSealsItAtTheNextWrite) {
    fs::create_directories(dir);
    // Written in the clear, as an older version left it.
    std::ofstream(dir / SealedFileStore::FILE_NAME) << R"({"quorvant_api_key":"plain-key","quorvant_eth_price":"3000"})";
    SealedFileStore store(dir, *credentials);
    EXPECT_EQ(store.get("quorvant_api_key"), "plain-key");
    store.set("quorvant_eth_price", "3100");
    // Any write rewrites the whole record sealed, keys it did not touch included.
    EXPECT_TRUE(platform::isSealed(fileBytes()));
    EXPECT_EQ(fileBytes().find("plain-key"), std::string::npos);
    SealedFileStore reopened(dir, *credentials);
    EXPECT_EQ(reopened.get("quorvant_api_key"), "plain-key");
    EXPECT_EQ(reopened.get("quorvant_eth_price"), "3100");
}

TEST_F(SealedStoreTest, ClearRemovesEveryKey) {
    SealedFileStore store(dir, *credentials);
    store.set("quorvant_transactions_0xabc", "[]");
    store.set("quorvant_eth_price", "2450");
    store.clear();
    EXPECT_FALSE(fs::exists(dir / SealedFileStore::FILE_NAME));
    // After clear the cache is an empty map and the stamp marks no file.
    EXPECT_EQ(store.get("quorvant_eth_price"), std::nullopt);
    SealedFileStore reopened(dir, *credentials);
    EXPECT_EQ(reopened.get("quorvant_transactions_0xabc"), std::nullopt);
}

// A file that cannot be read (damaged, or the file system fails the look itself) is never
// taken for an empty store: reads and writes fail and the file stays as it was.
TEST_F(SealedStoreTest, AnUnreadableFileFailsReadsAndWritesWithoutLosingIt) {
    const fs::path file = dir / SealedFileStore::FILE_NAME;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"not json", [&] { std::ofstream(file) << "not json"; }},
        {"symbolic link loop (ELOOP)", [&] {
             // Two links pointing at each other make stat fail with ELOOP rather than ENOENT, so
             // the file is not taken for absent.
             fs::create_symlink(dir / "loop", file);
             fs::create_symlink(file, dir / "loop");
         }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        prepare();
        // symlink_status does not follow links: the type is regular for the first case and symlink
        // for the second.
        const auto before = fs::symlink_status(file).type();
        SealedFileStore store(dir, *credentials);
        EXPECT_THROW(store.get("quorvant_api_key"), std::runtime_error);
        EXPECT_THROW(store.set("quorvant_api_key", "x"), std::runtime_error);
        EXPECT_THROW(store.remove("quorvant_api_key"), std::runtime_error);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(fileBytes(), "not json");
        }
        // Clearing needs no reading, so a reset still works.
        store.clear();
        // unlink removes the link itself, so the next look finds no file.
        EXPECT_EQ(store.get("quorvant_api_key"), std::nullopt);
    }
}

// Two running copies over one data folder, as separate processes: one creates a wallet while
// the other keeps writing the price. Neither drops the other's keys, and a copy that read the
// store before sees what the other wrote.
TEST_F(SealedStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    SealedFileStore observer(dir, *credentials);
    observer.set("quorvant_totp_enrolled", "true");
    EXPECT_EQ(observer.get("quorvant_wallet_address"), std::nullopt);  // cached from here on

    // A start gate: each child blocks in read until the parent closes the write end and read sees
    // end of file.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto spawn = [&](const std::function<void(SealedFileStore&)>& work) {
        const pid_t child = ::fork();
        // The child closes its inherited write end; otherwise its own copy would keep the pipe
        // open and the read would never end.
        if (child == 0) {
            ::close(go[1]);
            char byte;
            (void)!::read(go[0], &byte, 1);  // both start together
            // Any exception ends the child with status 1, and _exit skips the forked copy's
            // destructors and exit handlers.
            try {
                SealedFileStore store(dir, *credentials);
                work(store);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };
    // 300 writes in all, each a read-modify-write racing the pricer's 300.
    const pid_t creator = spawn([](SealedFileStore& store) {
        for (int i = 0; i < 100; ++i) {
            const std::string n = std::to_string(i);
            store.set("quorvant_wallet_address", "0xwallet" + n);
            store.set("quorvant_api_key", "api-" + n);
            store.set("quorvant_transactions_0xwallet" + n, "[]");
        }
    });
    const pid_t pricer = spawn([](SealedFileStore& store) {
        // The last price written is 2000 + 299 = 2299.
        for (int i = 0; i < 300; ++i) store.set("quorvant_eth_price", std::to_string(2000 + i));
    });
    ASSERT_GT(creator, 0);
    ASSERT_GT(pricer, 0);
    ::close(go[0]);
    ::close(go[1]);  // end of file: go
    for (pid_t child : {creator, pricer}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The observer's cache dates from before the children ran; the file's stamp has changed since,
    // so get reads it again.
    EXPECT_EQ(observer.get("quorvant_wallet_address"), "0xwallet99");
    SealedFileStore restarted(dir, *credentials);
    for (SealedFileStore* store : {&observer, &restarted}) {
        EXPECT_EQ(store->get("quorvant_wallet_address"), "0xwallet99");
        EXPECT_EQ(store->get("quorvant_api_key"), "api-99");
        EXPECT_EQ(store->get("quorvant_eth_price"), "2299");
        EXPECT_EQ(store->get("quorvant_totp_enrolled"), "true");
        for (int i = 0; i < 100; ++i) {
            // Every one of the 100 keys survives only if no write started from a read older than
            // the last write.
            ASSERT_EQ(store->get("quorvant_transactions_0xwallet" + std::to_string(i)), "[]") << i;
        }
    }
}

TEST_F(SealedStoreTest, TheDataFolderIsOwnerOnly) {
    fs::create_directories(dir);
    // The directory starts at 0777; the first write must narrow it to 0700.
    fs::permissions(dir, fs::perms::all);
    SealedFileStore store(dir, *credentials);
    store.set("quorvant_eth_price", "3000");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SealedStoreTest, ASealedFileUnderAnotherKeyIsNotRead) {
    {
        SealedFileStore store(dir, *credentials);
        store.set("quorvant_api_key", "k");
    }
    auto otherKeys = platform::makeMemoryStore();
    // A fresh memory store holds a different key, so the sealed file cannot be opened.
    SealedFileStore other(dir, *otherKeys);
    EXPECT_THROW(other.get("quorvant_api_key"), std::runtime_error);
}

// No Secret Service: a plain file from an older version still reads, and a write that cannot be
// sealed fails and keeps the old values, on disk and in what reads see.
TEST_F(SealedStoreTest, AFailedWriteKeepsTheOldValues) {
    // Both key lookups throw, as when no Secret Service is running.
    class NoKeyring : public platform::CredentialStore {
    public:
        std::optional<platform::SealingKey> existingKey() override {
            throw platform::CredentialStoreError("Credential store unavailable: no Secret Service");
        }
        platform::SealingKey keyForSealing() override {
            throw platform::CredentialStoreError("Credential store unavailable: no Secret Service");
        }
    } none;
    fs::create_directories(dir);
    const std::string plain = R"({"quorvant_api_key":"old"})";
    std::ofstream(dir / SealedFileStore::FILE_NAME) << plain;
    SealedFileStore store(dir, none);
    // A file in the clear needs no key, so reading still works.
    EXPECT_EQ(store.get("quorvant_api_key"), "old");
    EXPECT_THROW(store.set("quorvant_api_key", "new"), platform::CredentialStoreError);
    // modify replaces the cache only after the write succeeds, so it still holds the value just
    // read from disk.
    EXPECT_EQ(store.get("quorvant_api_key"), "old");
    // The file on disk is unchanged byte for byte.
    EXPECT_EQ(fileBytes(), plain);
}

}  // namespace
}  // namespace quorvant::app
