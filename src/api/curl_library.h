// libcurl, loaded on the first request rather than linked, so that commands
// that never talk to the service do not pay for loading and initialising it.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace api {

// The libcurl entry points the HTTP layer uses.
struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Opens the shared library `soname` and resolves every entry point. The
// library stays loaded for the life of the process.
base::Result<CurlLibrary> OpenCurlLibrary(const char* soname);

// kCurlSoname, opened and globally initialised by the first call; later
// calls give the same table, or the same failure.
base::Result<const CurlLibrary*> Curl();

}  // namespace api
