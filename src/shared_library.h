#pragma once

#include <string>

#include "error.h"

namespace tillora {

// A system library opened when it is first needed rather than with the program: printing, the
// credential store and the HTTP client are not needed to start, and loading their libraries (and
// the dozens theirs pull in) at every start cost milliseconds before the first page could be
// served.
class SharedLibrary {
  public:
    // Opens the library by its versioned name (`libcups.so.2`); a library already loaded in the
    // process is the same one, with its state.
    explicit SharedLibrary(const char* soname);

    // Points `slot` at the library's function `name`; an error when the library or the function
    // is missing.
    template <typename Function>
    Result<void> bind(Function*& slot, const char* name) const {
        slot = reinterpret_cast<Function*>(TRY(symbol(name)));
        return {};
    }

  private:
    Result<void*> symbol(const char* name) const;

    void* handle_;
    std::string error_;
};

}  // namespace tillora
