#pragma once
// Test helpers for the real program under Xvfb: find its window, read its size and title,
// capture it to PNG, close it like a window manager would, press keys (XTest); and run a
// child process with a deadline.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace quorvant::hosttest {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::size_t distinctColours() const;
    void savePng(const std::filesystem::path& path) const;
};

class X11Session {
public:
    X11Session();  // the display named by $DISPLAY
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    /// A viewable top-level window whose title (_NET_WM_NAME or WM_NAME) is title.
    std::optional<unsigned long> findWindow(const std::string& title);
    std::optional<unsigned long> waitForWindow(const std::string& title, std::chrono::milliseconds deadline);
    std::pair<int, int> size(unsigned long window);
    std::string title(unsigned long window);
    /// The window's pixels as shown on screen.
    Image capture(unsigned long window);
    /// Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button does.
    void requestClose(unsigned long window);
    /// Presses and releases keys on the focused window: X keysym names joined by "+",
    /// such as "Return" or "Alt_L+y" (held in order, released in reverse).
    void pressKey(const std::string& keys);
    void focus(unsigned long window);
    /// The text the CLIPBOARD selection's owner hands out (empty when there is none).
    std::string clipboardText() { return clipboardContent("UTF8_STRING"); }
    /// The bytes the CLIPBOARD selection's owner hands out for target (empty when none).
    std::string clipboardContent(const std::string& target);
    /// The names of the targets the CLIPBOARD selection's owner offers.
    std::vector<std::string> clipboardTargets();

private:
    ::_XDisplay* display_;
};

class ChildProcess {
public:
    /// Starts argv[0] with the current environment plus extra ("NAME=value"; "NAME=" unsets).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The exit status, or nothing when still running at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds deadline);
    bool running();
    std::string standardError() const;
    std::string standardOutput() const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

}  // namespace quorvant::hosttest
