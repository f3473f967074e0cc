// A stand-in StuffIt engine for the wrapper's tests. It exports only a handful of the
// engine's functions; the tests choose its behaviour through the environment:
//   STAND_IN_STUFFIT_VERSION     what GetStuffItEngineLibraryVersion answers (else 1791)
//   STAND_IN_STUFFIT_OPEN_FAILS  when set, OpenStuffItEngine fails
//   STAND_IN_STUFFIT_LOG         a file that gets a line for every open and close
#include "stuffit_engine.h"

#include <cstdio>
#include <cstdlib>

namespace {

void log(const char* line)
{
    if (const char* path = std::getenv("STAND_IN_STUFFIT_LOG")) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
}

int engineToken;

} // namespace

extern "C" {

uint32_t GetStuffItEngineLibraryVersion(void)
{
    const char* version = std::getenv("STAND_IN_STUFFIT_VERSION");
    return version ? static_cast<uint32_t>(std::strtoul(version, nullptr, 0)) : 1791;
}

SEStatus OpenStuffItEngine(SEEngineRef* engine)
{
    if (std::getenv("STAND_IN_STUFFIT_OPEN_FAILS"))
        return SE_ERR_IO;
    *engine = reinterpret_cast<SEEngineRef>(&engineToken);
    log("open");
    return SE_OK;
}

SEStatus CloseStuffItEngine(SEEngineRef engine)
{
    log(engine == reinterpret_cast<SEEngineRef>(&engineToken) ? "close" : "close foreign");
    return SE_OK;
}

// Present, but refuses everything.
SEStatus SetDeleteAction(SEEngineRef, int32_t)
{
    return SE_ERR_UNSUPPORTED;
}

} // extern "C"
