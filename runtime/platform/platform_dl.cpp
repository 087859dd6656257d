// POSIX implementation of dynamic loading (dlopen).
#include "runtime/platform/platform_dl.h"

#include <dlfcn.h>

PlatLibrary* plat_dl_open(const std::string& path, std::string* err) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && err) {
    const char* m = dlerror();
    *err = m ? m : "dlopen failed";
  }
  return (PlatLibrary*)h;
}

void* plat_dl_symbol(PlatLibrary* lib, const char* name) {
  if (!lib) return nullptr;
  return dlsym((void*)lib, name);
}

void plat_dl_close(PlatLibrary* lib) {
  if (lib) dlclose((void*)lib);
}
