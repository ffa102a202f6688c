#include "shared_library.h"

#include <dlfcn.h>

namespace tillora {
namespace {

std::string last_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

}  // namespace

// Never closed: the functions bound from it are kept for the life of the program.
SharedLibrary::SharedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) error_ = last_error(soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return std::unexpected(AppError::shell(error_));
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr) return std::unexpected(AppError::shell(last_error(name)));
    return found;
}

}  // namespace tillora
