// The real program under Xvfb (run through with-keyring.sh and with-xvfb.sh).

#include "tests/host/x11_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvant::hosttest {
namespace {

using namespace std::chrono_literals;

const std::string TITLE = "QUORVANT - Robinhood Chain";
const std::filesystem::path SCREENSHOTS = QV_SCREENSHOT_DIR;

TEST(Program, OpensItsWindowDrawsThePageAndExitsZeroWhenClosed) {
    X11Session x;
    ChildProcess program({QV_DESKTOP_BINARY});
    const auto window = x.waitForWindow(TITLE, 30s);
    ASSERT_TRUE(window) << program.standardError();
    EXPECT_EQ(x.title(*window), TITLE);
    EXPECT_EQ(x.size(*window), std::make_pair(900, 650));

    // The page paints in more than a few colours once its script has drawn the interface
    // (the splash, then the welcome screen).
    Image shot;
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
        std::this_thread::sleep_for(500ms);
        shot = x.capture(*window);
    } while (shot.distinctColours() < 40 && std::chrono::steady_clock::now() < end);
    std::filesystem::create_directories(SCREENSHOTS);
    shot.savePng(SCREENSHOTS / "program-start.png");
    EXPECT_GE(shot.distinctColours(), 40u) << "blank window; stderr: " << program.standardError();
    // After the splash (1500 ms) the welcome layout shows.
    std::this_thread::sleep_for(2500ms);
    x.capture(*window).savePng(SCREENSHOTS / "program-welcome.png");

    x.requestClose(*window);
    EXPECT_EQ(program.waitExit(20s), 0) << program.standardError();
}

TEST(Program, ThePagesScriptReachesTheControllerThroughTheViewBridge) {
    // The probe build is the same program; it quits at the page's first view call.
    ChildProcess probe({QV_PROBE_BINARY});
    ASSERT_EQ(probe.waitExit(60s), 0) << probe.standardError();
    EXPECT_NE(probe.standardOutput().find("first-view-call-us "), std::string::npos) << probe.standardOutput();
    EXPECT_NE(probe.standardOutput().find(" ready"), std::string::npos) << probe.standardOutput();
}

// window.confirm in the page is answered by a native modal dialog with the page's text.
TEST(Program, ConfirmIsAnsweredByANativeModalDialog) {
    struct Case {
        const char* keys;
        const char* answer;
    };
    for (const Case c : {Case{"Alt_L+y", "confirmed true"}, Case{"Escape", "confirmed false"}}) {
        SCOPED_TRACE(c.keys);
        X11Session x;
        ChildProcess program({QV_FIXTURE_BINARY}, {"QV_FIXTURE_CONFIRM=1"});
        const auto dialog = x.waitForWindow("QUORVANT", 60s);
        ASSERT_TRUE(dialog) << program.standardError();
        std::this_thread::sleep_for(500ms);
        std::filesystem::create_directories(SCREENSHOTS);
        const auto main = x.findWindow(TITLE);
        ASSERT_TRUE(main);
        if (std::string(c.answer) == "confirmed true") {
            x.capture(*main).savePng(SCREENSHOTS / "confirm-page.png");
            x.capture(*dialog).savePng(SCREENSHOTS / "confirm-dialog.png");
        }
        x.focus(*dialog);
        x.pressKey(c.keys);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (program.standardOutput().find("confirmed") == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_NE(program.standardOutput().find(c.answer), std::string::npos) << program.standardOutput();
        x.requestClose(*main);
        EXPECT_EQ(program.waitExit(20s), 0);
    }
}

TEST(Program, WithoutADisplayItExits101WithItsMessage) {
    ChildProcess program({QV_DESKTOP_BINARY}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_EQ(program.waitExit(30s), 101);
    EXPECT_NE(program.standardError().find("error while running QUORVANT desktop application: "), std::string::npos)
        << program.standardError();
}

}  // namespace
}  // namespace quorvant::hosttest
