#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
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
    // Reading never creates the key.
    EXPECT_FALSE(store->existingKey().has_value());
    ASSERT_EQ(run(lookup), "");
    const SealingKey first = store->keyForSealing();
    const SealingKey again = store->keyForSealing();
    const std::optional<SealingKey> fromOther = makeSecretServiceStore(application)->existingKey();
    ASSERT_TRUE(fromOther.has_value());
    EXPECT_EQ(toBase64(first), toBase64(again));
    EXPECT_EQ(toBase64(first), toBase64(*fromOther));
    EXPECT_NE(toBase64(first), toBase64(makeSecretServiceStore(application + ".other")->keyForSealing()));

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

// Two entries for one application (two copies created their keys at the same moment): every
// reader settles on the same one, the older, and a new one is never added on top.
TEST(SecretService, OfTwoEntriesEveryoneUsesTheOlder) {
    const std::string application = "com.quorvant.desktop.keyring-test-two";
    auto store = makeSecretServiceStore(application);
    const SealingKey first = store->keyForSealing();
    // secret-tool replaces an entry with equal attributes, so the second one differs in label
    // only by a schema-less extra attribute the lookup ignores.
    const SealingKey other = SealingKey::random();
    run("printf '%s' '" + toBase64(other) + "' | secret-tool store --label=second xdg:schema "
        "com.quorvant.desktop.SealingKey application " + application + " copy second");
    const std::string search = "secret-tool search --all application " + application + " 2>&1 | grep -c '^\\['";
    ASSERT_EQ(run(search), "2");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(toBase64(*makeSecretServiceStore(application)->existingKey()), toBase64(first));
        EXPECT_EQ(toBase64(makeSecretServiceStore(application)->keyForSealing()), toBase64(first));
    }
    EXPECT_EQ(run(search), "2");
}

TEST(SecretService, ADamagedEntryIsReportedAndLeftAlone) {
    const std::string application = "com.quorvant.desktop.keyring-test-damaged";
    run("printf 'not-a-key' | secret-tool store --label=damaged xdg:schema com.quorvant.desktop.SealingKey "
        "application " + application);
    try {
        makeSecretServiceStore(application)->existingKey();
        ADD_FAILURE() << "a damaged key was used";
    } catch (const CredentialStoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Credential store entry for " + application + " is damaged");
    }
    EXPECT_THROW(makeSecretServiceStore(application)->keyForSealing(), CredentialStoreError);
    EXPECT_EQ(run("secret-tool lookup application " + application), "not-a-key");
}

}  // namespace
}  // namespace quorvant::platform
