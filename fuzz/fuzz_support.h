// Shared set-up of the fuzz targets: a data directory of their own (a fresh
// temporary folder with a NOTES.INI naming it) and the platform started
// once per process.
#pragma once
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/status.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::fuzz {

// The data directory, made and named in NOTES.INI on first use.
inline const std::string& DataDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvfuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    const std::string ini = templ + "/notes.ini";
    std::FILE* f = std::fopen(ini.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "[Notes]\nDirectory=%s\n", templ.c_str());
    std::fclose(f);
    setenv("QV_NOTESINI", ini.c_str(), 1);
    char name[] = "qvfuzz";
    char* argv[] = {name, nullptr};
    if (PlatformInit(1, argv) != NOERROR) std::abort();
    return templ;
  }();
  return dir;
}

// A database of the data directory, created and opened on first use and
// kept open for the process.
inline DBHANDLE Database(const char* name) {
  DataDir();
  DBHANDLE db = NULLHANDLE;
  if (DbCreate(name, name, nullptr) != NOERROR || DbOpen(name, &db) != NOERROR) std::abort();
  return db;
}

}  // namespace qv::fuzz
