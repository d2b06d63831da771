#pragma once
// Functions of a shared library that the program does not link: each is a
// small stub of the program that jumps through a slot, and the first call
// into any of them opens the libraries and fills every slot. A library that
// drags in many others (codecs, network stacks) then costs nothing before
// main and is loaded only by the first run that uses it.
//
// A wrapping layer lists its functions and defines them, x86-64 only:
//
//   #define CURL_FUNCTIONS(F) F(curl_easy_init) F(curl_easy_perform)
//   #define CURL_STUB(name) TARN_ON_DEMAND_STUB(curl, name)
//   CURL_FUNCTIONS(TARN_ON_DEMAND_SLOT)
//   asm(".text\n" CURL_FUNCTIONS(CURL_STUB) TARN_ON_DEMAND_BINDER(curl));
//   extern "C" void tarn_on_demand_bind_all_curl() { ...bind or end... }
//
// The stubs and slots are hidden: a program that also links the library
// itself never hands them to the library in place of its own functions.
#include <cstddef>
#include <mutex>
#include <string>

namespace tarn::core {

struct OnDemandFunction {
  const char* name;
  void** slot;
};

// Opens every library (kept open for the rest of the process) and looks each
// function up in them, the last library first. The slots are filled only
// once all are found; false with the library or function that failed in
// `error` otherwise. Not guarded: callers bind once (a function-local static).
bool bindOnDemand(const char* const* libraries, std::size_t libraryCount,
                  const OnDemandFunction* functions, std::size_t functionCount, std::string* error);

// The reason to the error stream, then the end of the process: a stub
// whose library cannot be bound has nowhere to jump.
[[noreturn]] void endForUnboundLibrary(const std::string& error);

// One wrapping layer's libraries and functions, bound by the first load
// from any thread; later loads answer what that one found.
class OnDemandGroup {
public:
  OnDemandGroup(const char* const* libraries, std::size_t libraryCount,
                const OnDemandFunction* functions, std::size_t functionCount)
      : libraries_(libraries), libraryCount_(libraryCount), functions_(functions),
        functionCount_(functionCount) {}
  OnDemandGroup(const OnDemandGroup&) = delete;
  OnDemandGroup& operator=(const OnDemandGroup&) = delete;

  // Whether every function is bound; the reason in `error` otherwise.
  bool load(std::string* error);
  // For the group's binder: bound, or the process ends with `who` and the reason.
  void loadOrEnd(const char* who);

private:
  const char* const* libraries_;
  std::size_t libraryCount_;
  const OnDemandFunction* functions_;
  std::size_t functionCount_;
  std::once_flag once_;
  bool ok_ = false;
  std::string error_;
};

} // namespace tarn::core

#define TARN_ON_DEMAND_SLOT(name)                                                                  \
  extern "C" __attribute__((visibility("hidden"))) void* tarn_on_demand_slot_##name;               \
  void* tarn_on_demand_slot_##name = nullptr;

#define TARN_ON_DEMAND_ROW(name) {#name, &tarn_on_demand_slot_##name},

// A stub: through its slot when filled, else to its group's binder with the
// slot's address in r11 (free at a call).
#define TARN_ON_DEMAND_STUB(group, name)                                                           \
  ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n.p2align 4\n" #name ":\n"       \
  "  movq tarn_on_demand_slot_" #name "(%rip), %r11\n"                                             \
  "  testq %r11, %r11\n"                                                                           \
  "  jz 1f\n"                                                                                      \
  "  jmp *%r11\n"                                                                                  \
  "1:\n"                                                                                           \
  "  leaq tarn_on_demand_slot_" #name "(%rip), %r11\n"                                             \
  "  jmp tarn_on_demand_bind_" #group "\n"                                                         \
  ".size " #name ", .-" #name "\n"

// A group's binder, entered by a jump from a stub (the stack one word off
// 16): it keeps the six integer argument registers, rax (the vector count of
// a call with variable arguments), the slot's address and the eight vector
// argument registers, calls tarn_on_demand_bind_all_<group>, and goes on to
// the bound function.
#define TARN_ON_DEMAND_BINDER(group)                                                               \
  ".globl tarn_on_demand_bind_" #group "\n.hidden tarn_on_demand_bind_" #group "\n"                \
  ".type tarn_on_demand_bind_" #group ",@function\n.p2align 4\n"                                   \
  "tarn_on_demand_bind_" #group ":\n"                                                              \
  "  pushq %rdi\n  pushq %rsi\n  pushq %rdx\n  pushq %rcx\n"                                       \
  "  pushq %r8\n  pushq %r9\n  pushq %rax\n  pushq %r11\n"                                         \
  "  subq $136, %rsp\n"                                                                            \
  "  movdqu %xmm0, 0(%rsp)\n  movdqu %xmm1, 16(%rsp)\n  movdqu %xmm2, 32(%rsp)\n"                  \
  "  movdqu %xmm3, 48(%rsp)\n  movdqu %xmm4, 64(%rsp)\n  movdqu %xmm5, 80(%rsp)\n"                 \
  "  movdqu %xmm6, 96(%rsp)\n  movdqu %xmm7, 112(%rsp)\n"                                          \
  "  call tarn_on_demand_bind_all_" #group "\n"                                                    \
  "  movdqu 0(%rsp), %xmm0\n  movdqu 16(%rsp), %xmm1\n  movdqu 32(%rsp), %xmm2\n"                  \
  "  movdqu 48(%rsp), %xmm3\n  movdqu 64(%rsp), %xmm4\n  movdqu 80(%rsp), %xmm5\n"                 \
  "  movdqu 96(%rsp), %xmm6\n  movdqu 112(%rsp), %xmm7\n"                                          \
  "  addq $136, %rsp\n"                                                                            \
  "  popq %r11\n  popq %rax\n  popq %r9\n  popq %r8\n"                                             \
  "  popq %rcx\n  popq %rdx\n  popq %rsi\n  popq %rdi\n"                                           \
  "  jmp *(%r11)\n"                                                                                \
  ".size tarn_on_demand_bind_" #group ", .-tarn_on_demand_bind_" #group "\n"
