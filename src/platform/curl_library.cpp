#include "platform/curl_library.h"

#include <iterator>

#if TARN_CURL_ON_DEMAND
#include "core/base/on_demand.h"

// Every libcurl function the requests call, one line each. A function
// missing here fails the program's link, so the list cannot fall behind.
#define TARN_CURL_FUNCTIONS(F)                                                                     \
  F(curl_easy_cleanup)                                                                             \
  F(curl_easy_getinfo)                                                                             \
  F(curl_easy_init)                                                                                \
  F(curl_easy_perform)                                                                             \
  F(curl_easy_setopt)                                                                              \
  F(curl_free)                                                                                     \
  F(curl_global_init)                                                                              \
  F(curl_slist_append)                                                                             \
  F(curl_slist_free_all)                                                                           \
  F(curl_url)                                                                                      \
  F(curl_url_cleanup)                                                                              \
  F(curl_url_get)                                                                                  \
  F(curl_url_set)

#define TARN_CURL_STUB(name) TARN_ON_DEMAND_STUB(curl, name)
TARN_CURL_FUNCTIONS(TARN_ON_DEMAND_SLOT)
asm(".text\n" TARN_CURL_FUNCTIONS(TARN_CURL_STUB) TARN_ON_DEMAND_BINDER(curl));

namespace tarn::platform {
namespace {

// The library's name has kept its version 4 since its interface was set.
constexpr const char* kLibraries[] = {"libcurl.so.4"};
constexpr core::OnDemandFunction kFunctions[] = {TARN_CURL_FUNCTIONS(TARN_ON_DEMAND_ROW)};

core::OnDemandGroup& group() {
  static core::OnDemandGroup libraries(kLibraries, std::size(kLibraries), kFunctions,
                                       std::size(kFunctions));
  return libraries;
}

} // namespace

bool loadCurl(std::string* error) {
  return group().load(error);
}

} // namespace tarn::platform

extern "C" __attribute__((visibility("hidden"))) void tarn_on_demand_bind_all_curl() {
  tarn::platform::group().loadOrEnd("http");
}

#else

namespace tarn::platform {

// Linked with the program: nothing to load.
bool loadCurl(std::string*) {
  return true;
}

} // namespace tarn::platform

#endif
