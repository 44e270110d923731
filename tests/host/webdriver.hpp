#pragma once
// A small W3C WebDriver client for driving the real program through WebKitWebDriver:
// one driver process on a free loopback port, one session whose browser is our program
// started with --automation. Failures throw std::runtime_error with the driver's message.

#include "tests/host/x11_session.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvant::hosttest {

class WebDriver {
public:
    /// Starts WebKitWebDriver and a session on `binary args...`.
    explicit WebDriver(const std::string& binary, const std::vector<std::string>& args = {"--automation"});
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
    void click(const std::string& element);
    std::string text(const std::string& element);
    void navigate(const std::string& url);
    std::string title();
    std::string url();
    /// A PNG of the page, written to path.
    void screenshot(const std::string& path);
    /// Ends the session now; later calls fail. Returns once the driver confirmed.
    void quit();

private:
    nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

    int port_ = 0;
    std::unique_ptr<ChildProcess> driver_;
    std::string session_;
};

}  // namespace quorvant::hosttest
