// A mail-hook library for the host tests: it registers for the mail-box and
// send events and writes one line per call into the file named by the
// setting TestHookLog. What it does with a note depends on the note's
// HookAction item:
//   (none)    sets HookSeen to "yes" and lets the operation go on (725)
//   "resave"  sets Resaved to "yes", saves the note itself, goes on
//   "refuse"  answers 1298: the host ends the operation unwritten
// Like the mail hook it registers only in a server installation (KitType
// 2) whose host program's file name holds "router". Every platform call
// resolves into the host program.
#include "platform/extmgr.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace qv;

DHANDLE g_registrations[2] = {NULLHANDLE, NULLHANDLE};
constexpr STATUS kRefused = 1298;

void Log(const std::string& line) {
  char path[512] = {};
  if (EnvGetText("TestHookLog", path, sizeof path) == 0) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

STATUS Callback(EMEventRecord* record) {
  const auto note = static_cast<NOTEHANDLE>(record->Args[0]);
  char subject[128] = {}, action[32] = {};
  ItemGetText(note, "Subject", subject, sizeof subject);
  ItemGetText(note, "HookAction", action, sizeof action);
  if (record->EventId == EM_MAILSENDNOTE) {
    Log("event 83 flags=" + std::to_string(record->Args[2]) + " " + subject);
    return EM_CONTINUE;
  }
  Log("event " + std::to_string(record->EventId) + " " + subject);
  if (std::strcmp(action, "refuse") == 0) return kRefused;
  if (std::strcmp(action, "resave") == 0) {
    ItemSetText(note, "Resaved", "yes", MAXWORD_LEN);
    Log("resave status=" + std::to_string(NSFNoteUpdate(note, 0)));
    return EM_CONTINUE;
  }
  ItemSetText(note, "HookSeen", "yes", MAXWORD_LEN);
  return EM_CONTINUE;
}

}  // namespace

extern "C" int EMAttachDetach(void* /*module*/, DWORD reason, void* /*reserved*/) {
  Log("attach " + std::to_string(reason));
  if (reason == EM_DETACH) {
    for (DHANDLE& h : g_registrations) {
      if (h != NULLHANDLE) HookDeregister(h);
      h = NULLHANDLE;
    }
  }
  return 1;
}

extern "C" STATUS EMInitialize() {
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = path;
  name = name.substr(name.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (EnvGetNumber("KitType") != 2 || name.find("router") == std::string::npos) {
    Log("excluded in " + name);
    return NOERROR;
  }
  WORD recursion = 0;
  STATUS s = HookNewRecursionId(&recursion);
  if (s == NOERROR)
    s = HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Callback, recursion, &g_registrations[0]);
  if (s == NOERROR) s = HookRegister(EM_MAILSENDNOTE, EM_REG_BEFORE, Callback, recursion, &g_registrations[1]);
  Log("initialize status=" + std::to_string(s));
  return s;
}
