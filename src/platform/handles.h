// The process-wide handle table. Every handle the layer gives out (memory,
// databases, notes, id tables, formulas, view collections ...) is an entry of
// this one table with a kind tag and an owned object. Families register their
// kind once with a release callback; MemFree (and HandleFree) then releases a
// handle of any kind. Handles are never reused while the process lives, so a
// stale handle is reported as invalid rather than reaching another object.
#pragma once
#include "platform/types.h"

#include <cstddef>

namespace qv {

using HandleKind = std::uint16_t;
constexpr HandleKind kHandleNone = 0;
constexpr HandleKind kHandleMemory = 1;      // OSMemAlloc
constexpr HandleKind kHandleMemBlock = 2;    // MemBlockAlloc
constexpr HandleKind kHandleDatabase = 3;    // DbOpen
constexpr HandleKind kHandleNote = 4;        // NoteOpen / NoteCreate
constexpr HandleKind kHandleIdTable = 5;     // IdTableCreate
constexpr HandleKind kHandleFormula = 6;     // FormulaCompile
constexpr HandleKind kHandleCompute = 7;     // ComputeStart
constexpr HandleKind kHandleCollection = 8;  // ViewOpenCollection (16-bit)
constexpr HandleKind kHandleCset = 9;        // CsetLoad tables
constexpr HandleKind kHandleStatusLine = 10; // TaskCreateStatusLine
constexpr HandleKind kHandleMutex = 11;      // CreateMutexA
constexpr HandleKind kHandleModule = 12;     // ModuleLoad
constexpr HandleKind kHandleProcess = 13;    // started processes
constexpr HandleKind kHandleSearch = 14;     // searches, full-text results
constexpr HandleKind kHandleTimeFormat = 15; // TimeFormatOpen
// Further kinds are added by their families from 32 on.
constexpr HandleKind kHandleFirstFree = 32;

// Releases the object of a handle; called once, outside the table lock.
using HandleRelease = void (*)(void* object);
// Gives the pointer MemLock returns for a handle of the kind (may be null).
using HandleLockPointer = void* (*)(void* object);

// Registers the callbacks of a kind (later registrations replace earlier
// ones). A kind without a lock callback locks to its object pointer; a kind
// without a release callback is removed from the table without release.
void HandleRegisterKind(HandleKind kind, HandleRelease release,
                        HandleLockPointer lock = nullptr);

// Adds an object to the table; returns NULLHANDLE when the table is full.
DHANDLE HandleAlloc(HandleKind kind, void* object);
// The same with a handle below 0x10000 (view collections).
HCOLLECTION HandleAlloc16(HandleKind kind, void* object);

// The object of a handle when it exists and has the kind, else null.
void* HandleLookup(DHANDLE handle, HandleKind kind);
// The kind of a live handle, kHandleNone when there is none.
HandleKind HandleKindOf(DHANDLE handle);
// The pointer MemLock gives for any kind (null when the handle is invalid).
void* HandleLockPointerOf(DHANDLE handle);

// Removes the handle and calls its kind's release callback. Returns
// ERR_QV_INVALID_HANDLE for a handle that is not in the table.
STATUS HandleFree(DHANDLE handle);
// Removes the handle without releasing its object and returns the object
// (null when the handle does not exist or has another kind).
void* HandleDetach(DHANDLE handle, HandleKind kind);

// Live handles of a kind (kHandleNone: of every kind); for leak checks.
std::size_t HandleCount(HandleKind kind);

}  // namespace qv
