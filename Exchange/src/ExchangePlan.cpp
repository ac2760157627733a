// Schema plans for exchange files: record layouts, combined entities and select paths, each worked out once.

#include "ExchangePlan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ExchangeMessages.h"
#include "ZemSdaiError.h"

namespace ZemExchangeDetail {

// Null passes through, so callers test the result before asking its kind. A type that is not a
// defined one comes back unchanged, which lets callers hand in any domain or select choice without
// looking at it first.
const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

// Expects a type that has already been through FinalType: a defined type matches no case here and
// ends in kByHandle, even when an integer or an enumeration lies behind it. Null and selects go by
// handle as well.
ValueStore StoreOf(const SdaiAbstractType* type) {
  if (type == nullptr) return ValueStore::kByHandle;
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Simple:
      switch (type->ValueTypeCode()) {
        case sdaiINTEGER: return ValueStore::kInteger;
        case sdaiREAL: return ValueStore::kReal;
        case sdaiBOOLEAN: return ValueStore::kBoolean;
        case sdaiLOGICAL: return ValueStore::kLogical;
        case sdaiSTRING: return ValueStore::kString;
        default: return ValueStore::kByHandle;
      }
    case ZemSdaiTypeKind::Enumeration: return ValueStore::kEnumeration;
    case ZemSdaiTypeKind::Entity: return ValueStore::kInstance;
    case ZemSdaiTypeKind::Aggregate: return ValueStore::kAggregate;
    default: return ValueStore::kByHandle;
  }
}

std::string Keyword(std::string_view name) {
  std::string keyword;
  AppendKeyword(name, keyword);
  return keyword;
}

void AppendKeyword(std::string_view name, std::string& out) {
  // Only the ASCII letters a to z change, whatever the locale; digits, underscores and bytes above
  // 127 are copied as they are. The text is added after what `out` already holds.
  for (const char c : name) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

// Depth first, supertypes in their order, each entity emitted after all its supertypes: the first occurrence of an
// ancestor reached along several paths is the one kept. An explicit stack: hierarchies may be as deep as a schema
// is long.
std::vector<const SdaiEntity*> AncestorsRootFirst(const SdaiEntity* entity) {
  std::vector<const SdaiEntity*> order;
  // An entity has a handful of ancestors: a short list searched is quicker to keep than a set.
  std::vector<const SdaiEntity*> seen{entity};
  struct Frame {
    const SdaiEntity* entity;
    std::size_t nextSupertype;
  };
  std::vector<Frame> stack{{entity, 0}};
  while (!stack.empty()) {
    const SdaiEntity* current = stack.back().entity;
    const std::vector<SdaiEntity*>& supertypes = current->Supertypes();
    if (stack.back().nextSupertype < supertypes.size()) {
      // The counter moves on before the push below, which may reallocate the stack. For the same
      // reason no reference to a frame is kept; `supertypes` belongs to the entity and stays
      // valid.
      const SdaiEntity* supertype = supertypes[stack.back().nextSupertype++];
      if (std::find(seen.begin(), seen.end(), supertype) == seen.end()) {
        seen.push_back(supertype);
        stack.push_back({supertype, 0});
      }
      continue;
    }
    order.push_back(current);
    stack.pop_back();
  }
  return order;
}

SchemaPlan::SchemaPlan(SdaiSchema* schema) : schema_(schema) {}

// The mutex guards the list of idle plans and nothing else. A SchemaPlan has no lock of its own:
// it leaves the list when it is lent, so one borrower has it to itself until it comes back.
class SchemaPlanShelf {
 public:
  explicit SchemaPlanShelf(std::uint64_t stamp) : stamp_(stamp) {}

  // The plan given back last is lent first. A new plan is built after the inner block has released
  // the lock, so other borrowers need not wait for it.
  std::unique_ptr<SchemaPlan> Take(SdaiSchema* schema) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<SchemaPlan> plan = std::move(idle_.back());
        idle_.pop_back();
        return plan;
      }
    }
    return std::make_unique<SchemaPlan>(schema);
  }

  // A plan that served through a change of the dictionary may hold what the change made stale: it is dropped.
  void Give(std::unique_ptr<SchemaPlan> plan) {
    // The stamp is constant, so it can be compared without the lock. A plan that is not kept, here
    // or because the shelf is full, is deleted with the parameter `plan`, which outlives the lock.
    if (ZemSdaiDictionaryChanges::Count() != stamp_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMostIdle) idle_.push_back(std::move(plan));
  }

 private:
  // As many as threads that read or write the schema at once, mostly; beyond this a plan given back is dropped.
  static constexpr std::size_t kMostIdle = 16;
  const std::uint64_t stamp_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SchemaPlan>> idle_;
};

void SchemaPlanReturn::operator()(SchemaPlan* plan) const {
  // Takes ownership with the default deleter, so the plan is deleted when there is no shelf to
  // take it. Holding it in a LentSchemaPlan here would call this operator again.
  std::unique_ptr<SchemaPlan> held(plan);
  if (shelf != nullptr) shelf->Give(std::move(held));
}

LentSchemaPlan BorrowSchemaPlan(SdaiSchema* schema) {
  // Without a schema there is no cache to hold a shelf. The plan still works for lookups, finding
  // null for each keyword, and is deleted on release.
  if (schema == nullptr) return LentSchemaPlan(new SchemaPlan(nullptr), SchemaPlanReturn{});
  std::shared_ptr<SchemaPlanShelf> shelf =
      schema->Cache().Current<SchemaPlanShelf>(ZemSdaiSchemaCache::Use::kExchangeFiles, [](std::uint64_t stamp) {
        return std::make_shared<SchemaPlanShelf>(stamp);
      });
  // The deleter's share of the shelf keeps it alive until the plan is returned, even if the cache
  // has let go of it by then. Idle plans carry no such share, so shelf and plans do not keep each
  // other alive.
  SchemaPlan* plan = shelf->Take(schema).release();
  return LentSchemaPlan(plan, SchemaPlanReturn{std::move(shelf)});
}

// Keywords are looked up in the schema the first time and kept, names the schema lacks too: a text uses a small
// part of a large schema, and mostly its keywords many times.
SdaiNamedType* SchemaPlan::LookUpInSchema(std::string_view keyword) {
  SdaiNamedType* type = schema_ != nullptr ? schema_->Type(keyword) : nullptr;
  // Add does not check for duplicates; Lookup comes here only after Find has failed. Keywords are
  // kept in the spelling given, so two letter cases of one name take two entries that lead to the
  // same type.
  keywords_.Add(keyword, type);
  return type;
}

void SchemaPlan::KeywordTable::Add(std::string_view keyword, SdaiNamedType* type) {
  // May move the entries, which ends the life of a pointer that Find returned earlier; Lookup
  // copies the type out at once. The table holds indexes, not pointers, and so is not affected.
  entries_.push_back({std::string(keyword), KeyOf(keyword), type});
  // Keeps the table at most half full, so that a probe for an unknown keyword meets a free place
  // and ends. The first entry makes 64 places, 32 entries still fit (64 > 64 is false), and the
  // 33rd grows it to 128. Grow places the new entry too, hence the return.
  if (entries_.size() * 2 > table_.size()) {
    Grow();
    return;
  }
  const std::size_t mask = table_.size() - 1;
  // The mask stands in for a remainder because the length is a power of two. Probing wraps around:
  // with 64 places, the one after 63 is 0. Find must step in the same way to meet what is placed
  // here.
  std::size_t place = Hash(entries_.back().key) & mask;
  while (table_[place] >= 0) place = (place + 1) & mask;
  table_[place] = static_cast<std::int32_t>(entries_.size() - 1);
}

// Doubles the table (at least 64 places) and places every entry again.
void SchemaPlan::KeywordTable::Grow() {
  table_.assign(std::max<std::size_t>(64, table_.size() * 2), -1);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    std::size_t place = Hash(entries_[index].key) & mask;
    while (table_[place] >= 0) place = (place + 1) & mask;
    table_[place] = static_cast<std::int32_t>(index);
  }
}

// `entity` must not be null and its index not negative. The returned reference survives later
// growth of plans_, since the vector holds pointers to the plans.
const EntityPlan& SchemaPlan::Plan(const SdaiEntity* entity) {
  const auto index = static_cast<std::size_t>(entity->Index());
  if (index >= plans_.size()) plans_.resize(index + 1);
  // An index alone does not prove that the kept plan is this entity's, so the entity is compared
  // too. Replacing a plan deletes the former one and ends references to it.
  if (plans_[index] == nullptr || plans_[index]->entity != entity) plans_[index] = MakePlan(entity);
  return *plans_[index];
}

const EntityPlan& SchemaPlan::PlanWithPartials(const SdaiEntity* entity) {
  const EntityPlan& plan = Plan(entity);
  // Fills in the same object that `plan` refers to, so the reference returned below shows the
  // partial records. The flag matters because MakePartials appends: a second run would list each
  // record twice.
  if (!plan.partialsMade) MakePartials(*plans_[static_cast<std::size_t>(entity->Index())]);
  return plan;
}

std::vector<const SdaiExplicitAttr*> SchemaPlan::Redeclared(const std::vector<const SdaiEntity*>& ancestors) {
  std::vector<const SdaiExplicitAttr*> redeclared;
  for (const SdaiEntity* ancestor : ancestors) {
    const ZemListPtrSdaiAttr& attributes = ancestor->Attributes();
    // Attribute lists count from 1 to Count(), both included.
    for (int at = 1; at <= attributes.Count(); ++at) {
      if (!attributes[at]->IsDerived()) continue;
      // The cast relies on the IsDerived test above. A derived attribute that redeclares nothing
      // gives null and is passed over.
      if (const SdaiExplicitAttr* target = static_cast<const SdaiDerivedAttr*>(attributes[at])->Redeclares()) {
        redeclared.push_back(target);
      }
    }
  }
  return redeclared;
}

// Attributes come from `owner`, but slots are those of `entity`, whose instances hold the values.
// Records grow by appending, so calling this for each ancestor, root first, yields the exchange
// order: for B under A, first A's attributes, then B's.
void SchemaPlan::AddOwnAttributes(const SdaiEntity* entity, const SdaiEntity* owner,
                                  const std::vector<const SdaiExplicitAttr*>& redeclared, RecordPlan& record) {
  const ZemListPtrSdaiAttr& attributes = owner->Attributes();
  for (int at = 1; at <= attributes.Count(); ++at) {
    if (!attributes[at]->IsExplicit()) continue;
    const auto* attribute = static_cast<const SdaiExplicitAttr*>(attributes[at]);
    const SdaiAbstractType* final = FinalType(attribute->Domain());
    const int slot = entity->SlotOf(attribute);
    const bool derived = std::find(redeclared.begin(), redeclared.end(), attribute) != redeclared.end();
    // An attribute that has no slot in the entity, or is redeclared as derived, must not be stored
    // directly, whatever its type.
    const ValueStore store = slot >= 0 && !derived ? StoreOf(final) : ValueStore::kByHandle;
    record.attributes.push_back({attribute, slot, derived, store, final});
  }
}

std::unique_ptr<EntityPlan> SchemaPlan::MakePlan(const SdaiEntity* entity) const {
  auto plan = std::make_unique<EntityPlan>();
  plan->entity = entity;
  plan->complex = entity->Name().View().find(kCombinedSeparator) != std::string_view::npos;
  const std::vector<const SdaiEntity*> ancestors = AncestorsRootFirst(entity);
  const std::vector<const SdaiExplicitAttr*> redeclared = Redeclared(ancestors);
  plan->simple = {entity, Keyword(entity->Name().View()), {}};
  for (const SdaiEntity* ancestor : ancestors) AddOwnAttributes(entity, ancestor, redeclared, plan->simple);
  // Only after plan->simple is filled are partials considered; MakePartials reads the entity and
  // the complex flag from the plan, so both must be set before this call.
  if (plan->complex) MakePartials(*plan);
  return plan;
}

void SchemaPlan::MakePartials(EntityPlan& plan) const {
  const SdaiEntity* entity = plan.entity;
  const std::vector<const SdaiEntity*> ancestors = AncestorsRootFirst(entity);
  const std::vector<const SdaiExplicitAttr*> redeclared = Redeclared(ancestors);
  for (const SdaiEntity* ancestor : ancestors) {
    // A combined entity has only a name joined from its leaves, such as a+b, and is no partial
    // record in the text. Its leaves are ancestors and get their own records.
    if (ancestor == entity && plan.complex) continue;
    RecordPlan record{ancestor, Keyword(ancestor->Name().View()), {}};
    AddOwnAttributes(entity, ancestor, redeclared, record);
    plan.partials.push_back(std::move(record));
  }
  std::sort(plan.partials.begin(), plan.partials.end(),
            [](const RecordPlan& first, const RecordPlan& second) { return first.keyword < second.keyword; });
  plan.partialsMade = true;
}

SdaiEntity* SchemaPlan::ComplexEntity(const std::vector<SdaiEntity*>& listed, std::string& problem) {
  // A text lists the same few combinations in many instances, mostly one after another: each is worked out once,
  // and the latest is tried first.
  if (latestComplex_ != nullptr && latestComplex_->first == listed) return latestComplex_->second;
  auto known = complexes_.find(listed);
  if (known == complexes_.end()) {
    SdaiEntity* const target = WorkOutComplexEntity(listed, problem);
    // A failure is not kept, so each call with a faulty list works it out again and sets `problem`
    // anew.
    if (target == nullptr) return nullptr;
    known = complexes_.emplace(listed, target).first;
  }
  // Pointing into the map is sound because insertions do not move its elements and none are
  // erased.
  latestComplex_ = &*known;
  return known->second;
}

// `listed` must hold at least one entity, since the first leaf is taken without a test. It finds
// the leaves, gets their entity, and last checks that no ancestor of it is left out.
SdaiEntity* SchemaPlan::WorkOutComplexEntity(const std::vector<SdaiEntity*>& listed, std::string& problem) {
  std::unordered_set<const SdaiEntity*> members;
  for (const SdaiEntity* entity : listed) {
    if (!members.insert(entity).second) {
      problem = std::string(ExchangeMessage::kRepeatedPartial) + Keyword(entity->Name().View());
      return nullptr;
    }
  }
  std::vector<SdaiEntity*> leaves;
  for (SdaiEntity* entity : listed) {
    // A leaf is an entity with no subtype in the list. From A, B and C, with B and C under A, the
    // leaves are B and C.
    const bool supertypeOfAnother = std::any_of(listed.begin(), listed.end(), [entity](const SdaiEntity* other) {
      return other != entity && other->IsSubtypeOf(entity);
    });
    if (!supertypeOfAnother) leaves.push_back(entity);
  }
  // Sorting makes the combined name independent of the order in the text: b and c give b+c
  // whichever comes first, so one combination does not become two entities.
  std::sort(leaves.begin(), leaves.end(), [](const SdaiEntity* first, const SdaiEntity* second) {
    return Keyword(first->Name().View()) < Keyword(second->Name().View());
  });
  SdaiEntity* target = leaves.front();
  if (leaves.size() > 1) {
    std::string name;
    for (const SdaiEntity* leaf : leaves) {
      if (!name.empty()) name.push_back(kCombinedSeparator);
      name += leaf->Name().View();
    }
    // Kept once found: the schema finds a combined entity, which it gained after joining the dictionary, under
    // the runtime lock.
    const auto known = combined_.find(name);
    if (known != combined_.end()) {
      target = known->second;
    } else {
      // The log may hold earlier messages. Comparing its size around the call ensures that only a
      // message raised by this attempt is added to `problem`.
      const std::size_t raised = ZemSdaiRaiseLog().size();
      target = schema_->CombinedEntity(name, leaves);
      if (target == nullptr) {
        problem = std::string(ExchangeMessage::kCombinedRefused) + name;
        if (ZemSdaiRaiseLog().size() > raised) problem += ": " + ZemSdaiRaiseLog().back().message;
        return nullptr;
      }
      combined_.emplace(std::move(name), target);
    }
  }
  for (const SdaiEntity* ancestor : AncestorsRootFirst(target)) {
    // A combined entity is not named in the text, so it is exempt itself; its ancestors are not.
    // Entities listed needlessly cannot occur, as each one is a leaf or a supertype of another in
    // the list.
    if (ancestor != target || leaves.size() == 1) {
      if (!members.contains(ancestor)) {
        problem = std::string(ExchangeMessage::kMissingPartial) + Keyword(ancestor->Name().View());
        return nullptr;
      }
    }
  }
  return target;
}

template <typename Match>
bool SchemaPlan::FindPath(const SdaiSelectType* select, Match match, SelectPath& path) const {
  // Breadth first over the nested selects, each once, so the path found is a shortest one.
  struct Node {
    const SdaiSelectType* select;
    // An index into `nodes`, not a pointer, because the vector grows during the search; -1 marks
    // the starting select.
    std::ptrdiff_t parent;
  };
  std::vector<Node> nodes{{select, -1}};
  std::unordered_set<const SdaiSelectType*> seen{select};
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const std::vector<SdaiNamedType*>& choices = nodes[at].select->Selections();
    const bool found = std::any_of(choices.begin(), choices.end(), match);
    if (found) {
      path.clear();
      // Walks from the select that matched back to the start. If S chooses T, T chooses V and V
      // has the match, this collects V, T, S, and the reversal gives S, T, V.
      for (auto node = static_cast<std::ptrdiff_t>(at); node >= 0; node = nodes[static_cast<std::size_t>(node)].parent) {
        path.push_back(nodes[static_cast<std::size_t>(node)].select);
      }
      std::reverse(path.begin(), path.end());
      return true;
    }
    for (const SdaiNamedType* choice : choices) {
      // A nested select may stand behind a defined type, so the choice is resolved first. `match`
      // sees the choices unresolved and must resolve them itself if it needs to.
      const SdaiAbstractType* final = FinalType(choice);
      if (final == nullptr || final->Kind() != ZemSdaiTypeKind::Select) continue;
      const auto* nested = static_cast<const SdaiSelectType*>(final);
      // Entering each select once also ends the search when selects refer to each other in a
      // circle.
      if (seen.insert(nested).second) nodes.push_back({nested, static_cast<std::ptrdiff_t>(at)});
    }
  }
  return false;
}

const SelectPath* SchemaPlan::PathToDefinedType(const SdaiSelectType* select, const SdaiDefinedType* choice) {
  // The new entry starts as null and stays so when the search fails, so a missing path is
  // remembered too. The returned pointer stays valid as paths_ grows, because each path is
  // allocated on its own.
  auto [found, added] = paths_.try_emplace(PathKey{select, choice});
  if (added) {
    SelectPath path;
    if (FindPath(select, [choice](const SdaiNamedType* candidate) { return candidate == choice; }, path)) {
      found->second = std::make_unique<SelectPath>(std::move(path));
    }
  }
  return found->second.get();
}

const SelectPath* SchemaPlan::PathToEntity(const SdaiSelectType* select, const SdaiEntity* entity) {
  auto [found, added] = paths_.try_emplace(PathKey{select, entity});
  if (added) {
    SelectPath path;
    auto match = [entity](const SdaiNamedType* candidate) {
      // The kind is tested first because the cast to an entity depends on it.
      return candidate->Kind() == ZemSdaiTypeKind::Entity && entity->IsSubtypeOf(static_cast<const SdaiEntity*>(candidate));
    };
    if (FindPath(select, match, path)) found->second = std::make_unique<SelectPath>(std::move(path));
  }
  return found->second.get();
}

// Searches afresh on each call and writes into the caller's `path`, unlike the two above, which
// keep their results. When nothing matches, `path` and `enumeration` are left as they were.
bool SchemaPlan::PathToEnumerator(const SdaiSelectType* select, std::string_view name, SelectPath& path,
                                  const SdaiEnumerationType*& enumeration) {
  auto match = [name](const SdaiNamedType* candidate) {
    const SdaiAbstractType* final = FinalType(candidate);
    return final != nullptr && final->Kind() == ZemSdaiTypeKind::Enumeration &&
           static_cast<const SdaiEnumerationType*>(final)->Position(name) > 0;
  };
  if (!FindPath(select, match, path)) return false;
  // FindPath reports only the selects, so the enumeration is sought again among the last one's
  // choices. If several have an enumerator of that name, the first in the order of choices is
  // taken.
  for (const SdaiNamedType* candidate : path.back()->Selections()) {
    if (match(candidate)) {
      enumeration = static_cast<const SdaiEnumerationType*>(FinalType(candidate));
      return true;
    }
  }
  return false;
}

}  // namespace ZemExchangeDetail
