#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvant::platform {
namespace {

// With no session bus there is no Secret Service; the store must say so in its own words.
// Run in a child: GLib keeps the first session-bus connection for the life of a process.
TEST(SecretServiceAbsent, ReportsTheStoreAsUnavailable) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvant-test-bus", 1);
        ::unsetenv("DISPLAY");
        std::string text = "no error";
        try {
            makeSecretServiceStore("com.quorvant.desktop.test")->keyForSealing();
        } catch (const CredentialStoreError& e) {
            text = e.what();
        }
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(text.rfind("Credential store unavailable: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Credential store unavailable: ").size()) << text;
}

}  // namespace
}  // namespace quorvant::platform
