/*
 * Implements the W3C WebDriver client declared in the header by speaking HTTP to a WebKitWebDriver
 * child process on loopback. The constructor picks a port, starts the driver, polls /status until
 * it answers and then opens one session whose id later calls splice into their paths. Each public
 * method builds a JSON body and goes through command, which turns transport failures, non-200
 * answers and driver errors into std::runtime_error and hands back only the answer's value member.
 * quit and the destructor end the session and then stop the driver.
 */
#include "tests/host/webdriver.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace quorvant::hosttest {

namespace {

using nlohmann::json;

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Short-circuiting keeps bind and getsockname from running on a failed socket; any of the
    // three failing ends in the throw below, after any open descriptor is closed.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

// Decodes standard Base64 by shifting six bits per alphabet character into value and emitting a
// byte whenever at least eight are pending. Padding and any other character outside the alphabet
// are skipped. Example: "QQ==": Q is index 16, so after two characters value is 1040 with bits 4,
// and (1040 >> 4) & 0xFF gives 65, one byte 'A'.
std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits starts at -8 so nothing is emitted until 8 bits have arrived. After one character bits
    // is -2; after the second it is 4, meaning four surplus low bits stay in value for the next
    // byte.
    int value = 0, bits = -8;
    for (const char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) continue;
        value = (value << 6) + static_cast<int>(index);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// The member name under which the driver's answers carry an element reference; find and findAll
// return the id stored there.
const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

WebDriver::WebDriver(const std::string& binary, const std::vector<std::string>& extraEnv) {
    // The port is chosen before the driver starts because it is passed on the driver's command
    // line, and every later request goes to it.
    port_ = freeLoopbackPort();
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_), "--host=local"},
        extraEnv);
    // Waits up to 30 s for GET /status to answer 200, retrying every 50 ms with a fresh client. It
    // gives up early when the driver process has already exited, and the thrown message carries
    // the driver's standard error.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        httplib::Client client("127.0.0.1", port_);
        if (auto status = client.Get("/status"); status && status->status == 200) break;
        if (std::chrono::steady_clock::now() > end || !driver_->running()) {
            throw std::runtime_error("WebKitWebDriver did not start: " + driver_->standardError());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Prompts stay open until the caller answers them, as a person would.
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"unhandledPromptBehavior", "ignore"},
            {"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array({"--automation"})}}}}}}}};
    // Opening the session launches the program as the browser; the session id in the answer
    // becomes the path prefix of the page commands.
    session_ = command("POST", "/session", capabilities).at("sessionId").get<std::string>();
}

// Cleanup does not let quit's failure escape. The driver then gets SIGTERM, and SIGKILL follows
// when waitExit's result after up to 10 s tests false.
WebDriver::~WebDriver() {
    try {
        quit();
    } catch (...) {
        // The program may already be gone; the driver is stopped below either way.
    }
    ::kill(driver_->pid(), SIGTERM);
    if (!driver_->waitExit(std::chrono::seconds(10))) {
        ::kill(driver_->pid(), SIGKILL);
    }
}

void WebDriver::quit() {
    if (session_.empty()) return;
    // session_ is cleared before the DELETE is sent, so a second quit, including the destructor's,
    // does nothing even if this request throws.
    const std::string session = session_;
    session_.clear();
    command("DELETE", "/session/" + session);
}

// Sends one request with a 90 s read timeout and returns the answer's value member, or null when
// the body has none or is not JSON. Only GET and DELETE are matched by name; any other method goes
// out as POST, and a null body is sent as "{}".
json WebDriver::command(const std::string& method, const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(90));
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!result) {
        throw std::runtime_error(method + " " + path + ": no answer from WebKitWebDriver");
    }
    // Parsing without exceptions lets a non-JSON body fall through to the status check and be
    // quoted raw in the error.
    const json answer = json::parse(result->body, nullptr, false);
    if (result->status != 200) {
        // A driver error answer carries value.error and value.message, which are joined as "error:
        // message"; any other failing body is reported as it came.
        const std::string message = answer.is_object() && answer.contains("value") && answer["value"].is_object()
                                        ? answer["value"].value("error", "") + ": " + answer["value"].value("message", "")
                                        : result->body;
        throw std::runtime_error(method + " " + path + " failed: " + message);
    }
    return answer.is_object() && answer.contains("value") ? answer["value"] : json();
}

json WebDriver::execute(const std::string& script, json args) {
    return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

json WebDriver::executeAsync(const std::string& script, json args) {
    return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

// Polls script every 100 ms until its value is truthy in the JavaScript sense for scalars. null,
// false, 0 and "" keep polling; any other value, including an empty array or object, is returned.
// A runtime_error from execute counts as falsy, so a reload mid-poll does not end the wait.
// Passing the deadline throws with the script in the message.
json WebDriver::waitFor(const std::string& script, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        json value;
        try {
            value = execute(script);
        } catch (const std::runtime_error&) {
            value = nullptr;  // the page may be between documents
        }
        const bool truthy = !(value.is_null() || value == false || value == 0 || value == "");
        if (truthy) return value;
        if (std::chrono::steady_clock::now() > end) {
            throw std::runtime_error("timed out waiting for: " + script);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Finds the first match by CSS selector. When nothing matches, the driver answers with an error
// status, which command turns into a throw.
std::string WebDriver::find(const std::string& cssSelector) {
    const json found =
        command("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", cssSelector}});
    return found.at(ELEMENT_KEY).get<std::string>();
}

// Uses the plural endpoint, which answers with an array, so no match gives an empty vector rather
// than a throw.
std::vector<std::string> WebDriver::findAll(const std::string& xpath) {
    const json found = command("POST", "/session/" + session_ + "/elements", {{"using", "xpath"}, {"value", xpath}});
    std::vector<std::string> ids;
    for (const auto& element : found) ids.push_back(element.at(ELEMENT_KEY).get<std::string>());
    return ids;
}

void WebDriver::type(const std::string& element, const std::string& text) {
    command("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
}

namespace {

// The code points of UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two, below
        // 0xF0 three, else four. For example, "é" starts with 0xC3 and is taken as two bytes, and
        // TAB's 0xEE lead makes it three.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

json keyActions(const json& steps) {
    // Wraps the steps as one key input source named "keyboard" in a W3C actions body; pressKeys
    // and chord both send their steps through it.
    return {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}};
}

}  // namespace

// Each code point becomes a keyDown followed by its keyUp, so "ab" sends a down, a up, b down, b
// up in a single actions request.
void WebDriver::pressKeys(const std::string& keys) {
    json steps = json::array();
    for (const auto& key : codePoints(keys)) {
        steps.push_back({{"type", "keyDown"}, {"value", key}});
        steps.push_back({{"type", "keyUp"}, {"value", key}});
    }
    command("POST", "/session/" + session_ + "/actions", keyActions(steps));
}

// Presses keys in the given order and releases them in reverse, so {SHIFT, TAB} gives Shift down,
// Tab down, Tab up, Shift up.
void WebDriver::chord(const std::vector<std::string>& keys) {
    json steps = json::array();
    for (const auto& key : keys) steps.push_back({{"type", "keyDown"}, {"value", key}});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) steps.push_back({{"type", "keyUp"}, {"value", *it}});
    command("POST", "/session/" + session_ + "/actions", keyActions(steps));
}

json WebDriver::property(const std::string& element, const std::string& name) {
    return command("GET", "/session/" + session_ + "/element/" + element + "/property/" + name);
}

std::string WebDriver::promptText() { return command("GET", "/session/" + session_ + "/alert/text").get<std::string>(); }

void WebDriver::acceptPrompt() { command("POST", "/session/" + session_ + "/alert/accept", json::object()); }

void WebDriver::dismissPrompt() { command("POST", "/session/" + session_ + "/alert/dismiss", json::object()); }

// The answer is the window rectangle after the resize; a missing width or height reads as 0.
std::pair<int, int> WebDriver::setWindowSize(int width, int height) {
    const json rect = command("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
    return {rect.value("width", 0), rect.value("height", 0)};
}

std::string WebDriver::log() const { return driver_->standardError(); }

void WebDriver::click(const std::string& element) {
    command("POST", "/session/" + session_ + "/element/" + element + "/click", json::object());
}

std::string WebDriver::text(const std::string& element) {
    return command("GET", "/session/" + session_ + "/element/" + element + "/text").get<std::string>();
}

void WebDriver::navigate(const std::string& url) { command("POST", "/session/" + session_ + "/url", {{"url", url}}); }

std::string WebDriver::title() { return command("GET", "/session/" + session_ + "/title").get<std::string>(); }

std::string WebDriver::url() { return command("GET", "/session/" + session_ + "/url").get<std::string>(); }

// The driver returns the PNG as Base64 text; it is decoded here and written byte for byte,
// replacing any file at path.
void WebDriver::screenshot(const std::string& path) {
    const std::string png = decodeBase64(command("GET", "/session/" + session_ + "/screenshot").get<std::string>());
    std::ofstream(path, std::ios::binary) << png;
}

}  // namespace quorvant::hosttest
