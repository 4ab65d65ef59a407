/*
 * Finds the imaging module by absolute path, opens it and keeps the function table its entry point
 * returns. The first request does the loading, and its result, null included, serves for the rest
 * of the process.
 */
#include "platform/imaging.h"

#include "platform/task.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace qv::imaging {
namespace {

constexpr const char* kModuleName = "libqvimaging.so";

// The folder of the running program, with its "/".
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string folder(path, static_cast<std::size_t>(n));
  const std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

const Functions* Load() {
  // Beside the program first (an installed task), then where the build
  // made it; never a name looked up along a search path.
  const std::string candidates[] = {ProgramFolder() + kModuleName, QV_IMAGING_MODULE};
  std::string tried;
  for (const std::string& path : candidates) {
    // Without a program folder the candidate is a bare file name, which dlopen would look up along
    // its search path.
    if (path.empty() || path[0] != '/') continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // Only an absent file leads on to the next candidate; one that exists but does not load ends
      // the search with its reason logged.
      if (::access(path.c_str(), F_OK) == 0) {
        const char* why = ::dlerror();
        TaskLogMessage("The image library %s could not be loaded: %s", 0, path.c_str(),
                       why != nullptr ? why : "unknown error");
        return nullptr;
      }
      tried += tried.empty() ? path : ", " + path;
      continue;
    }
    auto entry = reinterpret_cast<const Functions* (*)()>(::dlsym(module, "qv_imaging_functions"));
    if (entry == nullptr) {
      TaskLogMessage("The image library %s has no function table", 0, path.c_str());
      return nullptr;
    }
    return entry();
  }
  TaskLogMessage("The image library was not found (%s)", 0, tried.c_str());
  return nullptr;
}

}  // namespace

const Functions* Library() {
  // A static initialiser runs once even with concurrent first callers, so a failed load is neither
  // retried nor logged again.
  static const Functions* const functions = Load();
  return functions;
}

}  // namespace qv::imaging
