/*
 * Drives the program under test through a WebDriver session and gives the gtest fixture its shared
 * steps. Program launches the program with its own XDG data and cache folders, waits for the page
 * root to fill, then installs a page-side observer that records every toast; later reads and
 * clicks poll injected scripts, and XPath lookups consider only shown nodes. Journey owns the
 * per-test state: an artifacts folder, a mkdtemp scratch folder, a Devnet, and at most one Program
 * at a time, each start numbering new data and cache folders. The free helpers format addresses
 * and amounts the way the window writes them and decode QR images with zbarimg.
 */
#include "tests/e2e/journey.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace quorvant::e2e {

namespace {

// The window title close() polls the X display for; the window counts as gone once no window with
// this title is found.
const std::string TITLE = "QUORVANT - Robinhood Chain";

// An XPath string literal for any text.
std::string quoted(const std::string& text) {
    // XPath 1.0 string literals have no escape, so the delimiter must be the quote kind absent
    // from the text: Don't becomes "Don't" in double quotes, and text holding both kinds cannot be
    // written and throws.
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    throw std::invalid_argument("text with both quote kinds: " + text);
}

// Finds the first node matching an XPath that is shown (has a layout box).
const char* FIND_SHOWN =
    "const r = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);"
    "for (let i = 0; i < r.snapshotLength; i++) {"
    "  const el = r.snapshotItem(i);"
    "  if (el.getClientRects().length > 0) return el;"
    "}"
    "return null;";

// Records every notice the moment it is drawn, so one that leaves after its 4 s is still seen.
const char* WATCH_NOTICES =
    "if (!window.__qvNotices) {"
    "  window.__qvNotices = [];"
    "  const seen = new WeakSet();"
    "  const scan = () => {"
    "    for (const el of document.querySelectorAll('.toast')) {"
    "      if (seen.has(el)) continue;"
    "      seen.add(el);"
    "      const type = ['success', 'error', 'info'].find((t) => el.classList.contains('toast-' + t)) || '';"
    "      const title = el.querySelector('.toast-title');"
    "      const message = el.querySelector('.toast-message');"
    "      window.__qvNotices.push({ type, title: title ? title.textContent : '',"
    "                                message: message ? message.textContent : '' });"
    "    }"
    "  };"
    "  new MutationObserver(scan).observe(document.documentElement, { childList: true, subtree: true });"
    "  scan();"
    "}"
    "return true;";

// Mirrors JavaScript falsiness for the values a script hands back: null, false, 0 and "" count as
// no answer, so waitFor keeps polling, while an empty array or object still ends the wait.
bool truthy(const json& value) { return !(value.is_null() || value == false || value == 0 || value == ""); }

std::string elementId(const json& value) {
    // Pulls the id out of a WebDriver element reference, which the W3C protocol keys by this fixed
    // identifier; a value that is not such a reference throws.
    return value.at("element-6066-11e4-a52e-4f735466cecf").get<std::string>();
}

}  // namespace

std::string lower(std::string text) {
    // Casting to unsigned char first keeps std::tolower's argument in its defined range for bytes
    // above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string freshAddress() {
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result is a
    // failure and the call can repeat for every address.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not initialise");
    // Twenty random bytes become forty lower-case hex digits, high nibble first: a byte 0xa7 gives
    // "a7".
    std::array<unsigned char, 20> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    static const char* digits = "0123456789abcdef";
    std::string address = "0x";
    for (const unsigned char b : bytes) {
        address.push_back(digits[b >> 4]);
        address.push_back(digits[b & 15]);
    }
    return address;
}

// Keeps the first six characters, "0x" plus four hex digits, and the last four:
// "0xabcdef0123456789" gives "0xabcd...6789".
std::string shortAddress(const std::string& address) { return address.substr(0, 6) + "..." + address.substr(address.size() - 4); }

std::string decodeQr(const std::string& dataUrl, const std::filesystem::path& pngPath) {
    const std::string prefix = "data:image/png;base64,";
    // rfind at position 0 is a prefix test; only base64 PNG data URLs pass, and the error shows at
    // most their first 40 characters.
    if (dataUrl.rfind(prefix, 0) != 0) throw std::runtime_error("not a PNG data URL: " + dataUrl.substr(0, 40));
    const std::string base64 = dataUrl.substr(prefix.size());
    // Decoded bytes never outnumber the base64 characters, so a buffer of that length is enough;
    // length then trims it to the real size.
    std::string png(base64.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), base64.data(), base64.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("the data URL is not base64");
    }
    png.resize(length);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before zbarimg reads it.
    std::ofstream(pngPath, std::ios::binary) << png;
    // --raw prints only the decoded payload and -q silences the rest, so standard output is the
    // code's text.
    hosttest::ChildProcess zbar({"/usr/bin/zbarimg", "--raw", "-q", pngPath.string()});
    // Any non-zero exit, including no symbol found, is reported as no code in the image.
    if (zbar.waitExit(30s) != 0) throw std::runtime_error("zbarimg found no code in " + pngPath.string());
    // Trailing line endings after the payload are stripped so the text compares equal to an
    // address or URI.
    std::string text = zbar.standardOutput();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// ---- Program -------------------------------------------------------------------------------

Program::Program(const std::filesystem::path& dataDir, const std::filesystem::path& cacheDir,
                 const std::vector<std::string>& extraEnv) {
    // The program's data and cache locations come from XDG_DATA_HOME and XDG_CACHE_HOME, so both
    // folders are created before it starts.
    std::filesystem::create_directories(dataDir);
    std::filesystem::create_directories(cacheDir);
    std::vector<std::string> env = {"XDG_DATA_HOME=" + dataDir.string(), "XDG_CACHE_HOME=" + cacheDir.string()};
    // Extra variables go after the two XDG entries.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    browser_ = std::make_unique<hosttest::WebDriver>(QV_E2E_PROGRAM, env);
    // The page counts as drawn once #root has at least one child; until then other queries would
    // race the first render.
    waitFor("const root = document.getElementById('root'); return !!root && root.childElementCount > 0;", json::array(),
            SCREEN, "the page to draw");
    // Installed only after the page has drawn; its first scan also records toasts already present.
    browser_->execute(WATCH_NOTICES);
}

Program::~Program() {
    // Exceptions are swallowed because a destructor that throws would terminate the test binary.
    try {
        close();
    } catch (...) {
        // The driver is stopped by the browser's own destructor.
    }
}

void Program::close() {
    // browser_ is reset at the end, so a second close, such as the destructor's after an explicit
    // one, returns here at once.
    if (!browser_) return;
    browser_->quit();
    hosttest::X11Session x;
    // Waits up to 30 s, polling every 100 ms, for the titled window to leave the display; past the
    // deadline it goes on without an error.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (x.findWindow(TITLE) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    browser_.reset();
}

json Program::waitFor(const std::string& script, const json& args, std::chrono::milliseconds deadline,
                      const std::string& what) {
    // The deadline is checked after each attempt, so even a zero deadline runs the script once.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string lastError;
    for (;;) {
        try {
            const json value = browser_->execute(script, args);
            if (truthy(value)) return value;
            // A clean but falsy answer clears the last error, so a timeout message carries an
            // error only when the latest attempt threw.
            lastError.clear();
        } catch (const std::runtime_error& e) {
            lastError = e.what();  // between documents, or a prompt is open
        }
        if (std::chrono::steady_clock::now() > end) {
            throw std::runtime_error("timed out waiting for " + what + (lastError.empty() ? "" : " (" + lastError + ")"));
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::string Program::waitForSimulation() {
    // An empty string is falsy to waitFor, so this keeps polling until the finished simulation's
    // text is non-empty.
    return waitFor("const el = document.querySelector('.sim-done .sim-text'); return el ? el.innerText : '';",
                   json::array(), SCREEN, "the simulation's result");
}

bool Program::shows(const std::string& text) {
    // One immediate check with no waiting; any answer other than JSON true counts as not shown.
    return browser_->execute("return document.body.innerText.includes(arguments[0]);", json::array({text})) == true;
}

void Program::waitForText(const std::string& text, std::chrono::milliseconds deadline) {
    // A substring test on the whole body's visible text, so "Send" is also found inside "Sending".
    waitFor("return document.body.innerText.includes(arguments[0]);", json::array({text}), deadline, "\"" + text + "\"");
}

void Program::waitWithoutText(const std::string& text, std::chrono::milliseconds deadline) {
    waitFor("return !document.body.innerText.includes(arguments[0]);", json::array({text}), deadline,
            "\"" + text + "\" to go");
}

std::string Program::element(const std::string& xpath, std::chrono::milliseconds deadline) {
    // FIND_SHOWN returns null until a shown match exists, so this waits up to deadline, then
    // yields the first shown match in document order.
    return elementId(waitFor(FIND_SHOWN, json::array({xpath}), deadline, xpath));
}

void Program::click(const std::string& xpath) {
    // A notice may lie over the control for its 4 s; a person waits for it to go.
    const auto end = std::chrono::steady_clock::now() + SCREEN;
    for (;;) {
        try {
            // element() runs again on each attempt, fetching a fresh reference and waiting for the
            // node to be shown.
            browser_->click(element(xpath));
            return;
        } catch (const std::runtime_error& e) {
            const bool covered = std::string(e.what()).find("element click intercepted") != std::string::npos;
            // Only an intercepted click is retried, every 250 ms until SCREEN has passed; any
            // other error is rethrown at once.
            if (!covered || std::chrono::steady_clock::now() > end) throw;
        }
        std::this_thread::sleep_for(250ms);
    }
}

void Program::clickButton(const std::string& text) {
    // normalize-space collapses whitespace so the whole visible text must equal text; disabled
    // buttons are excluded, so the click waits until the button is enabled.
    click("//button[normalize-space(.)=" + quoted(text) + " and not(@disabled)]");
}

void Program::clickLabelled(const std::string& label) { click("//*[@aria-label=" + quoted(label) + "]"); }

void Program::typeInField(const std::string& label, const std::string& text) {
    const std::string q = quoted(label);
    // Four alternatives, first shown match wins: an input nested in a label whose text starts with
    // label, the input that label names with for, or an input whose aria-label or placeholder
    // equals label.
    const std::string xpath = "//label[starts-with(normalize-space(.), " + q + ")]//input"
                              " | //input[@id = //label[starts-with(normalize-space(.), " + q + ")]/@for]"
                              " | //input[@aria-label = " + q + "] | //input[@placeholder = " + q + "]";
    browser_->type(element(xpath), text);
}

std::string Program::textOf(const std::string& css) {
    // Does not wait: a missing element or a non-string answer gives "".
    const json text = browser_->execute("const el = document.querySelector(arguments[0]); return el ? el.innerText.trim() : '';",
                                        json::array({css}));
    return text.is_string() ? text.get<std::string>() : "";
}

std::vector<Notice> Program::notices() {
    std::vector<Notice> out;
    for (const auto& n : browser_->execute("return window.__qvNotices || [];")) {
        // Each entry is the object WATCH_NOTICES pushed; a missing key throws.
        out.push_back({n.at("type"), n.at("title"), n.at("message")});
    }
    return out;
}

Notice Program::waitForNotice(const std::string& title, std::chrono::milliseconds deadline) {
    return waitForAnyNotice({title}, deadline);
}

Notice Program::waitForAnyNotice(const std::vector<std::string>& titles, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto all = notices();
        // The search starts after the last notice returned, so each notice is handed out at most
        // once, and unmatched ones passed over before a match are consumed too. Example: with
        // [Copied, Account Initialized] and none taken, waiting for Account Initialized returns
        // the second and sets the mark to 2, so a later wait for Copied needs a new one.
        for (std::size_t i = noticesTaken_; i < all.size(); ++i) {
            if (std::find(titles.begin(), titles.end(), all[i].title) != titles.end()) {
                noticesTaken_ = i + 1;
                return all[i];
            }
        }
        if (std::chrono::steady_clock::now() > end) {
            std::string seen;
            for (const auto& n : all) seen += " [" + n.type + "] " + n.title + ": " + n.message + ";";
            // The message names only the first title but lists every notice recorded, taken or
            // not.
            throw std::runtime_error("no notice \"" + titles.front() + "\"; seen:" + seen);
        }
        std::this_thread::sleep_for(100ms);
    }
}

json Program::state() {
    // executeAsync hands the script a callback as its last argument; the bridge's promise settles
    // into {ok: state} or {error: text}.
    const json answer = browser_->executeAsync(
        "const done = arguments[arguments.length - 1];"
        "window.viewBridge.call('ready', {}).then((s) => done({ ok: s }), (e) => done({ error: String(e) }));");
    // Anything without ok, a rejection included, becomes an exception carrying the whole answer.
    if (!answer.contains("ok")) throw std::runtime_error("ready failed: " + answer.dump());
    return answer["ok"];
}

void Program::screenshot(const std::filesystem::path& path) {
    // The page as it settles: colour fades and chevron turns finished (the endless spins and
    // pulses go on), then two animation frames for the engine to paint.
    browser_->executeAsync(
        "const done = arguments[arguments.length - 1];"
        "const finite = () => document.getAnimations().filter((a) => a.playState === 'running'"
        "  && Number.isFinite(a.effect.getComputedTiming().endTime));"
        "const paint = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
        "Promise.race([Promise.all(finite().map((a) => a.finished.catch(() => null))),"
        "              new Promise((r) => setTimeout(r, 2000))]).then(paint);");
    // Taken only after the script has called done, so the settled frame is the one captured.
    browser_->screenshot(path);
}

// ---- Journey -------------------------------------------------------------------------------

void Journey::SetUp() {
    // Each test gets its own artifacts folder named Suite.Test, emptied first so files from an
    // earlier run never mix in.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    artifacts_ = std::filesystem::path(QV_E2E_ARTIFACTS) / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(artifacts_);
    std::filesystem::create_directories(artifacts_);
    char pattern[] = "/tmp/qv-e2e-XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern then holds the created folder's
    // path.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder");
    scratch_ = pattern;
    // The devnet is built with ETH_PRICE, the price every dollar figure in the window is checked
    // against.
    devnet_ = std::make_unique<Devnet>(QV_E2E_RPC_PORT, QV_E2E_SERVICE_PORT, ETH_PRICE);
}

void Journey::TearDown() {
    // Artifacts are written only for a failed test; a failed screenshot is reported and the logs
    // are still saved.
    if (HasFailure()) {
        if (program_) {
            try {
                program_->screenshot(artifact("failure.png"));
            } catch (const std::exception& e) {
                std::cerr << "no failure screenshot: " << e.what() << "\n";
            }
            std::ofstream(artifact("program.log")) << program_->log();
            std::cerr << "program log (" << artifact("program.log").string() << "):\n" << program_->log() << "\n";
        }
        if (devnet_) std::ofstream(artifact("devnet.log")) << devnet_->log();
    }
    // The program is closed before its devnet stops; the scratch folder is removed with errors
    // ignored so teardown never throws.
    program_.reset();
    devnet_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

Program& Journey::start() {
    // The fresh folder is numbered by the next start: the first start uses data-1.
    dataDir_ = scratch_ / ("data-" + std::to_string(starts_ + 1));
    return start(dataDir_);
}

Program& Journey::start(const std::filesystem::path& dataDir) {
    // Any running program is closed first, so at most one window exists; each start gets a new
    // cache-N while dataDir may be reused. Example: start() then start(dataDir()) gives data-1
    // with cache-1, then data-1 with cache-2.
    program_.reset();
    dataDir_ = dataDir;
    ++starts_;
    program_ = std::make_unique<Program>(dataDir, scratch_ / ("cache-" + std::to_string(starts_)));
    return *program_;
}

Program& Journey::startWith(const std::vector<std::string>& extraEnv) {
    program_.reset();
    // Same numbering as start(), with the extra environment passed on to Program.
    dataDir_ = scratch_ / ("data-" + std::to_string(starts_ + 1));
    ++starts_;
    program_ = std::make_unique<Program>(dataDir_, scratch_ / ("cache-" + std::to_string(starts_)), extraEnv);
    return *program_;
}

void Journey::closeProgram() { program_.reset(); }

std::string Journey::createWallet(std::string* shardCKey) {
    Program& p = program();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.clickButton("Create New Wallet");
    const Notice created = p.waitForNotice("Account Initialized");
    EXPECT_EQ(created.message, "Your 2-of-3 threshold account is ready.");
    p.waitForText("Emergency Backup & 2FA");
    if (shardCKey != nullptr) {
        p.clickLabelled("Show key");
        *shardCKey = p.browser().property(p.element("//input[@aria-label='Shard C (Offline Backup Key)']"), "value");
    }
    p.clickButton("Dismiss");
    // Waiting for the dialog heading to go keeps Receive from being clicked while the dialog still
    // covers the view.
    p.waitWithoutText("Emergency Backup & 2FA");
    return receiveAddress();
}

std::string Journey::receiveAddress() {
    Program& p = program();
    p.clickButton("Receive");
    // The address is read from the dialog's visible text; afterwards the dialog's line is waited
    // away so later clicks are not covered.
    const std::string address = p.browser().text(p.element("//*[contains(@class, 'address-text')]"));
    p.clickButton("Done");
    p.waitWithoutText("Send ETH or USDG on Robinhood Chain to your self-custody address.");
    return address;
}

void Journey::fundAndSync(const std::string& wallet, const std::string& eth, const std::string& usdg) {
    devnet().faucet(wallet, eth, usdg);
    Program& p = program();
    p.clickButton("Sync");
    // The expected total is usdg plus eth at ETH_PRICE in the window's format, and only an exact
    // match of the total's text ends the wait: "1" and "100" give 100 + 2812.34 = "$2,912.34".
    const std::string total = "$" + usdText(std::stod(usdg) + std::stod(eth) * ETH_PRICE);
    p.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText === arguments[0];",
              json::array({total}), SCREEN, "the total " + total);
}

void Journey::pairTwoFactor(const std::string& wallet) {
    Program& p = program();
    p.clickButton("Set Up 2FA");
    EXPECT_EQ(p.waitForNotice("Pairing Ready").message, "Scan the QR code with your authenticator app.");
    // Only waits for the QR image to be shown; its content is not checked here.
    p.element("//img[@alt='Authenticator QR Code']");
    p.typeInField("Enter 6-digit code", devnet().totpCode(wallet));
    p.clickButton("Confirm & Enable");
    EXPECT_EQ(p.waitForNotice("2FA Enabled").message, "Emergency recovery with TOTP is now active.");
    p.waitForText("Two-factor protection is active");
}

Notice Journey::send(const std::string& asset, const std::string& recipient, const std::string& amount) {
    Program& p = program();
    p.clickButton("Send");
    // Waiting for the form's field makes sure the send dialog is open before the asset button is
    // clicked.
    p.waitForText("Recipient Address");
    p.clickButton(asset);
    p.typeInField("Recipient Address", recipient);
    p.typeInField("Amount", amount);
    p.clickButton("Preview Transfer");
    p.waitForSimulation();
    p.clickButton("Confirm & Send");
    // Whichever of the two titles appears first among notices not yet taken is returned; callers
    // check its title.
    return p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
}

std::string amountText(const Amount& units, int decimals, int places) {
    Amount scale = 1;
    // scale = 10^(decimals − places); when places is at least decimals the loop does not run and
    // scale stays 1.
    for (int i = 0; i < decimals - places; ++i) scale *= 10;
    // Adding half the scale before dividing rounds half up: 1234560000000000000 with 18 decimals
    // and 4 places is (1.23456e18 + 5e13) / 1e14 = 12346, shown as "1.2346".
    const Amount rounded = (units + scale / 2) / scale;
    std::string digits = rounded.str();
    // Left-pads so at least one digit precedes the point: rounded 1 with 4 places becomes "00001",
    // then "0.0001".
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, static_cast<std::size_t>(places + 1) - digits.size(), '0');
    return digits.substr(0, digits.size() - static_cast<std::size_t>(places)) + "." +
           digits.substr(digits.size() - static_cast<std::size_t>(places));
}

std::string usdText(double value) {
    char buffer[64];
    // %.2f rounds to cents; the digits before the point are then grouped in threes.
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    const std::string digits = buffer;
    const std::size_t whole = digits.find('.');
    std::string out;
    for (std::size_t i = 0; i < whole; ++i) {
        // A comma goes before each digit whose remaining count is a multiple of three: for
        // "4468.51" whole is 4, so the comma lands before the second digit, giving "4,468.51".
        if (i > 0 && (whole - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out + digits.substr(whole);
}

}  // namespace quorvant::e2e
