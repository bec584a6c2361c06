/*
 * Loads PostgreSQL's client library at run time, once per process, and hands out its function
 * table. On first use, Load fills LibpqCalls with the named symbols through
 * platform::LoadVendorLibrary and turns a failed outcome into a problem text. Libpq returns the
 * table, or null with that text. LibpqLoaded only checks whether the library is already in the
 * process.
 */
#include "export/libpq_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/vendor_library.h"

namespace karvelo::exports {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";

// Held in one function-local static, so every caller shares the table, the library handle and the
// problem text for the process's life.
struct Loaded {
    LibpqCalls calls;
    platform::VendorLibrary library;
    std::string problem;
};

Loaded& Load() {
    static Loaded loaded;
    static std::once_flag once;
    // call_once loads only once, even when threads ask together; a failure is not retried, so
    // later calls get the same problem.
    std::call_once(once, [] {
        LibpqCalls& c = loaded.calls;
        loaded.library =
            platform::LoadVendorLibrary(kLibraryName, {},
                                        {{"PQconnectdbParams", c.connectdbParams},
                                         {"PQstatus", c.status},
                                         {"PQfinish", c.finish},
                                         {"PQerrorMessage", c.errorMessage},
                                         {"PQsetNoticeProcessor", c.setNoticeProcessor},
                                         {"PQexec", c.exec},
                                         {"PQexecParams", c.execParams},
                                         {"PQresultStatus", c.resultStatus},
                                         {"PQntuples", c.ntuples},
                                         {"PQgetvalue", c.getvalue},
                                         {"PQclear", c.clear},
                                         {"PQconninfoParse", c.conninfoParse},
                                         {"PQconninfoFree", c.conninfoFree},
                                         {"PQfreemem", c.freemem}});
        // Ready leaves problem empty; Incomplete names the file found and the symbol it lacks.
        switch (loaded.library.outcome) {
            case platform::VendorLoad::Ready:
                break;
            case platform::VendorLoad::Absent:
                loaded.problem = std::string(kLibraryName) +
                                 " (PostgreSQL's client library, package libpq5) is not installed";
                break;
            case platform::VendorLoad::Unusable:
                loaded.problem =
                    std::string(kLibraryName) + " cannot be used: " + loaded.library.error;
                break;
            case platform::VendorLoad::Incomplete:
                loaded.problem = loaded.library.path + " has no " + loaded.library.missing;
                break;
        }
    });
    return loaded;
}

}  // namespace

const LibpqCalls* Libpq(std::string* problem) {
    Loaded& loaded = Load();
    if (loaded.library.ready()) return &loaded.calls;
    if (problem != nullptr) *problem = loaded.problem;
    return nullptr;
}

bool LibpqLoaded() {
    // RTLD_NOLOAD only finds a library already loaded and never loads one, so the handle is
    // dropped again at once.
    void* handle = ::dlopen(kLibraryName, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

}  // namespace karvelo::exports
