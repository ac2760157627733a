#pragma once
// Helpers shared by the model sources.

#include <vector>

#include "SdaiDictionary.h"

namespace ZemSdaiModelDetail {

// Whether `test` holds for `entity` or for one of its ancestors. Each ancestor is visited once, however many paths
// of the supertype graph reach it, and without recursion.
template <typename Test>
bool AnyInLineage(const SdaiEntity* entity, Test test) {
  std::vector<const SdaiEntity*> pending{entity};
  std::vector<const SdaiEntity*> seen;
  while (!pending.empty()) {
    const SdaiEntity* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    bool visited = false;
    for (const SdaiEntity* earlier : seen) visited = visited || earlier == current;
    if (visited) continue;
    seen.push_back(current);
    if (test(current)) return true;
    for (const SdaiEntity* supertype : current->Supertypes()) pending.push_back(supertype);
  }
  return false;
}

// Whether one of `entity`'s own attributes is a derived attribute that satisfies `test`.
template <typename Test>
bool AnyOwnDerived(const SdaiEntity* entity, Test test) {
  const ZemListPtrSdaiAttr& attributes = entity->Attributes();
  for (int position = 1; position <= attributes.Count(); ++position) {
    const SdaiAttr* attribute = attributes[position];
    if (attribute != nullptr && attribute->IsDerived() && test(static_cast<const SdaiDerivedAttr*>(attribute))) {
      return true;
    }
  }
  return false;
}

}  // namespace ZemSdaiModelDetail
