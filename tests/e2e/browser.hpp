#pragma once
/// One WebDriver session on the real program: WebKitWebDriver on a free loopback port, whose
/// browser is the program started with --automation and the given extra environment.
/// Beyond tests/host's client it types into fields, answers the page's yes/no prompts and
/// reads element properties. Failures throw std::runtime_error with the driver's message.

#include "tests/host/x11_session.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvant::e2e {

using nlohmann::json;

class Browser {
public:
    /// extraEnv: "NAME=value" entries for the driver and so for the program it starts.
    Browser(const std::string& program, const std::vector<std::string>& extraEnv);
    /// Ends the session (the program closes its window) and stops the driver.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    json execute(const std::string& script, json args = json::array());
    /// The script's last argument is the callback; returns what it was called with.
    json executeAsync(const std::string& script, json args = json::array());

    /// Element ids, by XPath; empty when none matches.
    std::vector<std::string> findAll(const std::string& xpath);
    void click(const std::string& element);
    /// Types text into the element as key presses.
    void type(const std::string& element, const std::string& text);
    std::string text(const std::string& element);
    json property(const std::string& element, const std::string& name);

    /// The text of the page's open yes/no prompt; throws when none is open.
    std::string promptText();
    void acceptPrompt();
    void dismissPrompt();

    /// A PNG of the page, written to path.
    void screenshot(const std::string& path);
    /// Resizes the program's window (its outer size); returns the size the window took.
    std::pair<int, int> setWindowSize(int width, int height);
    /// Ends the session now (idempotent).
    void quit();
    /// What the driver and the program it started wrote to standard error.
    std::string log() const;

private:
    json command(const std::string& method, const std::string& path, const json& body = nullptr);

    int port_ = 0;
    std::unique_ptr<hosttest::ChildProcess> driver_;
    std::string session_;
};

}  // namespace quorvant::e2e
