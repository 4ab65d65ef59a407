// The universal-id index kept beside a collection's document list, so that
// "is this document collected already?" costs a lookup, not a walk of the
// list: adding n documents stays linear.
#pragma once
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "VexilCollection.h"

namespace qv {

// The 16 bytes of a universal id as two words.
struct UnidKey {
  unsigned long long a = 0;
  unsigned long long b = 0;
  bool operator==(const UnidKey& o) const { return a == o.a && b == o.b; }
};

// A replica id with a note universal id: the identity AddLinked compares.
struct LinkKey {
  UnidKey unid;
  unsigned long long replica = 0;
  bool operator==(const LinkKey& o) const { return unid == o.unid && replica == o.replica; }
};

inline UnidKey KeyOf(const UNID& unid) {
  UnidKey k;
  std::memcpy(&k.a, &unid, sizeof k.a);
  std::memcpy(&k.b, reinterpret_cast<const char*>(&unid) + sizeof k.a, sizeof k.b);
  return k;
}

inline LinkKey KeyOf(const TIMEDATE& replica, const UNID& unid) {
  LinkKey k;
  k.unid = KeyOf(unid);
  std::memcpy(&k.replica, &replica, sizeof k.replica);
  return k;
}

struct UnidKeyHash {
  size_t operator()(const UnidKey& k) const {
    return static_cast<size_t>(k.a * 0x9E3779B97F4A7C15ull ^ (k.b + (k.a >> 17)));
  }
};
struct LinkKeyHash {
  size_t operator()(const LinkKey& k) const {
    return UnidKeyHash()(k.unid) ^ static_cast<size_t>(k.replica * 0xC2B2AE3D27D4EB4Full);
  }
};

struct CollectionIndex {
  // The first plain node of each note universal id, as a walk from the
  // first node would find it.
  std::unordered_map<UnidKey, vexil_collection*, UnidKeyHash> firstByUnid;
  // Every (replica id, note universal id) of the plain nodes.
  std::unordered_set<LinkKey, LinkKeyHash> links;
};

}  // namespace qv
