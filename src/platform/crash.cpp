#include "platform/crash.h"

#include "platform/fault_guard.h"
#include "platform/log.h"
#include "platform/reports.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

// ---- process clock ----

const std::chrono::steady_clock::time_point kOrigin = std::chrono::steady_clock::now();
WatchdogClock gClock; // set before the watchdog starts; read-only afterwards
std::atomic<std::int64_t> gHeartbeat{0};

// ---- names of code addresses, readable without locks or allocation ----

// The dynamic symbol tables of the modules loaded when the log started;
// -rdynamic puts the program's own functions there.
struct Module {
  char name[128];
  ElfW(Addr) base;
  ElfW(Addr) low, high; // loaded address range
  const ElfW(Sym) * symbols;
  const char* strings;
  std::size_t count;
};
constexpr int kMaxModules = 256;
Module gModules[kMaxModules];
int gModuleCount = 0;

template <class T> const T* relocated(ElfW(Addr) base, ElfW(Addr) value) {
  // The loader relocates these entries in place, but not the vDSO's.
  return reinterpret_cast<const T*>(value < base ? value + base : value);
}

std::size_t gnuHashCount(const std::uint32_t* table) {
  const std::uint32_t buckets = table[0], offset = table[1], bloom = table[2];
  const std::uint32_t* bucket = table + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
  const std::uint32_t* chain = bucket + buckets;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < buckets; ++i)
    last = std::max(last, bucket[i]);
  if (last < offset) return offset;
  while (!(chain[last - offset] & 1))
    ++last;
  return last + 1;
}

int noteModule(dl_phdr_info* info, std::size_t, void*) {
  if (gModuleCount >= kMaxModules) return 1;
  Module& m = gModules[gModuleCount];
  m = Module{};
  m.base = info->dlpi_addr;
  m.low = ~ElfW(Addr)(0);
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD) {
      m.low = std::min(m.low, m.base + header.p_vaddr);
      m.high = std::max(m.high, m.base + header.p_vaddr + header.p_memsz);
    } else if (header.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(m.base + header.p_vaddr);
    }
  }
  if (m.high <= m.low) return 0;
  const std::uint32_t* hash = nullptr;
  const std::uint32_t* gnuHash = nullptr;
  for (const ElfW(Dyn)* d = dynamic; d && d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_SYMTAB) m.symbols = relocated<ElfW(Sym)>(m.base, d->d_un.d_ptr);
    if (d->d_tag == DT_STRTAB) m.strings = relocated<char>(m.base, d->d_un.d_ptr);
    if (d->d_tag == DT_HASH) hash = relocated<std::uint32_t>(m.base, d->d_un.d_ptr);
    if (d->d_tag == DT_GNU_HASH) gnuHash = relocated<std::uint32_t>(m.base, d->d_un.d_ptr);
  }
  if (hash)
    m.count = hash[1];
  else if (gnuHash)
    m.count = gnuHashCount(gnuHash);
  if (!m.symbols || !m.strings) m.count = 0;
  const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : nullptr;
  char self[4096];
  if (!path) {
    // The program itself has no name in the loader's list.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    path = self;
  }
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  std::size_t n = 0;
  for (; base[n] && n + 1 < sizeof m.name; ++n)
    m.name[n] = base[n];
  m.name[n] = 0;
  ++gModuleCount;
  return 0;
}

// The function containing `address` ("?" when none covers it) and its
// module (empty when unknown). Safe in a signal handler.
void nameOf(ElfW(Addr) address, const char*& function, const char*& module) {
  function = "?";
  module = "";
  for (int i = 0; i < gModuleCount; ++i) {
    const Module& m = gModules[i];
    if (address < m.low || address >= m.high) continue;
    module = m.name;
    for (std::size_t s = 0; s < m.count; ++s) {
      const ElfW(Sym)& sym = m.symbols[s];
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
      const ElfW(Addr) start = m.base + sym.st_value;
      if (address >= start && address < start + std::max<ElfW(Xword)>(sym.st_size, 1)) {
        function = m.strings + sym.st_name;
        return;
      }
    }
    return;
  }
}

// ---- text without allocation ----

struct Text {
  char data[1024];
  std::size_t size = 0;
  Text& add(const char* s) {
    while (*s && size < sizeof data)
      data[size++] = *s++;
    return *this;
  }
  Text& add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && size < sizeof data; ++i)
      data[size++] = s[i];
    return *this;
  }
  Text& number(unsigned long long value, int base = 10, int width = 1, bool upper = false) {
    char digits[32];
    int n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[n++] = alphabet[value % unsigned(base)];
      value /= unsigned(base);
    } while (value && n < 32);
    while (n < width && n < 32)
      digits[n++] = '0';
    while (n)
      add(&digits[--n], 1);
    return *this;
  }
};

void writeAll(int fd, const char* data, std::size_t size) {
  while (fd >= 0 && size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= std::size_t(n);
  }
}

// Local time without the C library's time-zone lock: the offset is taken
// when the log starts.
std::atomic<long> gUtcOffset{0};

struct Civil {
  long year;
  unsigned month, day, hour, minute, second;
};
Civil civilNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long t = now.tv_sec + gUtcOffset.load();
  long long days = t / 86400;
  long long rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a proleptic Gregorian date.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = long(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  c.hour = unsigned(rest / 3600);
  c.minute = unsigned(rest / 60 % 60);
  c.second = unsigned(rest % 60);
  return c;
}

// ---- state shared with the handlers ----

std::atomic<int> gLogFd{-1};
int gDirFd = -1;
char gFolder[2048];
std::atomic<bool> gArmed{false};
pthread_t gUiThread;
std::atomic<bool> gHaveUiThread{false};

constexpr int kMaxFrames = 48;
// The UI thread's frames as its signal handler found them; made with the
// program, so a hang report allocates nothing while it waits for them.
void* gHangFrames[kMaxFrames + 8];
std::atomic<int> gHangFrameCount{0};
std::atomic<ElfW(Addr)> gHangPc{0};
std::atomic<bool> gHangAnswered{false};

int hangSignal() {
  return SIGRTMIN + 3;
}

ElfW(Addr) pcOf(void* context) {
#if defined(__x86_64__)
  return ElfW(Addr)(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return ElfW(Addr)(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

// The frames from the interrupted instruction outwards: the handler's own
// frames and the signal trampoline come before it.
int framesFrom(void** frames, int count, ElfW(Addr) pc) {
  for (int i = 0; i < count && i < 8; ++i)
    if (ElfW(Addr)(frames[i]) == pc) return i;
  return count > 2 ? 2 : 0;
}

Text stackLine(int index, ElfW(Addr) address, bool demangle) {
  const char* function = "?";
  const char* module = "";
  // Outer frames hold return addresses: after a call to a function that
  // never returns (exit, abort) that is already the next function's first
  // byte, so the call's own byte names the caller.
  nameOf(index > 0 && address > 0 ? address - 1 : address, function, module);
  Text line;
  line.add("  #").number(unsigned(index)).add("  ");
  char* readable = nullptr;
  if (demangle && function[0] == '_' && function[1] == 'Z') {
    int status = 0;
    readable = abi::__cxa_demangle(function, nullptr, nullptr, &status);
  }
  line.add(readable ? readable : function);
  std::free(readable);
  if (*module) line.add("  [").add(module).add("]");
  return line;
}

// Keeps the newest `keep` "<prefix>*.txt" files in the log folder, listing it
// with the raw system call so that a crashing process can do it.
void pruneReportsRaw(const char* prefix, int keep) {
  if (gDirFd < 0) return;
  constexpr int kMaxKept = 8;
  char kept[kMaxKept][256];
  int keptCount = 0;
  const std::size_t prefixSize = std::strlen(prefix);
  auto matches = [&](const char* name) {
    const std::size_t n = std::strlen(name);
    return n > prefixSize + 4 && std::strncmp(name, prefix, prefixSize) == 0 &&
           std::strcmp(name + n - 4, ".txt") == 0 &&
           std::strchr(name + prefixSize, '.') == name + n - 4;
  };
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 2; ++pass) {
    ::lseek(gDirFd, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, gDirFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (!matches(name) || std::strlen(name) >= 256) continue;
        if (pass == 0) {
          // The newest `keep` names, smallest first.
          int slot = keptCount < keep ? keptCount++ : -1;
          if (slot < 0) {
            if (std::strcmp(name, kept[0]) <= 0) continue;
            for (int i = 1; i < keptCount; ++i)
              std::memcpy(kept[i - 1], kept[i], 256);
            slot = keptCount - 1;
          }
          std::strcpy(kept[slot], name);
          for (int i = slot; i > 0 && std::strcmp(kept[i], kept[i - 1]) < 0; --i) {
            char swap[256];
            std::memcpy(swap, kept[i], 256);
            std::memcpy(kept[i], kept[i - 1], 256);
            std::memcpy(kept[i - 1], swap, 256);
          }
        } else {
          bool keepIt = false;
          for (int i = 0; i < keptCount && !keepIt; ++i)
            keepIt = std::strcmp(kept[i], name) == 0;
          if (!keepIt) ::unlinkat(gDirFd, name, 0);
        }
      }
    }
    if (keep > kMaxKept) return;
  }
}

// ---- the crash handler ----

// The faults, and the signals whose default action ends the run without a
// word: a request for a core dump (SIGQUIT) and the kernel's limits (CPU
// time, file size, bad system call, trap). Each leaves its line and report,
// then ends the run as it would have. SIGTERM and SIGHUP are requests to
// quit, not crashes (quit_signals.h).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,  SIGABRT,
                                 SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
std::atomic<bool> gCrashing{false};
alignas(16) char gAltStack[64 * 1024];

void logLineRaw(int fd, const Text& text) {
  if (fd < 0) return;
  const Civil now = civilNow();
  Text line;
  line.add("[").number(now.hour, 10, 2).add(":").number(now.minute, 10, 2).add(":");
  line.number(now.second, 10, 2).add("] ").add(text.data, text.size).add("\n");
  writeAll(fd, line.data, line.size);
}

// The "CRASH:" line with the stack from `pc` outwards into the run log, and
// the same with the memory map into a report beside it. Safe in a signal
// handler: no allocation, no locks.
void writeCrashRaw(const Text& headline, ElfW(Addr) pc) {
  const int logFd = gLogFd.load();
  const Civil now = civilNow();
  Text name;
  name.add("crash-").number(unsigned(now.year), 10, 4).number(now.month, 10, 2);
  name.number(now.day, 10, 2).add("-").number(now.hour, 10, 2).number(now.minute, 10, 2);
  name.number(now.second, 10, 2).add(".txt");
  name.data[std::min(name.size, sizeof name.data - 1)] = 0;
  const int report =
      gDirFd >= 0 ? ::openat(gDirFd, name.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                  : -1;

  logLineRaw(logFd, headline);
  writeAll(report, headline.data, headline.size);
  writeAll(report, "\n", 1);
  void* frames[kMaxFrames + 8];
  const int count = ::backtrace(frames, kMaxFrames + 8);
  const int first = framesFrom(frames, count, pc);
  for (int i = first; i < count && i - first < kMaxFrames; ++i) {
    const Text line = stackLine(i - first, ElfW(Addr)(frames[i]), false);
    logLineRaw(logFd, line);
    writeAll(report, line.data, line.size);
    writeAll(report, "\n", 1);
  }
  if (report >= 0) {
    // The memory map lets the addresses be named later with the symbols.
    writeAll(report, "\nmemory map:\n", 13);
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    for (ssize_t n; maps >= 0 && (n = ::read(maps, chunk, sizeof chunk)) > 0;)
      writeAll(report, chunk, std::size_t(n));
    if (maps >= 0) ::close(maps);
    ::close(report);
    Text dump;
    dump.add("  minidump: ").add(gFolder).add(name.data);
    logLineRaw(logFd, dump);
    pruneReportsRaw("crash-", kReportsKept);
  }
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
  // A fault inside guarded plug-in code goes back to its guard instead.
  detail::jumpToGuard(signal, info, context);
  if (!gCrashing.exchange(true)) {
    const ElfW(Addr) pc = pcOf(context);
    Text crash;
    // The signal number stands where the system's exception code would.
    crash.add("CRASH: exception 0x").number(unsigned(signal), 16, 8, true);
    crash.add(" at 0x").number(pc, 16).add(" (thread ");
    crash.number(unsigned(::syscall(SYS_gettid))).add(")");
    writeCrashRaw(crash, pc);
  }
  // The handler stays installed for the guards: the signal's default ending
  // follows once it is back in place.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// An exception that nothing caught (one leaving a thread's function among
// them) ends the run through std::terminate: its text goes into the log
// before the abort, whose signal then writes the report.
[[noreturn]] void onTerminate() {
  Text line;
  line.add("CRASH: terminate: ");
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      line.add("uncaught exception: ").add(e.what());
    } catch (...) {
      line.add("uncaught exception of an unknown type");
    }
  } else {
    line.add("called without an exception");
  }
  line.add(" (thread ").number(unsigned(::syscall(SYS_gettid))).add(")");
  logLineRaw(gLogFd.load(), line);
  std::abort();
}

void stopWatchdog();

// exit() called while the run log is open and armed: a library (or any code)
// ended the run outside the program's own end, which closes the log first.
// The watchdog then stops, so the exit keeps its code.
void onExit() {
  if (gLogFd.load() < 0 || !gArmed.load() || gCrashing.exchange(true)) return;
  Text line;
  line.add("CRASH: exit() before the run's end (thread ");
  line.number(unsigned(::syscall(SYS_gettid))).add(")");
  writeCrashRaw(line, 0);
  stopWatchdog();
}

void installCrashHandler() {
  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals)
    ::sigaction(signal, &action, nullptr);
  detail::noteCrashHandlerInstalled();
}

// ---- the hang watchdog ----

void onHangSignal(int, siginfo_t*, void* context) {
  const int saved = errno;
  const int count = ::backtrace(gHangFrames, kMaxFrames + 8);
  gHangPc.store(pcOf(context));
  gHangFrameCount.store(count);
  gHangAnswered.store(true);
  errno = saved;
}

void installHangHandler() {
  struct sigaction action {};
  action.sa_sigaction = onHangSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(hangSignal(), &action, nullptr);
}

std::vector<std::string> uiThreadStack() {
  const std::vector<std::string> unreachable = {"  (UI thread could not be suspended)"};
  if (!gHaveUiThread.load()) return unreachable;
  gHangAnswered.store(false);
  if (pthread_kill(gUiThread, hangSignal()) != 0) return unreachable;
  // A real wait for another thread's answer, as the sleep below is.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!gHangAnswered.load()) {
    if (std::chrono::steady_clock::now() >= limit) return unreachable;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int count = gHangFrameCount.load();
  const int first = framesFrom(gHangFrames, count, gHangPc.load());
  std::vector<std::string> lines;
  for (int i = first; i < count && i - first < kMaxFrames; ++i) {
    const Text line = stackLine(i - first, ElfW(Addr)(gHangFrames[i]), true);
    lines.emplace_back(line.data, line.size);
  }
  return lines;
}

void writeHangReport(const std::string& heading, const std::vector<std::string>& stack) {
  const std::string folder = logDir();
  const std::string path = folder + "hang-" + fileStamp() + ".txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return; // the stack is in the log already
  std::string text = heading + "\n";
  for (const auto& line : stack)
    text += line + "\n";
  writeAll(fd, text.data(), text.size());
  ::close(fd);
  log("  minidump: " + path);
  pruneFilesIn(folder, "hang-", ".txt", kReportsKept);
}

struct Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
};
Watchdog& watchdog() {
  static Watchdog w;
  return w;
}

// Disarmed and joined, unless it is the calling thread (an exit from the
// watchdog itself), which is let go with the process.
void stopWatchdog() {
  Watchdog& w = watchdog();
  {
    std::lock_guard lock(w.mutex);
    gArmed.store(false);
  }
  w.wake.notify_all();
  if (!w.thread.joinable()) return;
  if (w.thread.get_id() == std::this_thread::get_id())
    w.thread.detach();
  else
    w.thread.join();
}

void sleepWatchdog(std::int64_t ms) {
  if (gClock.sleepMs) {
    gClock.sleepMs(ms);
    return;
  }
  Watchdog& w = watchdog();
  std::unique_lock lock(w.mutex);
  w.wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return !gArmed.load(); });
}

void hangWatchdog() {
  try {
    bool inHang = false, reported15 = false;
    std::int64_t hangStart = 0;
    while (gArmed.load()) {
      sleepWatchdog(250);
      if (!gArmed.load()) break;
      const std::int64_t beat = gHeartbeat.load();
      const std::int64_t now = uptimeMs();
      const std::int64_t age = now - beat;
      if (age >= 5000) {
        if (!inHang) {
          inHang = true;
          hangStart = beat;
          const std::string heading = "HANG: the UI thread hasn't responded for 5 s. Its stack:";
          const auto stack = uiThreadStack();
          log(heading);
          for (const auto& line : stack)
            log(line);
          writeHangReport(heading, stack);
        } else if (!reported15 && age >= 15000) {
          reported15 = true;
          log("HANG: still not responding after 15 s. Its stack now:");
          for (const auto& line : uiThreadStack())
            log(line);
        }
      } else if (inHang) {
        char text[96];
        std::snprintf(text, sizeof text, "HANG over: the UI responded again after %.1f s",
                      double(now - hangStart) / 1000.0);
        log(text);
        inHang = false;
        reported15 = false;
      }
    }
  } catch (...) {
    // A report that failed must not end the process.
  }
}

} // namespace

void heartbeat() {
  gHeartbeat.exchange(uptimeMs());
}

std::int64_t uptimeMs() {
  if (gClock.nowMs) return gClock.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kOrigin)
      .count();
}

void setWatchdogClock(WatchdogClock clock) {
  gClock = std::move(clock);
}

namespace detail {

void setCrashLogFd(int fd) {
  gLogFd.store(fd);
}

void armReports(const std::string& folder) {
  // The UI thread counts as responsive from the moment it is watched.
  heartbeat();
  // Done once and early: the handler must find everything ready.
  static std::once_flag once;
  std::call_once(once, [&] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    gUtcOffset.store(parts.tm_gmtoff);
    // The first backtrace loads the unwinder; a crashing process must not.
    // Its module is then in the table too.
    void* warm[4];
    ::backtrace(warm, 4);
    dl_iterate_phdr(noteModule, nullptr);
    installCrashHandler();
    installHangHandler();
    std::set_terminate(onTerminate);
    // Made before the exit hook is registered, so at exit the hook runs
    // while the watchdog still exists.
    (void)watchdog();
    std::atexit(onExit);
    std::at_quick_exit(onExit);
  });
  const std::size_t size = std::min(folder.size(), sizeof gFolder - 1);
  folder.copy(gFolder, size);
  gFolder[size] = 0;
  if (gDirFd >= 0) ::close(gDirFd);
  gDirFd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  gUiThread = pthread_self();
  gHaveUiThread.store(true);
  Watchdog& w = watchdog();
  if (w.thread.joinable()) return;
  gArmed.store(true);
  w.thread = std::thread(hangWatchdog);
}

void disarmReports() {
  stopWatchdog();
}

} // namespace detail

} // namespace tarn::platform
