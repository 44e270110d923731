/*
 * Checks the Secret Service store against gnome-keyring on a private session bus. Once the login
 * collection is locked, reading a key, sealing with it, and reading or writing a sealed file must
 * each fail with CredentialStoreLocked. The item count and the sealed file bytes must stay
 * unchanged. After unlocking, the original key must come back and open the file. Helpers run shell
 * commands, lock through the Secret Service, and unlock through gnome-keyring's password call.
 */
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvant::platform {
namespace {

// Runs under tests/host/with-keyring.sh with the login collection locked part-way, as after a
// dismissed unlock prompt: the entry exists but its secret is out of reach. Its own program,
// because the collection stays locked until the daemon is told the password again.

std::string run(const std::string& command) {
    // The result is a command's standard output with trailing line ends removed. It is empty when
    // popen fails, so comparisons against expected text then fail.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string toBase64(const SealingKey& key) {
    // The libsodium macro sizes the buffer for the encoded text plus its terminating NUL. Keys are
    // compared as these strings.
    char text[sodium_base64_ENCODED_LEN(SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// The Secret Service's own Lock call, from an independent client.
void lockLogin() {
    // std::system returns 0 only when dbus-send exits successfully.
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                          "org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
}

// Hands the running daemon the password the wrapper created the login keyring with, through
// gnome-keyring's own unlock-without-prompt call (a plain session carries the password).
void unlockLogin() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    // A "plain" session returns a session path under which the secret travels unencrypted. The
    // output variant is unused but still released below.
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    ASSERT_NE(opened, nullptr) << (error ? error->message : "");
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    static const char PASSWORD[] = "quorvant-test";
    // The secret struct holds the session, empty parameters, the password bytes without the
    // trailing NUL, and the content type.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, PASSWORD, sizeof PASSWORD - 1, 1), "text/plain");
    GVariant* unlocked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // EXPECT rather than ASSERT, so the references below are still dropped when unlocking fails.
    EXPECT_NE(unlocked, nullptr) << (error ? error->message : "");
    if (unlocked != nullptr) g_variant_unref(unlocked);
    if (error != nullptr) g_error_free(error);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
}

// Turns an action's outcome into comparable text: the locked message, any other exception prefixed
// with "other failure: ", or "no failure".
std::string lockedText(const std::function<void()>& action) {
    try {
        action();
    } catch (const CredentialStoreLocked& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other failure: ") + e.what();
    }
    return "no failure";
}

TEST(LockedKeyring, ReadsAndSavesFailAndTheKeyIsNeverReplaced) {
    const std::string application = "com.quorvant.desktop.keyring-test-locked";
    char pattern[] = "/tmp/qv-locked-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    const std::filesystem::path file = root / "shard";

    auto store = makeSecretServiceStore(application);
    // The key is created and recorded while the collection is still unlocked.
    const std::string original = toBase64(store->keyForSealing());
    writeSealedFile(file, "kept secret", *store);
    // The file is taken as base64 so its exact bytes can be compared after the locked attempts.
    const std::string sealedBefore = run("base64 -w0 " + file.string());

    lockLogin();
    // Counts the lines starting with '[' in the search output, one per item. "1" means the locked
    // entry is still listed and nothing was added.
    const std::string search = "secret-tool search --all application " + application + " 2>&1 | grep -c '^\\['";
    ASSERT_EQ(run(search), "1") << "the locked entry is still found";
    // Every path that could have made a new key, twice over, as prompts come in a row.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A fresh store for each call, so no key can come from an earlier object.
        EXPECT_EQ(lockedText([&] { makeSecretServiceStore(application)->existingKey(); }),
                  "the credential store is locked");
        EXPECT_EQ(lockedText([&] { makeSecretServiceStore(application)->keyForSealing(); }),
                  "the credential store is locked");
        EXPECT_EQ(lockedText([&] { readSealedFile(file, *store); }), "the credential store is locked");
        // The write must fail before touching the file, which the byte comparison after the loop
        // confirms.
        EXPECT_EQ(lockedText([&] { writeSealedFile(file, "replacement", *store); }),
                  "the credential store is locked");
    }
    EXPECT_EQ(run(search), "1");
    EXPECT_EQ(run("base64 -w0 " + file.string()), sealedBefore);

    unlockLogin();
    const auto after = makeSecretServiceStore(application)->existingKey();
    ASSERT_TRUE(after.has_value());
    // The unlocked key equals the one recorded before locking, so no replacement was made while
    // locked.
    EXPECT_EQ(toBase64(*after), original);
    // The store object used during the locked calls opens the file again once the collection is
    // unlocked.
    EXPECT_EQ(readSealedFile(file, *store), "kept secret");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quorvant::platform
