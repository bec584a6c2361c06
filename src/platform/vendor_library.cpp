#include "platform/vendor_library.h"

#include <utility>

#include "platform/report.h"

namespace karvelo::platform {

VendorLibrary LoadVendorLibrary(std::string_view fileName, const std::string& folder,
                                std::initializer_list<VendorCall> calls,
                                const VendorReports& reports) {
    VendorLibrary result;
    for (const VendorCall& call : calls) call.Set(nullptr);
    SharedLibrary lib = SharedLibrary::Load(fileName, folder);
    if (!lib.loaded()) {
        // No library at all is the usual case and not worth a word; a copy
        // the user put beside the program that cannot be loaded (wrong
        // architecture, a missing dependency) is.
        if (!lib.foundBeside()) return result;
        result.outcome = VendorLoad::Unusable;
        result.error = lib.error();
        if (reports.unusableCopy) {
            const std::string beside =
                (folder.empty() ? ProgramFolder() : folder) + "/" + std::string(fileName);
            ReportOnce(beside, std::string(fileName) + " cannot be used: " + result.error);
        }
        return result;
    }
    result.path = lib.path();
    for (const VendorCall& call : calls) {
        void* address = lib.Symbol(call.name());
        if (address == nullptr && result.missing.empty()) result.missing = call.name();
        call.Set(address);
    }
    if (!result.missing.empty()) {
        // Calling through a missing entry point would crash the station.
        for (const VendorCall& call : calls) call.Set(nullptr);
        result.outcome = VendorLoad::Incomplete;
        if (reports.missingTail != nullptr) {
            ReportOnce(result.path,
                       result.path + " has no " + result.missing + reports.missingTail);
        }
        return result;
    }
    result.outcome = VendorLoad::Ready;
    result.library = std::move(lib);
    return result;
}

}  // namespace karvelo::platform
