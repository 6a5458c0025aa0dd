/*
 * Loads libcurl at run time through dlopen and collects the functions the HTTP layer calls into a
 * CurlLibrary table. OpenCurlLibrary opens a given soname and looks up each symbol, failing if any
 * is absent; Curl opens kCurlSoname once, runs curl_global_init, and gives every caller the same
 * static table or the same failure.
 */
#include "api/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace api {

namespace {

// Stores the looked-up symbol, null when absent, and records only the first missing name, so the
// error names the first gap in lookup order.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& out, std::string& missing) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

base::Result<const CurlLibrary*> LoadAndInitialise() {
  // Static so the pointer returned below stays valid for the life of the process.
  static CurlLibrary library;
  auto opened = OpenCurlLibrary(kCurlSoname);
  if (!opened) return base::Fail(opened.error());
  library = *opened;
  if (CURLcode code = library.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::Fail(std::string("cannot initialise the HTTP library: ") + library.easy_strerror(code));
  }
  return &library;
}

}  // namespace

base::Result<CurlLibrary> OpenCurlLibrary(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return base::Fail(std::string("cannot load the HTTP library (") + soname +
                      "): " + (reason != nullptr ? reason : "unknown error"));
  }
  CurlLibrary library;
  std::string missing;
  Resolve(handle, "curl_global_init", library.global_init, missing);
  Resolve(handle, "curl_easy_init", library.easy_init, missing);
  Resolve(handle, "curl_easy_reset", library.easy_reset, missing);
  Resolve(handle, "curl_easy_setopt", library.easy_setopt, missing);
  Resolve(handle, "curl_easy_perform", library.easy_perform, missing);
  Resolve(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
  Resolve(handle, "curl_easy_strerror", library.easy_strerror, missing);
  Resolve(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
  Resolve(handle, "curl_slist_append", library.slist_append, missing);
  Resolve(handle, "curl_slist_free_all", library.slist_free_all, missing);
  if (!missing.empty()) {
    // On any missing symbol the handle is closed, so an unusable library is not left loaded.
    dlclose(handle);
    return base::Fail(std::string("the HTTP library (") + soname + ") lacks " + missing);
  }
  return library;
}

base::Result<const CurlLibrary*> Curl() {
  // curl_global_init is not thread-safe; a function-local static runs it once.
  static const base::Result<const CurlLibrary*> loaded = LoadAndInitialise();
  return loaded;
}

}  // namespace api
