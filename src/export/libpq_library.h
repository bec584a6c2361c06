#pragma once
// libpq, the PostgreSQL client library, loaded at run time and only once a
// plant server is configured: a station that forwards nothing never maps it
// nor the TLS, Kerberos and LDAP libraries it pulls in. Found like a vendor
// library (platform/vendor_library.h): beside the program, then on the
// system's library path, where the package's dependency on libpq5 puts it.

#include <libpq-fe.h>

#include <string>

namespace karvelo::exports {

// The calls the station makes, each found in the library.
struct LibpqCalls {
    decltype(&::PQconnectdbParams) connectdbParams = nullptr;
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
    decltype(&::PQexec) exec = nullptr;
    decltype(&::PQexecParams) execParams = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQconninfoParse) conninfoParse = nullptr;
    decltype(&::PQconninfoFree) conninfoFree = nullptr;
    decltype(&::PQfreemem) freemem = nullptr;
};

// The library, loaded on first use and kept to the end; null when it cannot
// be loaded, and `problem` (when given) then says why.
const LibpqCalls* Libpq(std::string* problem = nullptr);

// Whether this process has loaded libpq (tests, benches).
bool LibpqLoaded();

}  // namespace karvelo::exports
