// The host driven through WebKitWebDriver: the fixture page for the host's own seams, and
// the real program (automation build) as a smoke test.

#include "tests/host/webdriver.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace quorvant::hosttest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// QV_SCREENSHOT_DIR is a build-time path; each test creates it before writing into it.
const std::filesystem::path SCREENSHOTS = QV_SCREENSHOT_DIR;

// Calls viewBridge.call(action, args) in the page; returns {ok, value} or {ok:false, error, type}.
json bridgeCall(WebDriver& driver, const std::string& action, const json& args) {
    // executeAsync passes its callback as the last argument, so done is arguments[arguments.length
    // - 1], while the action and its args are arguments[0] and [1]. Both outcomes call done, so a
    // rejection comes back as data. The recorded typeof lets tests check that the bridge rejects
    // with plain strings rather than Error objects.
    return driver.executeAsync(
        "const done = arguments[arguments.length - 1];"
        "window.viewBridge.call(arguments[0], arguments[1]).then("
        "  (value) => done({ ok: true, value }),"
        "  (error) => done({ ok: false, error, type: typeof error }));",
        json::array({action, args}));
}

// Each test gets its own driver and fixture program. They are started in SetUp and stopped when
// driver_ is destroyed with the fixture, so page state does not carry from one test to the next.
class FixtureHost : public ::testing::Test {
protected:
    void SetUp() override {
        // A copied secret leaves the clipboard after 2 s instead of a minute.
        driver_ = std::make_unique<WebDriver>(QV_FIXTURE_BINARY,
                                              std::vector<std::string>{"QV_FIXTURE_SECRET_CLIPBOARD_SECONDS=2"});
        // A test starts only after the page has written its ready line into #out; the wait allows
        // up to 60 s for the program's start.
        driver_->waitFor("return document.getElementById('out').textContent.startsWith('ready');", 60s);
    }
    std::unique_ptr<WebDriver> driver_;
};

// Reads the whole file as bytes; a missing file reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST_F(FixtureHost, AClickRoundTripsThroughTheViewBridge) {
    EXPECT_EQ(driver_->text(driver_->find("#out")), "ready: hello");
    std::filesystem::create_directories(SCREENSHOTS);
    driver_->screenshot((SCREENSHOTS / "fixture-before-click.png").string());
    driver_->click(driver_->find("#echo"));
    driver_->waitFor("return document.getElementById('out').textContent.startsWith('echo');", 20s);
    EXPECT_EQ(driver_->text(driver_->find("#out")), "echo: clicked");
    // Screenshots show the page as it is now, not an earlier frame.
    driver_->screenshot((SCREENSHOTS / "fixture-after-click.png").string());
    // Comparing the two PNG files byte for byte shows the second capture reflects the echo text
    // and is not a repeat of the first frame.
    EXPECT_NE(readFile(SCREENSHOTS / "fixture-before-click.png"), readFile(SCREENSHOTS / "fixture-after-click.png"));
}

TEST_F(FixtureHost, PatchesPublishedBeforeReadyArriveAfterItsAnswerInOrder) {
    // The script's && yields false until three entries exist and then the array itself, which
    // waitFor returns. More than three entries at that moment fail the size check below.
    const json log = driver_->waitFor("return window.fixtureLog.length >= 3 && window.fixtureLog;", 20s);
    ASSERT_EQ(log.size(), 3u) << log.dump();
    // The ready answer comes first even though the early patch was published before it.
    EXPECT_EQ(log[0], "ready {\"askConfirm\":false,\"greeting\":\"hello\"}");
    EXPECT_EQ(log[1], "event {\"early\":true}");
    EXPECT_EQ(log[2], "event {\"afterReady\":1}");
    // After ready, a patch goes straight to the page, non-ASCII text intact.
    ASSERT_TRUE(bridgeCall(*driver_, "publish", {{"note", "\u00e9\u2028</script>"}})["ok"]);
    const json latest = driver_->waitFor("return window.fixtureLog.length >= 4 && window.fixtureLog[3];", 20s);
    const json note = {{"note", "\u00e9\u2028</script>"}};
    EXPECT_EQ(latest, "event " + note.dump());
}

TEST_F(FixtureHost, TheBridgeIsFrozenAndRejectsWithPlainStrings) {
    // An unknown action rejects with a bare string, and the recorded type confirms it is not an
    // Error object.
    const json unknown = bridgeCall(*driver_, "get_storage_path", json::object());
    const json expected = {{"ok", false}, {"error", "Command get_storage_path not found"}, {"type", "string"}};
    EXPECT_EQ(unknown, expected);
    // drop is left unanswered by the fixture, and the bridge rejects the call with its own
    // message.
    EXPECT_EQ(bridgeCall(*driver_, "drop", json::object())["error"], "Command drop was not answered");
    // The script tries to overwrite and delete viewBridge and then checks that it is still there
    // and frozen. "function" results only when both hold, since a failed isFrozen makes the &&
    // return false.
    EXPECT_EQ(driver_->execute("window.viewBridge = null; delete window.viewBridge;"
                               "return Object.isFrozen(window.viewBridge) && typeof window.viewBridge.call;"),
              "function");
    // No path from the page to the host commands.
    EXPECT_EQ(driver_->execute("return typeof window.hostBridge;"), "undefined");
}

TEST_F(FixtureHost, HostCommandsRunThroughInvokeHostAndTheFileStaysSealed) {
    // A 66-character key of "0x" and sixty-four 'c' digits, so a fragment of it is easy to search
    // for in the stored file.
    const std::string key = "0x" + std::string(64, 'c');
    // invoke forwards a host command name and its args through the bridge. On success the
    // command's return is in value.result; on failure the reply holds an error string.
    const auto invoke = [&](const std::string& name, const json& args) {
        return bridgeCall(*driver_, "invoke", {{"name", name}, {"args", args}});
    };
    // Walks the storage lifecycle: nothing is stored, load gives null, save, then load returns the
    // same key.
    EXPECT_EQ(invoke("has_shard_a", json::object())["value"]["result"], false);
    EXPECT_EQ(invoke("load_shard_a", json::object())["value"]["result"], nullptr);
    EXPECT_EQ(invoke("save_shard_a", {{"key", key}})["value"]["result"], nullptr);
    EXPECT_EQ(invoke("load_shard_a", json::object())["value"]["result"], key);
    EXPECT_EQ(invoke("get_storage_path", json::object())["error"], "Command get_storage_path not found");
    // A number where a string key is expected is rejected, and the message names the `key`
    // argument.
    const json badArgs = invoke("save_shard_a", {{"key", 5}});
    EXPECT_NE(badArgs["error"].get<std::string>().find("`key`"), std::string::npos) << badArgs;

    // The keyring session of the test wrapper holds the sealing key; the file never holds the key.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME must be set; the fixture's vault file is expected below it in the
    // com.quorvant.desktop folder.
    ASSERT_NE(dataHome, nullptr);
    const auto file = std::filesystem::path(dataHome) / "com.quorvant.desktop" / "shard_a.vault";
    std::ifstream in(file, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    ASSERT_FALSE(raw.str().empty());
    // Twenty hex digits after the 0x must not appear anywhere in the stored bytes, so the key is
    // not kept as plain text.
    EXPECT_EQ(raw.str().find(key.substr(2, 20)), std::string::npos);
    // Masking with perms::all leaves only the mode bits, which must be exactly owner read and
    // write (0600).
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(invoke("delete_shard_a", json::object())["value"]["result"], true);
    // The second delete finds nothing left and reports false.
    EXPECT_EQ(invoke("delete_shard_a", json::object())["value"]["result"], false);
}

TEST_F(FixtureHost, CopiedTextReachesTheSystemClipboard) {
    // The copy goes through the bridge and the test reads the X clipboard directly, polling up to
    // 50 times at 100 ms, about 5 s.
    ASSERT_TRUE(bridgeCall(*driver_, "copy", {{"text", "0xfeedface copied"}})["ok"]);
    X11Session x;
    std::string text;
    for (int i = 0; i < 50 && text != "0xfeedface copied"; ++i) {
        std::this_thread::sleep_for(100ms);
        text = x.clipboardText();
    }
    EXPECT_EQ(text, "0xfeedface copied");
}

// A secret carries the hint clipboard managers honour, and is taken off the clipboard when its
// time is up, unless something else was copied meanwhile.
TEST_F(FixtureHost, ACopiedSecretIsHintedAndLeavesTheClipboardAgain) {
    X11Session x;
    // Polls the clipboard up to 100 times at 100 ms (about 10 s) and returns the last text read,
    // which differs from expected when time ran out.
    auto waitForText = [&](const std::string& expected) {
        std::string text;
        for (int i = 0; i < 100 && text != expected; ++i) {
            std::this_thread::sleep_for(100ms);
            text = x.clipboardText();
        }
        return text;
    };
    ASSERT_TRUE(bridgeCall(*driver_, "copy", {{"text", "0xsecret-shard-c"}, {"secret", true}})["ok"]);
    ASSERT_EQ(waitForText("0xsecret-shard-c"), "0xsecret-shard-c");
    const auto targets = x.clipboardTargets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "x-kde-passwordManagerHint"), targets.end());
    EXPECT_EQ(x.clipboardContent("x-kde-passwordManagerHint"), "secret");
    // An empty clipboard arrives once the 2 s lifetime set in SetUp has run out.
    EXPECT_EQ(waitForText(""), "");

    // Something else copied after the secret stays.
    ASSERT_TRUE(bridgeCall(*driver_, "copy", {{"text", "0xsecret-again"}, {"secret", true}})["ok"]);
    ASSERT_EQ(waitForText("0xsecret-again"), "0xsecret-again");
    // A plain copy replaces the second secret before its time is up and carries no hint. After 3
    // s, longer than the 2 s lifetime, the clipboard still holds it.
    ASSERT_TRUE(bridgeCall(*driver_, "copy", {{"text", "0xaddress"}})["ok"]);
    ASSERT_EQ(waitForText("0xaddress"), "0xaddress");
    const auto plainTargets = x.clipboardTargets();
    EXPECT_EQ(std::find(plainTargets.begin(), plainTargets.end(), "x-kde-passwordManagerHint"), plainTargets.end());
    std::this_thread::sleep_for(3s);  // past the secret's time
    EXPECT_EQ(x.clipboardText(), "0xaddress");
}

TEST_F(FixtureHost, TheWindowNeverLeavesTheAppOrigin) {
    const std::string start = driver_->url();
    EXPECT_EQ(start, "quorvant://localhost/index.html");
    // Tries a plain http origin, a popup and a file URL in turn. After the 1.5 s pause, the window
    // must still show the app's start page with its ready text.
    driver_->execute("window.location.href = 'http://127.0.0.1:9/elsewhere'; return null;");
    driver_->execute("window.open('http://127.0.0.1:9/popup'); return null;");
    driver_->execute("window.location.href = 'file:///etc/passwd'; return null;");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(driver_->url(), start);
    EXPECT_EQ(driver_->text(driver_->find("#out")), "ready: hello");
}

TEST_F(FixtureHost, APercentEncodedPathFindsItsAsset) {
    // %5F is the percent-encoding of '_', so the path must be decoded to find usdg_logo.png; the
    // navigated document is then the image itself.
    driver_->navigate("quorvant://localhost/usdg%5Flogo.png");
    EXPECT_EQ(driver_->waitFor("return document.contentType;", 20s), "image/png");
    // naturalWidth is returned only once the image has loaded, and 0 keeps waitFor polling; 4 is
    // the width expected of this asset.
    EXPECT_EQ(driver_->waitFor("const i = document.images[0]; return i && i.complete && i.naturalWidth;", 20s), 4);
}

// Website data lives in a fixed folder: the page's storage is there again in the next run.
TEST(FixtureRestart, PageStorageSurvivesAQuitAndANewStart) {
    // The process id makes the mark unique to this run, so a value stored by an earlier run cannot
    // satisfy the check.
    const std::string mark = "kept-" + std::to_string(::getpid());
    {
        // The inner scope ends the first session and stops its driver before the second program
        // starts on the same website data.
        WebDriver first(QV_FIXTURE_BINARY);
        first.waitFor("return document.getElementById('out').textContent.startsWith('ready');", 60s);
        first.execute("localStorage.setItem('quorvant_test_mark', arguments[0]); return null;", json::array({mark}));
    }
    WebDriver second(QV_FIXTURE_BINARY);
    second.waitFor("return document.getElementById('out').textContent.startsWith('ready');", 60s);
    EXPECT_EQ(second.execute("return localStorage.getItem('quorvant_test_mark');"), mark);
    EXPECT_EQ(second.url(), "quorvant://localhost/index.html");
}

TEST(RealProgram, SmokeThroughWebDriver) {
    WebDriver driver(QV_DESKTOP_AUTOMATION_BINARY);
    driver.waitFor("return document.readyState === 'complete' && typeof window.viewBridge === 'object';", 60s);
    EXPECT_EQ(driver.title(), "QUORVANT Desktop");
    // rfind at position 0 works as a starts-with test on the URL.
    EXPECT_EQ(driver.url().rfind("quorvant://localhost/", 0), 0u) << driver.url();

    // Calling ready directly must answer with an object that has a showSplash member.
    const json ready = bridgeCall(driver, "ready", json::object());
    ASSERT_EQ(ready["ok"], true) << ready;
    EXPECT_TRUE(ready["value"].is_object());
    EXPECT_TRUE(ready["value"].contains("showSplash"));
    const json unknown = bridgeCall(driver, "noSuchAction", json::object());
    EXPECT_EQ(unknown["error"], "Command noSuchAction not found");

    // A question of the welcome screen: the click goes to the controller ("set"), and the
    // published change opens the answer.
    const std::string question = "What is a self-custody wallet?";
    // Clickable once nothing (the splash) lies over it.
    driver.waitFor("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('" +
                       question +
                       "'));"
                       "if (!b) return false; const r = b.getBoundingClientRect();"
                       "const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                       "return top !== null && b.contains(top);",
                   30s);
    // Tagging the matching button lets find pick it with a CSS selector, since CSS alone cannot
    // match on text. The question goes in as an argument rather than being spliced into the
    // script.
    driver.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.includes(arguments[0]))"
                   ".setAttribute('data-smoke', '1'); return null;",
                   json::array({question}));
    driver.click(driver.find("button[data-smoke='1']"));
    const std::string answer = "A self-custody wallet gives you exclusive ownership of your digital assets.";
    driver.waitFor("return document.body.innerText.includes('" + answer + "');", 30s);
    EXPECT_NE(driver.text(driver.find("body")).find(answer), std::string::npos);
    driver.screenshot((SCREENSHOTS / "real-program-webdriver.png").string());
}

// The page's policy in the real engine: what an attacker's script or style would try is blocked
// by the policy itself, not only absent from the page. An outside server on loopback records
// whether anything reached it.
TEST(RealProgram, ThePolicyBlocksInlineScriptOutsideStyleAndConnectionsAndInterIsTheSystems) {
    // A local HTTP server that counts requests and serves a stylesheet for any GET; a nonzero
    // count afterwards would mean the page reached outside its origin.
    httplib::Server outside;
    std::atomic<int> reached{0};
    outside.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++reached;
        res.set_content("body { color: red; }", "text/css");
    });
    // Binding first yields the port number before any request. The server then listens on its own
    // thread until stop is called.
    const int port = outside.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { outside.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    json result;
    {
        // The driver lives in its own scope, so the session and program are ended before the
        // server is stopped.
        WebDriver driver(QV_DESKTOP_AUTOMATION_BINARY);
        driver.waitFor("return document.readyState === 'complete' && typeof window.viewBridge === 'object';", 60s);
        // The script records each securitypolicyviolation directive, then tries an inline script,
        // an outside stylesheet and a fetch to the server, and loads each declared font face. It
        // reports 300 ms after all three promises settle, leaving time for pending violation
        // events to arrive.
        result = driver.executeAsync(
            "const done = arguments[arguments.length - 1];"
            "const origin = arguments[0];"
            "const violations = [];"
            "document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));"
            "window.qvInlineRan = false;"
            "const script = document.createElement('script');"
            "script.textContent = 'window.qvInlineRan = true;';"
            "document.head.appendChild(script);"
            "const link = document.createElement('link');"
            "link.rel = 'stylesheet';"
            "link.href = origin + '/outside.css';"
            "const style = new Promise((r) => { link.onload = () => r('loaded'); link.onerror = () => r('blocked'); });"
            "document.head.appendChild(link);"
            "const fetched = fetch(origin + '/outside.json').then(() => 'answered', () => 'blocked');"
            "const fonts = Promise.all([...document.fonts].map((f) => f.load().then(() => f.weight + ' ' + f.status,"
            "  () => f.weight + ' error')));"
            "Promise.all([style, fetched, fonts]).then(([s, f, faces]) => setTimeout(() => done({"
            "  inlineRan: window.qvInlineRan, style: s, fetch: f, faces, violations }), 300));",
            json::array({origin}));
    }
    // stop ends listen_after_bind on the serving thread, so join returns.
    outside.stop();
    serving.join();

    EXPECT_EQ(result["inlineRan"], false) << result;
    EXPECT_EQ(result["style"], "blocked") << result;
    EXPECT_EQ(result["fetch"], "blocked") << result;
    EXPECT_EQ(reached.load(), 0);
    std::string directives;
    // Joins the directives with spaces so each expected one can be searched for as a substring.
    for (const auto& v : result["violations"]) directives += v.get<std::string>() + " ";
    for (const char* directive : {"script-src", "style-src", "connect-src"}) {
        EXPECT_NE(directives.find(directive), std::string::npos) << directive << " in " << directives;
    }
    // Inter's four weights, all found on this system by local().
    std::vector<std::string> faces = result["faces"];
    // Sorting makes the check independent of the order in which document.fonts lists the faces.
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(faces, (std::vector<std::string>{"400 loaded", "500 loaded", "600 loaded", "700 loaded"})) << result;
}

}  // namespace
}  // namespace quorvant::hosttest
