// Id tables: an ordered set of note ids behind a handle of the handle table.
#include "platform/idtable.h"

#include "platform/handles.h"
#include "platform/status.h"

#include <mutex>
#include <set>

namespace qv {
namespace {

struct IdTable {
  std::mutex mu;
  std::set<NOTEID> ids;
  bool scanning = false;  // a walk has returned last_id
  NOTEID last_id = 0;
};

void ReleaseTable(void* object) { delete static_cast<IdTable*>(object); }

void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleIdTable, ReleaseTable); });
}

IdTable* Lookup(DHANDLE table) {
  return static_cast<IdTable*>(HandleLookup(table, kHandleIdTable));
}

}  // namespace

STATUS IdTableCreate(DWORD id_size, DHANDLE* table) {
  if (table == nullptr) return ERR_QV_BAD_ARGUMENT;
  *table = NULLHANDLE;
  if (id_size != sizeof(NOTEID)) return ERR_QV_BAD_ARGUMENT;
  RegisterKind();
  auto* t = new IdTable();
  DHANDLE h = HandleAlloc(kHandleIdTable, t);
  if (h == NULLHANDLE) {
    delete t;
    return ERR_QV_NO_MEMORY;
  }
  *table = h;
  return NOERROR;
}

STATUS IdTableInsert(DHANDLE table, NOTEID id, BOOL* inserted) {
  if (inserted != nullptr) *inserted = 0;
  IdTable* t = Lookup(table);
  if (t == nullptr) return ERR_QV_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(t->mu);
  bool added = t->ids.insert(id).second;
  if (inserted != nullptr) *inserted = added ? 1 : 0;
  return NOERROR;
}

STATUS IdTableDelete(DHANDLE table, NOTEID id, BOOL* deleted) {
  if (deleted != nullptr) *deleted = 0;
  IdTable* t = Lookup(table);
  if (t == nullptr) return ERR_QV_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(t->mu);
  bool removed = t->ids.erase(id) > 0;
  if (deleted != nullptr) *deleted = removed ? 1 : 0;
  return NOERROR;
}

bool IdTableScan(DHANDLE table, bool first, NOTEID* id) {
  IdTable* t = Lookup(table);
  if (t == nullptr || id == nullptr) return false;
  std::lock_guard<std::mutex> g(t->mu);
  // The walk remembers the id it gave last rather than an iterator, so that
  // ids inserted or deleted between two calls never invalidate it.
  auto it = (first || !t->scanning) ? t->ids.begin() : t->ids.upper_bound(t->last_id);
  if (first) t->scanning = false;
  if (it == t->ids.end()) return false;
  t->scanning = true;
  t->last_id = *it;
  *id = *it;
  return true;
}

DWORD IdTableCount(DHANDLE table) {
  IdTable* t = Lookup(table);
  if (t == nullptr) return 0;
  std::lock_guard<std::mutex> g(t->mu);
  return static_cast<DWORD>(t->ids.size());
}

STATUS IdTableFree(DHANDLE table) {
  if (Lookup(table) == nullptr) return ERR_QV_INVALID_HANDLE;
  return HandleFree(table);
}

}  // namespace qv
