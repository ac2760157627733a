// Entities: supertypes, attribute lookup, the subtype test, and their instance layouts, which
// SdaiSchema::BuildHashStructures computes.

#include <string>
#include <unordered_set>
#include <vector>

#include "DictionaryInternal.h"
#include "SdaiDictionary.h"

using ZemSdaiDictionaryDetail::Quoted;
using ZemSdaiDictionaryDetail::Refuse;

SdaiEntity::~SdaiEntity() = default;

// An entity named as its own supertype is kept as one: it is the shortest supertype cycle, and making the schema
// ready refuses it as it refuses the longer ones.
void SdaiEntity::AddSuper(SdaiEntity* supertype) {
  if (supertype == nullptr) return;
  if (supertype->Schema() != Schema()) {
    Refuse(__LINE__, "AddSuper: " + Quoted(supertype->Name().View()) + " is not an entity of the schema of " +
                         Quoted(Name().View()));
    return;
  }
  if (ready_) {
    Refuse(__LINE__, "AddSuper: " + Quoted(Name().View()) + " is ready, its supertypes are fixed");
    return;
  }
  // Small supertype lists are searched; from this size on a set answers.
  constexpr std::size_t kSetFrom = 16;
  if (supertypeSet_ != nullptr) {
    if (!supertypeSet_->insert(supertype).second) return;
  } else {
    for (const SdaiEntity* present : supertypes_) {
      if (present == supertype) return;
    }
    if (supertypes_.size() + 1 >= kSetFrom) {
      supertypeSet_ = std::make_unique<std::unordered_set<const SdaiEntity*>>(supertypes_.begin(), supertypes_.end());
      supertypeSet_->insert(supertype);
    }
  }
  supertypes_.push_back(supertype);
  ZemSdaiDictionaryChanges::Counted();
}

namespace {

// Walks `entity` and its ancestors depth first, each once, supertypes in their order after the entity itself,
// until `visit` returns true; returns whether it did. A supertype cycle (possible before the schema is ready) is
// walked once round. No recursion: a hierarchy may be as deep as the schema is long. The memory used grows with
// the ancestors walked, not with the schema.
template <typename Visit>
bool WalkAncestors(const SdaiEntity* entity, Visit visit) {
  if (visit(entity)) return true;
  if (entity->Supertypes().empty()) return false;
  std::unordered_set<const SdaiEntity*> seen{entity};
  std::vector<const SdaiEntity*> stack(entity->Supertypes().rbegin(), entity->Supertypes().rend());
  while (!stack.empty()) {
    const SdaiEntity* current = stack.back();
    stack.pop_back();
    if (!seen.insert(current).second) continue;
    if (visit(current)) return true;
    const std::vector<SdaiEntity*>& supertypes = current->Supertypes();
    for (auto super = supertypes.rbegin(); super != supertypes.rend(); ++super) stack.push_back(*super);
  }
  return false;
}

}  // namespace

SdaiAttr* SdaiEntity::FindAttr(std::string_view name) const {
  SdaiAttr* found = nullptr;
  WalkAncestors(this, [&](const SdaiEntity* entity) {
    const auto hit = entity->attributesByName_.find(name);
    if (hit == entity->attributesByName_.end()) return false;
    found = hit->second;
    return true;
  });
  return found;
}

bool SdaiEntity::IsAncestorByWalk(const SdaiEntity* other) const {
  return WalkAncestors(this, [other](const SdaiEntity* entity) { return entity == other; });
}
