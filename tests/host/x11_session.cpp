/*
 * Drives a live X server for host tests and runs the program under test as a child process.
 * X11Session owns one display connection, opened from $DISPLAY in the constructor, and every query
 * goes through it. Windows are found by walking the window tree and matching titles; they can then
 * be sized, captured to an Image, sent close requests, focused or fed XTest key events, and the
 * CLIPBOARD is read through a throwaway requestor window. Image holds packed RGB rows that can be
 * counted or written as PNG. ChildProcess spawns a program with an edited environment, sends its
 * stdout and stderr to files in a private temporary directory, reaps it by polling and kills it on
 * destruction.
 */
#include "tests/host/x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// The spawning process's environment, which ChildProcess copies and edits to build the child's
// environment.
extern char** environ;

namespace quorvant::hosttest {

// Packs each pixel's three bytes into one 0xRRGGBB key and counts the distinct keys: bytes 0x12,
// 0x34, 0x56 give 0x123456. The i + 2 bound skips a trailing group shorter than three bytes.
std::size_t Image::distinctColours() const {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        colours.insert((std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
    }
    return colours.size();
}

// Writes 8-bit RGB rows with libpng. rgb must hold width * height * 3 bytes laid out row by row,
// which is how capture fills it.
void Image::savePng(const std::filesystem::path& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Row y starts y * width * 3 bytes into the buffer: with width 10, row 2 begins at byte
        // 60.
        png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t(y) * width * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

namespace {

// Xlib's default handler ends the process on any protocol error. Windows come and go between
// listing them and asking about them (the program opens and closes its own), so an error about
// a window that just went is ordinary here: the call that made it reports failure instead.
int ignoreVanishedWindows(Display*, XErrorEvent* error) {
    // These three codes are the ones a vanished or unviewable window raises. Any other error is
    // printed first, and returning 0 in both cases lets the process go on.
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
    char text[256];
    XGetErrorText(error->display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
    return 0;
}

}  // namespace

// XOpenDisplay(nullptr) takes the display from $DISPLAY. XSetErrorHandler installs the handler for
// the whole process, not just this connection.
X11Session::X11Session() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    XSetErrorHandler(&ignoreVanishedWindows);
}

X11Session::~X11Session() { XCloseDisplay(display_); }

// Tries _NET_WM_NAME as UTF8_STRING first, reading up to 1024 32-bit units (4096 bytes). It falls
// back to WM_NAME through XFetchName when that read fails or yields no data. A window with neither
// property gets an empty string.
std::string X11Session::title(unsigned long window) {
    Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return text;
    }
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

// Searches depth first from the root. A child that is viewable and carries the wanted title is
// returned at once. Any other child, mapped or not, is searched in turn, so a match nested inside
// a frame window is still found. The first match in XQueryTree's child order wins.
std::optional<unsigned long> X11Session::findWindow(const std::string& wanted) {
    std::function<std::optional<unsigned long>(Window)> search = [&](Window parent) -> std::optional<unsigned long> {
        Window root, parentOut, *children = nullptr;
        unsigned int count = 0;
        // XQueryTree fails for a window destroyed since its parent was listed. That branch then
        // counts as empty instead of ending the whole search.
        if (!XQueryTree(display_, parent, &root, &parentOut, &children, &count)) return std::nullopt;
        std::optional<unsigned long> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // XGetWindowAttributes returns 0 for a window that has just gone, and the error
            // handler keeps that from ending the process. Such a child is not matched; it is only
            // searched, and there XQueryTree fails.
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                title(children[i]) == wanted) {
                found = children[i];
            } else {
                found = search(children[i]);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    };
    // XSync makes the server handle every earlier request before the tree is read, so windows this
    // connection just acted on are seen in their new state.
    XSync(display_, False);
    return search(DefaultRootWindow(display_));
}

// Polls findWindow every 50 ms until the deadline. With a zero deadline the loop condition is
// already false, so no search is made and nothing is returned.
std::optional<unsigned long> X11Session::waitForWindow(const std::string& wanted, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (auto window = findWindow(wanted)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Returns the window's inside width and height, without its border. A window that has gone throws
// instead of returning zeros.
std::pair<int, int> X11Session::size(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) throw std::runtime_error("the window has gone");
    return {attributes.width, attributes.height};
}

// Reads the window's whole area with XGetImage and converts each pixel to three bytes. An
// unviewable window makes XGetImage fail with BadMatch; the handler silences that error, so the
// null result turns into the exception below.
Image X11Session::capture(unsigned long window) {
    const auto [width, height] = size(window);
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("cannot capture the window");
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel is masked, then shifted by 16, 8 or 0, which matches masks 0xff0000,
            // 0x00ff00 and 0x0000ff. For example, pixel 0x123456 gives red 0x12, green 0x34 and
            // blue 0x56.
            const unsigned long pixel = XGetPixel(image, x, y);
            // The destination index is (y * width + x) * 3: with width 10, pixel (2, 1) lands at
            // byte 36.
            std::uint8_t* p = &out.rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            p[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return out;
}

// Builds the ICCCM WM_PROTOCOLS client message, with WM_DELETE_WINDOW in l[0] and a timestamp in
// l[1], in the form a window manager sends. With an empty event mask, XSendEvent delivers it to
// the client that created the window.
void X11Session::requestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    // Flushed because nothing after this call waits on the connection; otherwise the message would
    // sit in Xlib's buffer.
    XFlush(display_);
}

// If the focused window later goes, focus reverts to its parent. Flushed so the change reaches the
// server before any keys are faked.
void X11Session::focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
}

// Splits keys on '+', maps each keysym name to a keycode, presses them all in order and releases
// them in reverse. For example, "Alt_L+y" presses Alt_L, presses y, releases y, then releases
// Alt_L. Key events go to whichever window has the focus, so call focus first.
void X11Session::pressKey(const std::string& keys) {
    std::vector<KeyCode> codes;
    std::size_t start = 0;
    while (start <= keys.size()) {
        const std::size_t plus = keys.find('+', start);
        // Takes the text up to the next '+', or to the end for the last name. A leading, doubled
        // or trailing '+' yields an empty name.
        const std::string name = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XFlush(display_);
}

// Asks for the TARGETS conversion and turns each returned atom into its name. Atoms the server
// cannot name are skipped.
std::vector<std::string> X11Session::clipboardTargets() {
    const std::string atoms = clipboardContent("TARGETS");
    std::vector<std::string> names;
    // 32-bit format properties come back as an array of long.
    for (std::size_t at = 0; at + sizeof(long) <= atoms.size(); at += sizeof(long)) {
        long atom = 0;
        std::memcpy(&atom, atoms.data() + at, sizeof atom);
        if (char* name = XGetAtomName(display_, static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

// Creates an unmapped 1x1 window to receive the answer and asks the CLIPBOARD owner to convert to
// the target atom into the QV_CLIPBOARD property on that window. It then polls for SelectionNotify
// every 20 ms for up to 5 seconds. No owner, a refusal and a time-out all give an empty string.
std::string X11Session::clipboardContent(const std::string& target) {
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, target.c_str(), False);
    const Atom property = XInternAtom(display_, "QV_CLIPBOARD", False);
    const Window requestor =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display_, clipboard, utf8, property, requestor, CurrentTime);
    XFlush(display_);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        XEvent event;
        // XCheckTypedWindowEvent does not block. That is why the loop sleeps between checks and
        // can stop at the deadline.
        if (XCheckTypedWindowEvent(display_, requestor, SelectionNotify, &event)) {
            // A property of None means the owner refused or there was no owner.
            if (event.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                // Reads up to 1 << 20 32-bit units and deletes the property as it reads, so a
                // later call starts from nothing.
                XGetWindowProperty(display_, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                if (data != nullptr) {
                    // Xlib hands back 32-bit items as longs and 16-bit items as shorts, so count
                    // is scaled by the in-memory size. For example, 3 items of format 32 on a host
                    // with 8-byte longs give 24 bytes.
                    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
                    text.assign(reinterpret_cast<char*>(data), count * unit);
                    XFree(data);
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The requestor window is destroyed on every path, the time-out included.
    XDestroyWindow(display_, requestor);
    return text;
}

namespace {

// Reads the whole file from the start on each call, so it returns whatever the child has written
// so far.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Makes a private directory under /tmp for the child's output, builds its environment, and spawns
// it with stdout and stderr redirected into files there.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    char pattern[] = "/tmp/qv-child-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    out_ = dir / "stdout";
    err_ = dir / "stderr";
    std::vector<std::string> env;
    // Copies each current variable unless an extra entry names it. With extras {"DISPLAY=:99",
    // "HOME="}, both DISPLAY and HOME are dropped at this step.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& extra : extraEnv) {
        // Only extras with a value are added back, so DISPLAY=:99 is set, and HOME= leaves HOME
        // unset.
        if (extra.back() != '=') env.push_back(extra);
    }
    // These char pointers point into argv and env, which outlive the posix_spawn call below.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens run in the child before its program starts. Descriptors 1 and 2 go to the files,
    // and the test process's own streams are untouched.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. It reports
    // failure through its return value, not through errno.
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
}

// Kills a child that is still running and waits up to 5 seconds to reap it. It then removes the
// temporary directory together with both output files.
ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
    std::filesystem::remove_all(out_.parent_path());
}

// Polls once without waiting. A child found to have exited here is reaped and its status kept, so
// later waitExit calls return that status.
bool ChildProcess::running() { return !waitExit(std::chrono::milliseconds(0)).has_value() && !status_; }

// Reaps with WNOHANG every 20 ms until the child exits or the deadline passes. The status is
// stored because a process can be reaped only once; after that, each call returns the stored value
// at once. A normal exit gives its exit code and a signal gives 128 plus its number, so SIGKILL
// (9) gives 137.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string ChildProcess::standardError() const { return readAll(err_); }
std::string ChildProcess::standardOutput() const { return readAll(out_); }

}  // namespace quorvant::hosttest
