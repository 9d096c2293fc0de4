/*
 * Wraps dlopen and dlsym, turning their failures into Error values that name the library.
 */
#include "common/SharedLibrary.h"

#include <dlfcn.h>

namespace cvii {

Result<SharedLibrary> SharedLibrary::open(const std::string& soname)
{
    // RTLD_NOW makes an unresolvable symbol fail here, not at a later call.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror's text belongs to this thread until its next dl* call.
        const char* reason = dlerror();
        return Error{
            "SharedLibrary",
            1,
            soname + " could not be loaded: " + (reason != nullptr ? reason : "the loader gave no reason") + "."};
    }
    return SharedLibrary(soname, handle);
}

void* SharedLibrary::symbol(const char* name) const
{
    // A null result is what resolve() turns into missingSymbol().
    return dlsym(handle_, name);
}

Error SharedLibrary::missingSymbol(const char* name) const
{
    return Error{"SharedLibrary", 2, soname_ + " has no " + name + "."};
}

} // namespace cvii
