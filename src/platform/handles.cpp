/*
 * Maps integer handles to untyped object pointers tagged with a kind, with one mutex guarding
 * entries, registered callbacks and both counters. Allocation adds an entry, lookups compare the
 * kind before giving the pointer back, and freeing erases the entry and then runs the kind's
 * release callback. Callbacks are copied out under the mutex and called after it is dropped, so
 * they may use the table themselves.
 */
#include "platform/handles.h"

#include "platform/status.h"

#include <mutex>
#include <unordered_map>

namespace qv {
namespace {

struct Entry {
  HandleKind kind = kHandleNone;
  void* object = nullptr;
};

struct KindInfo {
  HandleRelease release = nullptr;
  HandleLockPointer lock = nullptr;
};

struct Table {
  std::mutex mu;
  std::unordered_map<DHANDLE, Entry> entries;
  std::unordered_map<HandleKind, KindInfo> kinds;
  // 32-bit handles count up from 0x10000 and are never reused; 16-bit handles
  // rotate through 1..0xFFFF, skipping live ones.
  DHANDLE next32 = 0x10000;
  DHANDLE next16 = 1;
};

Table& table() {
  static Table* t = new Table();  // never destroyed: handles may outlive main
  return *t;
}

}  // namespace

// Callbacks are looked up by kind when a handle is locked or freed, not stored in its entry, so a
// registration also applies to handles already live.
void HandleRegisterKind(HandleKind kind, HandleRelease release, HandleLockPointer lock) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  t.kinds[kind] = KindInfo{release, lock};
}

DHANDLE HandleAlloc(HandleKind kind, void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  // After 0xFFFFFFFF the counter becomes 0 and stays there, so later calls fail too; the object
  // then still belongs to the caller.
  if (t.next32 == 0) return NULLHANDLE;  // wrapped: 4 billion handles given out
  DHANDLE h = t.next32++;
  t.entries[h] = Entry{kind, object};
  return h;
}

HCOLLECTION HandleAlloc16(HandleKind kind, void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  // At most one probe for each value 1..0xFFFF. With next16 at 0xFFFF and that handle live, the
  // search goes on at 1; 0 is never given out and so can mean full.
  for (DWORD tries = 0; tries < 0xFFFF; ++tries) {
    DHANDLE h = t.next16;
    t.next16 = (t.next16 >= 0xFFFF) ? 1 : t.next16 + 1;
    if (t.entries.find(h) == t.entries.end()) {
      t.entries[h] = Entry{kind, object};
      return static_cast<HCOLLECTION>(h);
    }
  }
  return 0;
}

void* HandleLookup(DHANDLE handle, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.entries.find(handle);
  // Callers cast the untyped pointer to their own type, so a handle of another kind must look like
  // a missing one.
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

HandleKind HandleKindOf(DHANDLE handle) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.entries.find(handle);
  return it == t.entries.end() ? kHandleNone : it->second.kind;
}

void* HandleLockPointerOf(DHANDLE handle) {
  Table& t = table();
  HandleLockPointer lock = nullptr;
  void* object = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.entries.find(handle);
    if (it == t.entries.end()) return nullptr;
    object = it->second.object;
    auto k = t.kinds.find(it->second.kind);
    if (k != t.kinds.end()) lock = k->second.lock;
  }
  return lock ? lock(object) : object;
}

STATUS HandleFree(DHANDLE handle) {
  Table& t = table();
  HandleRelease release = nullptr;
  void* object = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.entries.find(handle);
    if (it == t.entries.end()) return ERR_QV_INVALID_HANDLE;
    object = it->second.object;
    auto k = t.kinds.find(it->second.kind);
    if (k != t.kinds.end()) release = k->second.release;
    // Erasing under the mutex lets just one of two concurrent frees get the object; the other
    // finds no entry.
    t.entries.erase(it);
  }
  if (release) release(object);
  return NOERROR;
}

// On success the caller owns the object and no callback runs; a kind mismatch leaves the entry in
// place.
void* HandleDetach(DHANDLE handle, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  void* object = it->second.object;
  t.entries.erase(it);
  return object;
}

std::size_t HandleCount(HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (kind == kHandleNone) return t.entries.size();
  std::size_t n = 0;
  for (const auto& [h, e] : t.entries)
    if (e.kind == kind) ++n;
  return n;
}

}  // namespace qv
