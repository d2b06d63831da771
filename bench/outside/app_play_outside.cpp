// Footage playback as a user sees it. The built program runs on a private X
// server (Xvfb) with a project holding one H.264 clip of the composition's
// size; a Space key press starts playback, and the benchmark reads the
// screen from outside the program, never its counters. Each frame of the
// clip carries its own number in a band across its top (large black and
// white cells on a magenta ground: a white guard, the number's Gray code, a
// parity cell and a black guard), so every capture of the viewer tells which
// frame is on screen. The figure is how often the picture on screen changed
// to another frame, per second of playback, against min(30, the rate at
// which FFmpeg alone decodes the same file), FFmpeg measured just before the
// playback beside the same load:
// - "x_decoder": quiet (target >= 0.9);
// - "x_decoder_heavy": beside three busy threads per processor, in this
//   process as other programs' builds would run them (target >= 0.5); the
//   load average is printed with it.
// The reading is checked before each row plays: the viewer's picture of
// frame 0, then of frame 1 (the program's next-frame key), must read back as
// 0 and 1, else the row reports an error instead of a figure.
// BM_OutsideTextLayers plays a composition of 5,000 text layers and counts
// the changes of the viewer's picture on screen against the library's draw.
// BM_OutsideEditTextLayers adds a layer to a composition of 5,000 text
// layers through the program's shortcut and times, from outside, the gaps in
// the window's answers to a window manager's ping and the picture's change.
// Needs the built program, Xvfb and xdotool (scripts/setup.sh installs them).
// TARN_BENCH_CLIP_DIR keeps the coded clips in that folder for later runs.
#include "core/base/thread_pool.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "core/scene/scene_frame.h"
#include "media/writer.h"
#include "preview/preview.h"
#include "preview/render_thread.h"

#include "busy_machine.h"
#include "drifting_frame.h"
#include "ffmpeg_codec.h"
#include "headless_program.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (Bool, Status, None) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace tarn;
using bench::BusyThreads;
using bench::loadAverage;
using Clock = std::chrono::steady_clock;

constexpr int kClipFrames = 120; // four seconds at 30 fps
constexpr double kPlaySeconds = 3.5;
// The bound on every wait for the program: a busy machine is slow, but a
// program that never answers ends the row instead of hanging it.
constexpr double kPatience = 60;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The watching thread ahead of the busy threads and the program where the
// system allows it: the observer's own waits would otherwise count as the
// program's. The priority goes back at the end of the scope, so threads
// started later (FFmpeg's, the busy ones) start at the usual one.
class WatchClosely {
public:
  WatchClosely() {
    errno = 0;
    before_ = getpriority(PRIO_PROCESS, id_);
    if (errno == 0) raised_ = setpriority(PRIO_PROCESS, id_, -10) == 0;
  }
  ~WatchClosely() {
    if (raised_) setpriority(PRIO_PROCESS, id_, before_);
  }
  WatchClosely(const WatchClosely&) = delete;
  WatchClosely& operator=(const WatchClosely&) = delete;

private:
  const id_t id_ = id_t(gettid());
  int before_ = 0;
  bool raised_ = false;
};

// ---------------------------------------------------------------------------
// The frame number drawn into the clip and read back from the screen.

// The band is the top eighth of the frame, split into kColumns equal
// columns. Columns 1 to kCells hold one cell each over the middle half of
// the band's height; the first and last columns are ground only, so the
// band's full width can be found on screen as one run of the ground colour.
constexpr int kBits = 10; // frames 0 to 1023
constexpr int kCells = kBits + 3;
constexpr int kColumns = kCells + 2;

// White guard, the Gray code (highest bit first), a parity cell making the
// ones of code and parity even, black guard. Neighbouring frames differ in
// one cell, so a picture blended from two of them reads as one of them or
// fails its parity; it never reads as a third frame.
std::array<bool, kCells> codeCells(int frame) {
  std::array<bool, kCells> cells{};
  const unsigned gray = unsigned(frame) ^ (unsigned(frame) >> 1);
  cells[0] = true;
  bool parity = false;
  for (int b = 0; b < kBits; ++b) {
    const bool bit = (gray >> (kBits - 1 - b)) & 1u;
    cells[std::size_t(1 + b)] = bit;
    parity ^= bit;
  }
  cells[kBits + 1] = parity;
  cells[kBits + 2] = false;
  return cells;
}

// The frame whose cells these are, or -1 when the guards or the parity do
// not hold.
int frameOfCells(const std::array<bool, kCells>& cells) {
  if (!cells[0] || cells[kBits + 2]) return -1;
  unsigned gray = 0;
  bool parity = false;
  for (int b = 0; b < kBits; ++b) {
    const bool bit = cells[std::size_t(1 + b)];
    gray = gray << 1 | unsigned(bit);
    parity ^= bit;
  }
  if (parity != cells[kBits + 1]) return -1;
  unsigned frame = 0;
  for (; gray; gray >>= 1)
    frame ^= gray;
  return int(frame);
}

// Draws the band of `frame` over the top of an RGBA picture.
void drawCode(std::vector<std::uint8_t>& rgba, int w, int h, int frame) {
  const std::array<bool, kCells> cells = codeCells(frame);
  const int band = h / 8;
  for (int y = 0; y < band; ++y) {
    const bool cellRow = y >= band / 4 && y < band - band / 4;
    for (int x = 0; x < w; ++x) {
      const int column = int(std::int64_t(x) * kColumns / w);
      // A margin of an eighth of a column each side keeps cells apart.
      const std::int64_t inColumn = std::int64_t(x) * kColumns - std::int64_t(column) * w;
      const bool inCell = cellRow && column >= 1 && column <= kCells && inColumn * 8 >= w &&
                          inColumn * 8 < 7 * std::int64_t(w);
      std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      if (inCell) {
        const std::uint8_t v = cells[std::size_t(column - 1)] ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      } else {
        p[0] = 255;
        p[1] = 0;
        p[2] = 255;
      }
      p[3] = 255;
    }
  }
}

// A picture read from the screen: 0xRRGGBB per pixel.
struct Capture {
  int x = 0, y = 0, width = 0, height = 0; // where on the screen
  std::vector<std::uint32_t> rgb;

  bool contains(int sx, int sy) const {
    return sx >= x && sy >= y && sx < x + width && sy < y + height;
  }
  std::uint32_t at(int sx, int sy) const {
    return rgb[std::size_t(sy - y) * std::size_t(width) + std::size_t(sx - x)];
  }
};

int red(std::uint32_t c) {
  return int(c >> 16 & 0xFF);
}
int green(std::uint32_t c) {
  return int(c >> 8 & 0xFF);
}
int blue(std::uint32_t c) {
  return int(c & 0xFF);
}

// The band's magenta after H.264's limited range and the viewer's filtering;
// neither the clip's other pixels nor the interface come near it.
bool isGround(std::uint32_t c) {
  return red(c) > 170 && blue(c) > 170 && green(c) < 90;
}

// Where the band lies on the screen.
struct Band {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // right and bottom exclusive
  double columnWidth() const { return double(x1 - x0) / kColumns; }
  int cellRow() const { return (y0 + y1) / 2; }
  // The rows a capture of the cells needs.
  int sampleHalfHeight() const { return std::max(1, (y1 - y0) / 10); }
};

// The band in a capture of the window: the longest run of the ground colour
// along a row gives its width, the ground in its first column its height,
// which must match the clip's proportions. Empty when there is none.
std::optional<Band> findBand(const Capture& c, double heightPerWidth) {
  int bestY = -1, bestX = 0, bestLength = 0;
  for (int y = c.y; y < c.y + c.height; ++y) {
    int run = 0;
    for (int x = c.x; x < c.x + c.width; ++x) {
      run = isGround(c.at(x, y)) ? run + 1 : 0;
      if (run > bestLength) {
        bestLength = run;
        bestX = x - run + 1;
        bestY = y;
      }
    }
  }
  // The band is fifteen columns across: shorter runs cannot be read.
  if (bestLength < kColumns * 4) return std::nullopt;
  Band band;
  band.x0 = bestX;
  band.x1 = bestX + bestLength;
  const int x = band.x0 + int(band.columnWidth() / 2);
  band.y0 = bestY;
  while (c.contains(x, band.y0 - 1) && isGround(c.at(x, band.y0 - 1)))
    --band.y0;
  band.y1 = bestY + 1;
  while (c.contains(x, band.y1) && isGround(c.at(x, band.y1)))
    ++band.y1;
  const double expected = heightPerWidth * double(bestLength);
  const double height = double(band.y1 - band.y0);
  if (height < 0.75 * expected || height > 1.25 * expected) return std::nullopt;
  return band;
}

// The frame number the capture shows in the band, or -1 when a cell is
// neither clearly white nor clearly black or the code does not hold.
int readFrame(const Capture& c, const Band& band) {
  std::array<bool, kCells> cells{};
  const double column = band.columnWidth();
  const int halfW = std::max(1, int(column / 8)), halfH = band.sampleHalfHeight();
  const int cy = band.cellRow();
  for (int i = 0; i < kCells; ++i) {
    const int cx = band.x0 + int(column * (i + 1.5));
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - halfH; y <= cy + halfH; ++y)
      for (int x = cx - halfW; x <= cx + halfW; ++x) {
        if (!c.contains(x, y)) return -1;
        const std::uint32_t p = c.at(x, y);
        r += red(p);
        g += green(p);
        b += blue(p);
        ++n;
      }
    r /= n;
    g /= n;
    b /= n;
    const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
    if (hi - lo > 60) return -1; // a cell is grey, never coloured
    if (lo > 160)
      cells[std::size_t(i)] = true;
    else if (hi >= 96)
      return -1;
  }
  return frameOfCells(cells);
}

// ---------------------------------------------------------------------------
// The clip and the project.

// As the in-process footage rows' clip: drifting gradients and a disc under
// a grain that changes every frame, so the stream carries detail as camera
// footage does; the band of the frame's number goes over its top.
bool writeCodedClip(const std::string& path, int w, int h, std::string& error) {
  media::VideoWriterSettings s;
  s.width = w;
  s.height = h;
  auto writer = media::createVideoWriter(path, s);
  if (!writer) {
    error = "no H.264 writer for " + path;
    return false;
  }
  std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
  for (int k = 0; k < kClipFrames; ++k) {
    bench::drawDriftingFrame(rgba, w, h, k);
    drawCode(rgba, w, h, k);
    if (!writer->writeFrame(rgba.data())) {
      error = "the writer refused frame " + std::to_string(k);
      return false;
    }
  }
  if (!writer->finish()) {
    error = "the clip did not finish";
    return false;
  }
  return true;
}

// A project with one composition of the clip's size at 30 fps, filled by it.
bool writeProject(const std::string& file, const std::string& clip, int w, int h,
                  std::string& error) {
  core::Document doc;
  const core::Time seconds = kClipFrames * core::kTicksPerSecond / 30;
  const core::ObjectId comp =
      doc.createComp("Play", w, h, {30, 1}, seconds, {0, 0, 0, 1}, 0, false);
  doc.addLayer(comp, bench::importVideoClip(doc, clip, w, h, seconds), 0);
  return core::saveProject(doc.project, file, &error);
}

// ---------------------------------------------------------------------------
// Processes: the X server, the program, the key presses.

// Starts `argv` with `env`, its output to `log`; -1 when it did not start.
// `closeInChild` is a descriptor the child must not keep.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log, int closeInChild = -1) {
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp, envp;
  for (std::string& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// This process's environment with `set` in place of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    const std::string name = var.substr(0, var.find('='));
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) {
      return s.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A started process, ended with SIGTERM when it goes: up to the patience for
// it to end, then SIGKILL.
class Child {
public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto start = Clock::now();
    while (secondsSince(start) < kPatience) {
      if (ended()) return;
      sleepMs(20);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void started(pid_t pid) { pid_ = pid; }
  bool valid() const { return pid_ > 0; }
  // Reaps it once it has ended; never signals a reaped process again.
  bool ended() {
    if (pid_ <= 0) return true;
    const pid_t answer = waitpid(pid_, nullptr, WNOHANG);
    if (answer == 0 || (answer < 0 && errno == EINTR)) return false;
    pid_ = -1;
    return true;
  }

private:
  pid_t pid_ = -1;
};

// A private X server with a screen larger than the program's window.
class XServer {
public:
  bool start(const std::string& log, std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
      error = "no pipe for Xvfb";
      return false;
    }
    process_.started(spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            "1600x1000x24", "-nolisten", "tcp"},
                           environmentWith({}), log, fds[0]));
    close(fds[1]);
    char buffer[32] = {};
    std::size_t got = 0;
    while (process_.valid() && got < sizeof buffer - 1) {
      const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
      if (buffer[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (!process_.valid() || got == 0) {
      error = "Xvfb did not start (is it installed? see " + log + ")";
      return false;
    }
    name_ = ":" + std::to_string(std::atoi(buffer));
    return true;
  }
  const std::string& name() const { return name_; }

private:
  Child process_;
  std::string name_;
};

// X errors (a capture outside the screen) are answered as failures of the
// call, not by Xlib's default handler, which ends the process.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

// The screen read through Xlib, exactly as the server holds it.
class Screen {
public:
  bool open(const std::string& name) {
    XSetErrorHandler(ignoreXError);
    display_ = XOpenDisplay(name.c_str());
    if (!display_) return false;
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
    return true;
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  Display* display() const { return display_; }

  // The rectangle, clipped to the screen; false when it cannot be read.
  bool grab(int x, int y, int w, int h, Capture& out) {
    x = std::max(0, x);
    y = std::max(0, y);
    w = std::min(w, width_ - x);
    h = std::min(h, height_ - y);
    if (w <= 0 || h <= 0) return false;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    out.x = x;
    out.y = y;
    out.width = w;
    out.height = h;
    out.rgb.resize(std::size_t(w) * std::size_t(h));
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        std::uint32_t p = 0;
        if (direct)
          std::memcpy(&p, image->data + std::ptrdiff_t(row) * image->bytes_per_line + col * 4, 4);
        else
          p = std::uint32_t(XGetPixel(image, col, row));
        out.rgb[std::size_t(row) * std::size_t(w) + std::size_t(col)] = p & 0xFFFFFF;
      }
    XDestroyImage(image);
    return true;
  }

private:
  Display* display_ = nullptr;
  int width_ = 0, height_ = 0;
};

// How long the program's window takes to answer, asked the way a window
// manager asks whether a window still answers (_NET_WM_PING): the window's
// toolkit answers while the program's loop takes its events, so an answer
// waits for whatever the loop is doing. A new question goes out shortly after
// each answer; the longest wait is the longest gap in the window's answers.
class Pinger {
public:
  bool start(Display* d) {
    display_ = d;
    const Window root = DefaultRootWindow(d);
    Window rootOut = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    long bestArea = 0;
    if (XQueryTree(d, root, &rootOut, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (long(a.width) * a.height > bestArea) {
          bestArea = long(a.width) * a.height;
          window_ = children[i];
        }
      }
      if (children) XFree(children);
    }
    protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(d, "_NET_WM_PING", False);
    // The answer goes to the root window's substructure.
    XSelectInput(d, root, SubstructureNotifyMask);
    return window_ != 0;
  }

  // Takes answers and asks again once the last answer is `spacingMs` old.
  void step() {
    const auto now = Clock::now();
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
          Atom(e.xclient.data.l[0]) == ping_ && e.xclient.data.l[1] == long(asked_) && out_) {
        out_ = false;
        answered_ = Clock::now();
        longestMs_ = std::max(longestMs_, msBetween(sent_, answered_));
        ++answers_;
      }
    }
    if (!out_ && msBetween(answered_, now) >= kSpacingMs) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = protocols_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(ping_);
      e.xclient.data.l[1] = long(++asked_);
      e.xclient.data.l[2] = long(window_);
      XSendEvent(display_, window_, False, NoEventMask, &e);
      XFlush(display_);
      out_ = true;
      sent_ = Clock::now();
    }
  }
  // Starts a new spell: its longest wait counts from here.
  void restart() {
    longestMs_ = 0;
    answers_ = 0;
  }
  // The longest wait of the spell, a question still unanswered included.
  double longestMs() const {
    return out_ ? std::max(longestMs_, msBetween(sent_, Clock::now())) : longestMs_;
  }
  int answers() const { return answers_; }

private:
  static constexpr double kSpacingMs = 2;
  static double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  }
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom protocols_ = 0, ping_ = 0;
  unsigned long asked_ = 0;
  bool out_ = false;
  Clock::time_point sent_ = Clock::now(), answered_ = Clock::now();
  double longestMs_ = 0;
  int answers_ = 0;
};

// Key presses as the X server's input, with the pointer over (x, y) so the
// program's window has the keyboard (no window manager gives it focus).
pid_t startKey(const std::string& display, const std::string& key, int x, int y,
               const std::string& log) {
  return spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "key", key},
               environmentWith({"DISPLAY=" + display}), log);
}

bool keyPressed(pid_t pid, int status) {
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool pressKey(const std::string& display, const std::string& key, int x, int y,
              const std::string& log) {
  const pid_t pid = startKey(display, key, x, y, log);
  if (pid <= 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return keyPressed(pid, status);
}

// The built program on the server, with its data in `home`, no plug-in
// scans, and the project on its command line.
class Program {
public:
  bool start(const std::string& display, const std::string& home, const std::string& project,
             const std::string& log, std::string& error) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(TARN_BENCH_PROGRAM, missing)) {
      error = std::string("the program is not built: ") + TARN_BENCH_PROGRAM;
      return false;
    }
    process_.started(
        spawn({TARN_BENCH_PROGRAM, project},
              environmentWith({"DISPLAY=" + display, "HOME=" + home,
                               "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home,
                               "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home,
                               "LOCALAPPDATA=" + home, "TARN_NO_OFX=1", "TARN_NO_QLX=1",
                               // Rows run before in this process may
                               // have chosen SDL's dummy driver.
                               "SDL_VIDEODRIVER=x11"}),
              log));
    if (!process_.valid()) error = "the program did not start";
    return process_.valid();
  }
  bool running() { return !process_.ended(); }

private:
  Child process_;
};

// Pictures a second FFmpeg alone decodes from the file with its own
// threads, the better of two runs.
double decoderRate(const std::string& clip) {
  double best = -1;
  for (int run = 0; run < 2; ++run) {
    int frames = 0;
    const double seconds = bench::ffmpegDecodeSeconds(clip, [&](AVFrame*) { ++frames; });
    if (seconds > 0) best = std::max(best, frames / seconds);
  }
  return best;
}

// ---------------------------------------------------------------------------
// The run: the program on its server, watched from outside.

struct Watched {
  // In this order: the program ends and the connection closes before the
  // server goes.
  XServer server;
  std::string display, log;
  Screen screen;
  Program program;
  Band band;
  double heightPerWidth = 0;
  std::string error;

  // The server, the connection and the program with `project`, its data in
  // folder/home (where `settings`, when given, is its settings file);
  // false with `error` set.
  bool start(const std::string& folder, const std::string& project,
             const std::string& settings = {}) {
    log = folder + "/program.log";
    if (!server.start(folder + "/xvfb.log", error)) return false;
    display = server.name();
    if (!screen.open(display)) {
      error = "no connection to " + display;
      return false;
    }
    const std::string home = folder + "/home";
    const std::string data = home + "/Tarn Works/Tarn Orrery Lite";
    std::filesystem::create_directories(data);
    for (const std::string& f : {home, home + "/Tarn Works", data})
      std::filesystem::permissions(f, std::filesystem::perms::owner_all);
    if (!settings.empty()) {
      std::ofstream out(data + "/layout.json");
      out << settings;
      if (!out) {
        error = "could not write the settings file in " + data;
        return false;
      }
    }
    return program.start(display, home, project, log, error);
  }

  // The band's cells, read once.
  int readNow() {
    Capture c;
    const int half = band.sampleHalfHeight();
    if (!screen.grab(band.x0, band.cellRow() - half, band.x1 - band.x0, 2 * half + 1, c)) return -1;
    return readFrame(c, band);
  }

  // Waits until the whole screen shows the band reading `frame`, finding
  // the band anew each time (the window may still be coming up).
  bool awaitFrame(int frame) {
    const auto start = Clock::now();
    int seen = -1;
    while (secondsSince(start) < kPatience) {
      if (!program.running()) {
        error = "the program ended (see " + log + ")";
        return false;
      }
      Capture c;
      if (screen.grab(0, 0, screen.width(), screen.height(), c))
        if (const std::optional<Band> found = findBand(c, heightPerWidth)) {
          band = *found;
          seen = readFrame(c, band);
          if (seen == frame) return true;
        }
      sleepMs(50);
    }
    error = "the viewer did not show frame " + std::to_string(frame) + " within " +
            std::to_string(int(kPatience)) + " s (last read: " + std::to_string(seen) + ")";
    return false;
  }

  bool key(const std::string& name) {
    // Over the band: inside the viewer, whatever the window's layout.
    if (pressKey(display, name, (band.x0 + band.x1) / 2, band.y1 + 20, log)) return true;
    error = "xdotool could not press " + name + " (is it installed? see " + log + ")";
    return false;
  }

  // Playback from frame 0 for kPlaySeconds, counted on screen.
  struct Seen {
    double shownPerSecond = 0, seconds = 0, longestGapMs = 0;
    int changes = 0, captures = 0, unread = 0, last = -1;
  };
  std::optional<Seen> play() {
    // Back at frame 0, read as such: the code read right before it counts.
    if (!key("Home") || !awaitFrame(0)) return std::nullopt;
    Seen seen;
    const WatchClosely closely;
    if (!key("space")) return std::nullopt;
    const auto start = Clock::now();
    auto previous = start;
    int last = 0;
    while (secondsSince(start) < kPlaySeconds) {
      const int frame = readNow();
      const auto now = Clock::now();
      seen.longestGapMs =
          std::max(seen.longestGapMs, std::chrono::duration<double>(now - previous).count() * 1e3);
      previous = now;
      ++seen.captures;
      if (frame < 0 || frame >= kClipFrames) {
        ++seen.unread;
      } else {
        if (frame != last) ++seen.changes;
        last = frame;
      }
      sleepMs(1);
    }
    seen.seconds = secondsSince(start);
    seen.last = last;
    if (!key("space")) return std::nullopt;
    seen.shownPerSecond = double(seen.changes) / seen.seconds;
    return seen;
  }
};

void playFootageOutside(benchmark::State& bench, int w, int h) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("outside");
  std::string error;
  const std::string clip = bench::playbackClip(
      folder, "coded", w, h,
      [&](const std::string& path, std::string& why) { return writeCodedClip(path, w, h, why); },
      error);
  if (clip.empty()) {
    bench.SkipWithError(("no clip: " + error).c_str());
    return;
  }
  const std::string project = folder + "/play.tarn";
  if (!writeProject(project, clip, w, h, error)) {
    bench.SkipWithError(("no project: " + error).c_str());
    return;
  }
  for (auto _ : bench) {
    Watched p;
    p.heightPerWidth = double(h / 8) / double(w);
    if (!p.start(folder, project)) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    // The reading checked on pictures of known frames: the first picture,
    // then one frame on through the program's own key.
    if (!p.awaitFrame(0) || !p.key("Next") || !p.awaitFrame(1)) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    const double load = loadAverage();
    const double decoder = decoderRate(clip);
    const std::optional<Watched::Seen> quiet = p.play();
    const int heavyThreads = 3 * int(std::max(1u, std::thread::hardware_concurrency()));
    double heavyDecoder = 0, heavyLoad = 0;
    std::optional<Watched::Seen> heavy;
    if (quiet) {
      BusyThreads busy(heavyThreads);
      heavyDecoder = decoderRate(clip);
      heavy = p.play();
      // The minute's average, most of it beside the busy threads.
      heavyLoad = loadAverage();
    }
    if (!quiet || !heavy) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    if (decoder <= 0 || heavyDecoder <= 0) {
      bench.SkipWithError("FFmpeg did not decode the clip");
      break;
    }
    const double ratio = quiet->shownPerSecond / std::min(30.0, decoder);
    const double heavyRatio = heavy->shownPerSecond / std::min(30.0, heavyDecoder);
    bench.counters["shown_per_s"] = quiet->shownPerSecond;
    bench.counters["decoder_fps"] = decoder;
    bench.counters["x_decoder"] = ratio;
    bench.counters["heavy_shown_per_s"] = heavy->shownPerSecond;
    bench.counters["heavy_decoder_fps"] = heavyDecoder;
    bench.counters["x_decoder_heavy"] = heavyRatio;
    bench.counters["heavy_threads"] = heavyThreads;
    bench.counters["heavy_load"] = heavyLoad;
    bench.counters["load"] = load;
    // How closely the screen was watched: a change shorter than the longest
    // gap between two captures could have gone unseen.
    bench.counters["capture_gap_ms"] = quiet->longestGapMs;
    bench.counters["heavy_capture_gap_ms"] = heavy->longestGapMs;
    bench.counters["unread"] = quiet->unread;
    bench.counters["heavy_unread"] = heavy->unread;
    std::printf("%dx%d seen from outside at load %.1f: %.1f pictures shown a second (%d changes, "
                "last frame %d, %d captures, %d unread, longest gap %.1f ms) against min(30, "
                "FFmpeg's %.0f fps): %.2f (target >= 0.9)\n",
                w, h, load, quiet->shownPerSecond, quiet->changes, quiet->last, quiet->captures,
                quiet->unread, quiet->longestGapMs, decoder, ratio);
    std::printf("%dx%d seen from outside beside %d busy threads (load %.1f): %.1f pictures shown "
                "a second (%d changes, last frame %d, %d captures, %d unread, longest gap %.1f "
                "ms) against min(30, FFmpeg's %.1f fps beside them): %.2f (target >= 0.5)\n",
                w, h, heavyThreads, heavyLoad, heavy->shownPerSecond, heavy->changes, heavy->last,
                heavy->captures, heavy->unread, heavy->longestGapMs, heavyDecoder, heavyRatio);
  }
  // A failed row keeps the program's and the server's logs for reading.
  if (bench.error_occurred()) {
    std::printf("logs kept in %s\n", folder.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// ---------------------------------------------------------------------------
// An edit of a large composition, seen from outside.

// As the in-process edit row's composition: 5,000 text layers, one in ten
// moving across it over ten seconds; over them a magenta band of the clip
// rows' proportions, so the viewer's picture can be found on screen.
bool writeTextProject(const std::string& file, core::ObjectId& comp, std::string& error) {
  constexpr int kLayers = 5000;
  core::Document doc;
  const core::Time length = 10 * core::kTicksPerSecond;
  comp = doc.createComp("Labels", 1920, 1080, {30, 1}, length, {0.05, 0.05, 0.08, 1}, 0, false);
  if (!doc.addTextLayer(comp, "Label", "Label 0000", 28, 0)) {
    error = "no text layer";
    return false;
  }
  core::CompData* data = doc.project.findComp(comp);
  const core::Layer model = data->layers.front();
  data->layers.clear();
  for (int i = 0; i < kLayers; ++i) {
    core::Layer layer = model;
    layer.id = doc.project.nextId++;
    layer.name = "Label " + std::to_string(i);
    const double x = 40 + (i * 97) % 1840, y = 30 + (i * 61) % 1020;
    if (core::Property* text = layer.contentProperty("text.text"))
      text->value = std::string("Label ") + std::to_string(i);
    if (core::Property* position = layer.transformProperty("transform.position")) {
      position->value = core::Vec2{x, y};
      if (i % 10 == 0)
        position->keys = {core::Keyframe{0, core::Vec2{x, y}},
                          core::Keyframe{length, core::Vec2{1880 - x, 1050 - y}}};
    }
    data->layers.push_back(std::move(layer));
  }
  const core::ObjectId band = doc.addSolid(comp, "Band", {1, 0, 1, 1}, {1920, 135}, 0);
  for (core::Layer& layer : doc.project.findComp(comp)->layers)
    if (layer.id == band)
      if (core::Property* position = layer.transformProperty("transform.position"))
        position->value = core::Vec2{960, 67.5};
  return core::saveProject(doc.project, file, &error);
}

// The band's first column, which only the ground fills: -1 magenta (the
// band), 1 white (the new solid over it), 0 neither or unread.
int bandGround(Screen& screen, const Band& band) {
  Capture c;
  const int x = band.x0 + int(band.columnWidth() / 2), y = band.cellRow();
  if (!screen.grab(x - 2, y - 2, 5, 5, c)) return 0;
  int white = 0, ground = 0;
  for (const std::uint32_t p : c.rgb) {
    white += red(p) > 200 && green(p) > 200 && blue(p) > 200;
    ground += isGround(p);
  }
  const int n = int(c.rgb.size());
  return white == n ? 1 : ground == n ? -1 : 0;
}

struct EditFigures {
  // The longest gap in the window's answers over an idle second before the
  // edit, and from the edit's key until its picture has been on screen
  // half a second; the time from the key until the picture.
  double idleAnswerMs = 0, editAnswerMs = 0, editToScreenMs = 0;
};

// A new solid (the New Solid shortcut, Ctrl+Y) over the whole composition,
// watched until it shows and half a second more, then undone (Ctrl+Z) and
// its undo awaited. Empty with p.error set when the window did not answer.
std::optional<EditFigures> editOnce(Watched& p, Pinger& pinger) {
  EditFigures figures;
  const WatchClosely closely;
  const auto waitFor = [&](int wanted, const char* what) {
    const auto start = Clock::now();
    while (secondsSince(start) < kPatience) {
      pinger.step();
      if (bandGround(p.screen, p.band) == wanted) return true;
      sleepMs(1);
    }
    p.error = std::string("the viewer did not show ") + what + " within " +
              std::to_string(int(kPatience)) + " s";
    return false;
  };
  if (!waitFor(-1, "the band")) return std::nullopt;
  // A second for what the undo or the start left to finish, then the idle one.
  for (int second = 0; second < 2; ++second) {
    pinger.restart();
    for (const auto idle = Clock::now(); secondsSince(idle) < 1;) {
      pinger.step();
      sleepMs(1);
    }
  }
  figures.idleAnswerMs = pinger.longestMs();

  const int x = (p.band.x0 + p.band.x1) / 2, y = p.band.y1 + 20;
  pinger.restart();
  const auto sent = Clock::now();
  const pid_t key = startKey(p.display, "ctrl+y", x, y, p.log);
  if (key <= 0) {
    p.error = "xdotool did not start (is it installed?)";
    return std::nullopt;
  }
  int status = 0;
  bool keyDone = false;
  std::optional<Clock::time_point> shown;
  while (secondsSince(sent) < kPatience) {
    pinger.step();
    if (!keyDone) keyDone = waitpid(key, &status, WNOHANG) == key;
    if (!shown && bandGround(p.screen, p.band) == 1) shown = Clock::now();
    if (shown && keyDone && secondsSince(*shown) >= 0.5) break;
    sleepMs(1);
  }
  if (!keyDone) {
    ::kill(key, SIGKILL);
    waitpid(key, &status, 0);
  }
  if (!keyPressed(key, status) || !shown) {
    p.error = shown ? "xdotool could not press ctrl+y (see " + p.log + ")"
                    : "the new solid did not show within " + std::to_string(int(kPatience)) + " s";
    return std::nullopt;
  }
  figures.editAnswerMs = pinger.longestMs();
  figures.editToScreenMs = std::chrono::duration<double, std::milli>(*shown - sent).count();
  if (!pressKey(p.display, "ctrl+z", x, y, p.log)) {
    p.error = "xdotool could not press ctrl+z (see " + p.log + ")";
    return std::nullopt;
  }
  return figures;
}

// The program's window, found by its band; empty with p.error set.
bool awaitBand(Watched& p) {
  const auto start = Clock::now();
  while (secondsSince(start) < kPatience) {
    if (!p.program.running()) {
      p.error = "the program ended (see " + p.log + ")";
      return false;
    }
    Capture c;
    if (p.screen.grab(0, 0, p.screen.width(), p.screen.height(), c))
      if (const std::optional<Band> found = findBand(c, p.heightPerWidth)) {
        p.band = *found;
        return true;
      }
    sleepMs(50);
  }
  p.error =
      "the viewer did not show the composition within " + std::to_string(int(kPatience)) + " s";
  return false;
}

// Three new layers on the 5,000-layer composition at the quarter level
// (as the in-process edit row), quiet and beside three busy threads per
// processor. "edit_answer_max_ms": the longest gap in the window's answers
// from an edit's key until its picture has been on screen half a second
// (target <= 50 quiet); "edit_to_screen_ms": the key to the picture;
// "idle_answer_max_ms": the longest gap over an idle second before it.
void BM_OutsideEditTextLayers(benchmark::State& bench) {
  constexpr int kEdits = 3;
  const std::string folder = bench::tempFolder("outside-edit");
  const std::string project = folder + "/labels.tarn";
  std::string error;
  core::ObjectId comp = 0;
  if (!writeTextProject(project, comp, error)) {
    bench.SkipWithError(("no project: " + error).c_str());
    return;
  }
  for (auto _ : bench) {
    Watched p;
    p.heightPerWidth = 135.0 / 1920.0;
    if (!p.start(folder, project, "{\"resolution\":\"Quarter\"}") || !awaitBand(p)) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    Pinger pinger;
    if (!pinger.start(p.screen.display())) {
      bench.SkipWithError("the program's window was not found on the server");
      break;
    }
    const auto spell = [&](std::vector<EditFigures>& out) {
      for (int e = 0; e < kEdits; ++e) {
        const std::optional<EditFigures> f = editOnce(p, pinger);
        if (!f) return false;
        out.push_back(*f);
      }
      return true;
    };
    const double load = loadAverage();
    std::vector<EditFigures> quiet, heavy;
    bool ok = spell(quiet);
    const int heavyThreads = 3 * int(std::max(1u, std::thread::hardware_concurrency()));
    double heavyLoad = 0;
    if (ok) {
      BusyThreads busy(heavyThreads);
      ok = spell(heavy);
      heavyLoad = loadAverage();
    }
    if (!ok) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    const auto most = [](const std::vector<EditFigures>& v, double EditFigures::*field) {
      double m = 0;
      for (const EditFigures& f : v)
        m = std::max(m, f.*field);
      return m;
    };
    bench.counters["edit_answer_max_ms"] = most(quiet, &EditFigures::editAnswerMs);
    bench.counters["edit_to_screen_ms"] = most(quiet, &EditFigures::editToScreenMs);
    bench.counters["idle_answer_max_ms"] = most(quiet, &EditFigures::idleAnswerMs);
    bench.counters["heavy_edit_answer_max_ms"] = most(heavy, &EditFigures::editAnswerMs);
    bench.counters["heavy_edit_to_screen_ms"] = most(heavy, &EditFigures::editToScreenMs);
    bench.counters["heavy_idle_answer_max_ms"] = most(heavy, &EditFigures::idleAnswerMs);
    bench.counters["heavy_threads"] = heavyThreads;
    bench.counters["heavy_load"] = heavyLoad;
    bench.counters["load"] = load;
    std::printf("a new solid in 5,000 text layers seen from outside at load %.1f: the longest gap "
                "in the window's answers %.1f ms (target <= 50; idle %.1f ms), on screen after "
                "%.0f ms at most\n",
                load, bench.counters["edit_answer_max_ms"].value,
                bench.counters["idle_answer_max_ms"].value,
                bench.counters["edit_to_screen_ms"].value);
    std::printf("the same beside %d busy threads (load %.1f): the longest gap %.1f ms (idle "
                "%.1f ms), on screen after %.0f ms at most\n",
                heavyThreads, heavyLoad, bench.counters["heavy_edit_answer_max_ms"].value,
                bench.counters["heavy_idle_answer_max_ms"].value,
                bench.counters["heavy_edit_to_screen_ms"].value);
  }
  if (bench.error_occurred()) {
    std::printf("logs kept in %s\n", folder.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_OutsideEditTextLayers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's draw of the composition's frames, evaluated beforehand, in
// the view the viewer asks for at the quarter level, as the in-process text
// row times it: the program as main builds it, headless, in this process.
// Milliseconds a frame; negative with the benchmark skipped and told why.
double libraryDrawMs(benchmark::State& bench, const std::string& folder, const std::string& file,
                     core::ObjectId comp, render::View& view) {
  core::Project project;
  std::string error;
  if (!core::loadProject(file, project, &error)) {
    bench.SkipWithError(("the project did not load: " + error).c_str());
    return -1;
  }
  bench::HeadlessProgram p;
  p.folder = folder + "/anchor";
  std::filesystem::create_directories(p.folder);
  if (!p.startProgram()) {
    bench.SkipWithError(p.error.c_str());
    return -1;
  }
  p.state->resetToMainComp();
  p.state->dialogs().setProjectClosed(false);
  p.state->doc().restoreSnapshot(core::Document::Snapshot{std::move(project), {}, {}, 0, 0});
  p.state->layerEdits().openComp(comp, false, 0);
  p.state->viewOptions().setResolutionAuto(false);
  p.state->viewOptions().setResolution(3);
  p.openWindow();
  if (!p.firstPicture(bench)) return -1;
  p.iterateUntil(10, [&] { return p.renderIdle(); });
  view = p.state->engines().preview()->liveRecord().view;
  std::unique_ptr<render::FrameDrawer> drawer = render::rendererDrawer(*p.context);
  std::vector<core::SceneFrame> scenes;
  for (int f = 0; f < 8; ++f)
    scenes.push_back(core::sceneFrame(p.state->doc().project, comp,
                                      core::Time(f) * 4 * core::kTicksPerSecond / 30));
  bool cacheable = false;
  benchmark::DoNotOptimize(drawer->drawForWindow(scenes[0], view, cacheable));
  const auto start = Clock::now();
  for (const core::SceneFrame& scene : scenes)
    benchmark::DoNotOptimize(drawer->drawForWindow(scene, view, cacheable));
  return secondsSince(start) * 1e3 / double(scenes.size());
}

// A hash of the viewer's picture under the band: a new picture, a new hash.
std::uint64_t pictureHash(const Capture& c) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint32_t p : c.rgb)
    h = (h ^ p) * 1099511628211ull;
  return h;
}

// The 5,000 text layers played live at the quarter level (as the in-process
// text row): "program_ms", the time per picture shown, counted as changes of
// the viewer's picture on screen over kPlaySeconds from the Space key,
// against "library_ms", the library's draw of the same frames in the same
// view on one thread of this process: "x_library", target <= 1.5 quiet.
void BM_OutsideTextLayers(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("outside-text");
  const std::string project = folder + "/labels.tarn";
  std::string error;
  core::ObjectId comp = 0;
  if (!writeTextProject(project, comp, error)) {
    bench.SkipWithError(("no project: " + error).c_str());
    return;
  }
  for (auto _ : bench) {
    const double load = loadAverage();
    render::View view;
    const double libraryMs = libraryDrawMs(bench, folder, project, comp, view);
    if (libraryMs <= 0) break;
    Watched p;
    p.heightPerWidth = 135.0 / 1920.0;
    if (!p.start(folder, project, "{\"resolution\":\"Quarter\"}") || !awaitBand(p)) {
      bench.SkipWithError(p.error.c_str());
      break;
    }
    // The picture under the band, a couple of pixels in from its edges.
    const int pictureBottom = p.band.y0 + (p.band.x1 - p.band.x0) * 1080 / 1920;
    const int x = p.band.x0 + 2, y = p.band.y1 + 2;
    const int w = p.band.x1 - p.band.x0 - 4, h = pictureBottom - 2 - y;
    Capture c;
    if (h <= 0 || !p.screen.grab(x, y, w, h, c)) {
      bench.SkipWithError("the viewer's picture could not be read");
      break;
    }
    std::uint64_t last = pictureHash(c);
    // The pointer below the picture, where it covers nothing of it.
    const int keyX = (p.band.x0 + p.band.x1) / 2, keyY = pictureBottom + 15;
    const WatchClosely closely;
    if (!pressKey(p.display, "space", keyX, keyY, p.log)) {
      bench.SkipWithError("xdotool could not press space");
      break;
    }
    const auto start = Clock::now();
    int changes = 0, captures = 0;
    double longestGapMs = 0;
    auto previous = start;
    while (secondsSince(start) < kPlaySeconds) {
      if (p.screen.grab(x, y, w, h, c)) {
        const std::uint64_t hash = pictureHash(c);
        changes += hash != last;
        last = hash;
        ++captures;
      }
      const auto now = Clock::now();
      longestGapMs =
          std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - previous).count());
      previous = now;
      sleepMs(1);
    }
    const double seconds = secondsSince(start);
    pressKey(p.display, "space", keyX, keyY, p.log);
    if (changes == 0) {
      bench.SkipWithError("the viewer's picture never changed while playing");
      break;
    }
    const double programMs = seconds * 1e3 / double(changes);
    bench.counters["program_ms"] = programMs;
    bench.counters["library_ms"] = libraryMs;
    bench.counters["x_library"] = programMs / libraryMs;
    bench.counters["shown"] = changes;
    bench.counters["capture_gap_ms"] = longestGapMs;
    bench.counters["load"] = load;
    std::printf("5,000 text layers at the quarter level (view %dx%d) seen from outside at load "
                "%.1f: %.1f ms a picture shown (%d in %.1f s, %d captures, longest gap %.1f ms) "
                "against the library's %.1f ms: %.2f (target <= 1.5)\n",
                view.width, view.height, load, programMs, changes, seconds, captures, longestGapMs,
                libraryMs, programMs / libraryMs);
  }
  if (bench.error_occurred()) {
    std::printf("logs kept in %s\n", folder.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_OutsideTextLayers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutsideFootage1080(benchmark::State& bench) {
  playFootageOutside(bench, 1920, 1080);
}
void BM_OutsideFootage2160(benchmark::State& bench) {
  playFootageOutside(bench, 3840, 2160);
}
BENCHMARK(BM_OutsideFootage1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutsideFootage2160)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
