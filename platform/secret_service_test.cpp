#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvant::platform {
namespace {

// Runs under tests/host/with-keyring.sh: a private D-Bus session with an unlocked gnome-keyring.

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        out += buffer.data();
    }
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string toBase64(const SealingKey& key) {
    char text[sodium_base64_ENCODED_LEN(SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

TEST(SecretService, CreatesTheKeyOnceAndKeepsItInTheKeyring) {
    const std::string application = "com.quorvant.desktop.keyring-test";
    const std::string lookup = "secret-tool lookup application " + application + " 2>/dev/null";
    ASSERT_EQ(run(lookup), "") << "the keyring is not fresh";

    auto store = makeSecretServiceStore(application);
    const SealingKey first = store->sealingKey();
    const SealingKey again = store->sealingKey();
    const SealingKey fromOther = makeSecretServiceStore(application)->sealingKey();
    EXPECT_EQ(toBase64(first), toBase64(again));
    EXPECT_EQ(toBase64(first), toBase64(fromOther));
    EXPECT_NE(toBase64(first), toBase64(makeSecretServiceStore(application + ".other")->sealingKey()));

    // An independent client of the Secret Service sees the same entry.
    EXPECT_EQ(run(lookup), toBase64(first));
}

TEST(SecretService, SealedFilesOpenWithTheStoredKeyOnly) {
    char pattern[] = "/tmp/qv-keyring-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    auto store = makeSecretServiceStore("com.quorvant.desktop.keyring-test-files");
    writeSealedFile(root / "file", "kept secret", *store);
    EXPECT_EQ(readSealedFile(root / "file", *makeSecretServiceStore("com.quorvant.desktop.keyring-test-files")),
              "kept secret");
    EXPECT_THROW(readSealedFile(root / "file", *makeSecretServiceStore("com.quorvant.desktop.another")),
                 UnsealError);
    std::filesystem::remove_all(root);
}

TEST(SecretService, ADamagedEntryIsReportedAndLeftAlone) {
    const std::string application = "com.quorvant.desktop.keyring-test-damaged";
    run("printf 'not-a-key' | secret-tool store --label=damaged xdg:schema com.quorvant.desktop.SealingKey "
        "application " + application);
    try {
        makeSecretServiceStore(application)->sealingKey();
        ADD_FAILURE() << "a damaged key was used";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Credential store entry for " + application + " is damaged");
    }
    EXPECT_EQ(run("secret-tool lookup application " + application), "not-a-key");
}

}  // namespace
}  // namespace quorvant::platform
