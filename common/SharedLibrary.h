// A system library opened while the program runs, when a feature first needs it, rather than mapped at exec: the
// program starts without it and its dependencies, and a machine without it loses only that feature. A feature keeps
// a table of the functions it calls, filled through resolve().
//
//     Result<ZbarApi> zbar = SharedLibrary::loadTable<ZbarApi>(
//         "libzbar.so.0", [](const SharedLibrary& library, ZbarApi& api, Status& complete) {
//             library.resolve("zbar_scan_image", api.scan, complete);
//         });
//     if (!zbar) { ... zbar.error().message names the library and the loader's reason, or the missing function ... }
#pragma once

#include <string>
#include <utility>

#include "common/Result.h"

namespace cvii {

class SharedLibrary {
public:
    // Opens `soname` with every symbol bound now and none shared with later libraries; once opened it is never
    // closed (its threads and the objects it handed out live as long as the process). Opening the same library again
    // gives the same handle. Any thread. Errors, domain "SharedLibrary": 1 when the library cannot be loaded
    // ("<soname> could not be loaded: <the loader's reason>").
    static Result<SharedLibrary> open(const std::string& soname);

    // Opens `soname` and fills a table of its functions: `fill(library, table, status)` resolves each into `table`.
    // Errors: open()'s, or the first function the library lacks (resolve()'s).
    template <typename Table, typename Fill>
    static Result<Table> loadTable(const std::string& soname, Fill fill)
    {
        auto library = open(soname);
        if (!library) {
            return std::move(library).error();
        }
        Table table;
        Status complete;
        fill(*library, table, complete);
        if (!complete) {
            return std::move(complete).error();
        }
        return table;
    }

    const std::string& soname() const { return soname_; }

    // Sets `into` to the library's function `name`. When the library has none, `into` becomes nullptr and `status`
    // (if still fine) an error, domain "SharedLibrary" code 2: "<soname> has no <name>.". Any thread.
    template <typename Function>
    void resolve(const char* name, Function& into, Status& status) const
    {
        // POSIX guarantees a function's address survives the round trip through dlsym's void*.
        into = reinterpret_cast<Function>(symbol(name)); // NOLINT(bugprone-casting-through-void)
        if (into == nullptr && status) {
            status = missingSymbol(name);
        }
    }

private:
    SharedLibrary(std::string soname, void* handle)
        : soname_(std::move(soname))
        , handle_(handle)
    {
    }
    void* symbol(const char* name) const;
    Error missingSymbol(const char* name) const;

    std::string soname_;
    void* handle_ = nullptr;
};

} // namespace cvii
