#pragma once
/// A small W3C WebDriver client for driving the real program through WebKitWebDriver: one
/// driver process on a free loopback port, one session whose browser is the program started
/// with --automation and any extra environment. Prompts stay open until the caller answers
/// them. Failures throw std::runtime_error with the driver's message.

#include "tests/host/x11_session.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvant::hosttest {

class WebDriver {
public:
    /// Starts WebKitWebDriver and a session on `binary --automation`; extraEnv holds
    /// "NAME=value" entries for the driver and so for the program it starts.
    explicit WebDriver(const std::string& binary, const std::vector<std::string>& extraEnv = {});
    /// Ends the session (the program closes its window) and stops the driver.
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    /// Runs script in the page (its arguments as `arguments`) and returns its value.
    nlohmann::json execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    /// Runs script whose last argument is a callback; returns what it was called with.
    nlohmann::json executeAsync(const std::string& script, nlohmann::json args = nlohmann::json::array());
    /// Polls script until it returns something truthy; returns that value.
    nlohmann::json waitFor(const std::string& script, std::chrono::milliseconds deadline);

    /// The element matching a CSS selector (its WebDriver id).
    std::string find(const std::string& cssSelector);
    /// Element ids, by XPath; empty when none matches.
    std::vector<std::string> findAll(const std::string& xpath);
    void click(const std::string& element);
    /// Types text into the element as key presses.
    void type(const std::string& element, const std::string& text);
    /// Presses and releases each key of keys in turn, wherever focus is, as a keyboard does
    /// (WebDriver key actions). keys is UTF-8; the named keys below are code points of it.
    void pressKeys(const std::string& keys);
    /// Holds the keys down together in order, then releases them (Shift+Tab).
    void chord(const std::vector<std::string>& keys);
    static constexpr const char* TAB = "\xEE\x80\x84";     // U+E004
    static constexpr const char* ENTER = "\xEE\x80\x87";   // U+E007
    static constexpr const char* SHIFT = "\xEE\x80\x88";   // U+E008
    static constexpr const char* ESCAPE = "\xEE\x80\x8C";  // U+E00C
    std::string text(const std::string& element);
    nlohmann::json property(const std::string& element, const std::string& name);

    void navigate(const std::string& url);
    std::string title();
    std::string url();

    /// The text of the page's open yes/no prompt; throws when none is open.
    std::string promptText();
    void acceptPrompt();
    void dismissPrompt();

    /// A PNG of the page, written to path.
    void screenshot(const std::string& path);
    /// Resizes the program's window (its outer size); returns the size the window took.
    std::pair<int, int> setWindowSize(int width, int height);
    /// Ends the session now (idempotent); returns once the driver confirmed.
    void quit();
    /// What the driver and the program it started wrote to standard error.
    std::string log() const;

private:
    nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

    int port_ = 0;
    std::unique_ptr<ChildProcess> driver_;
    std::string session_;
};

}  // namespace quorvant::hosttest
