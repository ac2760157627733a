/*
 * Fills SDAI models with pseudo-random instances and implements the model that lives for a scope.
 * FillRandomModel checks the model and its schema, then leaves the work to a ModelFiller, which
 * creates all instances, fills their attributes and finally overwrites some `next` references to
 * form cycles. Creating everything first lets references point forward and lets the lists of
 * possible targets be cached. The draws come from one Random in a fixed order, so adding, dropping
 * or moving a draw changes the models that existing seeds give.
 */
#include "ZemTestModels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SdaiAggregates.h"
#include "ZemTestSchema.h"

namespace {

// SplitMix64: tiny, and the same sequence on every platform and standard library (the distributions of <random>
// are not), so a seed names one model everywhere.
class Random {
 public:
  // The seed only changes the low 32 bits of the start state, so different seeds have different
  // start states.
  explicit Random(std::uint32_t seed) : state_(0x5A454D5F46495854ull ^ seed) {}

  // The step added to the state is odd, so the state takes all 64-bit values before it repeats.
  // The two multiplications and shifts then scatter neighbouring states.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound); 0 when bound is 0.
  std::uint32_t Below(std::uint32_t bound) {
    // Scales the upper 32 bits of a draw by bound and keeps the whole part: with bound 6, a draw
    // of 0x80000000 gives 3. One draw is used up even when bound is 0 or 1.
    return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
  }
  // A number in [low, high].
  int Between(int low, int high) { return low + static_cast<int>(Below(static_cast<std::uint32_t>(high - low + 1))); }
  bool OneIn(std::uint32_t chances) { return Below(chances) == 0; }

 private:
  std::uint64_t state_;
};

// Looks through a defined type to what it finally stands for; null and other types come back
// unchanged. Code that switches on Kind or downcasts calls this first, or it would see Defined.
SdaiAbstractType* FinalType(SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

bool IsAggregateType(SdaiAbstractType* type) {
  SdaiAbstractType* final = FinalType(type);
  return final != nullptr && final->Kind() == ZemSdaiTypeKind::Aggregate;
}

// One code point per entry; the second half is not ASCII.
constexpr const char* kAsciiLetters[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u",
    "v", "w", "x", "y", "z", "A", "B", "M", "Q", "Z", "0", "1", "7", "9", " ", "_", "-", "'", "\\", ",", ".",
    ";", "\t", "\n"};
// The entries take two, three or four bytes in UTF-8, so byte counts and code point counts differ
// in texts that use them.
constexpr const char* kOtherLetters[] = {"\u00e9", "\u00df", "\u00fc", "\u00f1", "\u03a9", "\u0436", "\u4e2d",
                                         "\u65e5", "\u20ac", "\U0001F600", "\U0001F388", "\u00a0"};

class ModelFiller {
 public:
  ModelFiller(SdaiModel* model, ZemFixture fixture, std::uint32_t seed, const ZemRandomModelOptions& options)
      : model_(model), fixture_(std::move(fixture)), random_(seed), options_(options) {}

  // The order matters: Candidates caches its lists on first use, so instances_ must be complete
  // before any attribute is filled, and the cycles must come last or the random values would
  // overwrite them. On failure the model keeps what was made so far.
  bool Fill(int instanceCount) {
    if (!CreateInstances(instanceCount)) return false;
    for (SdaiAppInstance* instance : instances_) {
      if (!FillInstance(instance)) return false;
    }
    return PlantCycles();
  }

 private:
  bool CreateInstances(int instanceCount) {
    const std::vector<SdaiEntity*> concrete = fixture_.ConcreteEntities();
    // A negative count would turn into a huge size, hence the max; the loop then makes nothing and
    // the result is true.
    instances_.reserve(static_cast<std::size_t>(std::max(instanceCount, 0)));
    for (int k = 0; k < instanceCount; ++k) {
      SdaiEntity* entity = static_cast<std::size_t>(k) < concrete.size()
                               ? concrete[static_cast<std::size_t>(k)]
                               : concrete[random_.Below(static_cast<std::uint32_t>(concrete.size()))];
      SdaiAppInstance* instance = entity->CreateEntityInstance(model_);
      if (instance == nullptr) return false;
      instances_.push_back(instance);
    }
    return true;
  }

  bool FillInstance(SdaiAppInstance* instance) {
    SdaiEntity* entity = instance->GetEntity();
    const std::unordered_set<const SdaiExplicitAttr*>& redeclared = RedeclaredIn(entity);
    for (SdaiExplicitAttr* attribute : entity->LayoutAttributes()) {
      // Instances have no stored value for an attribute redeclared as derived, so there is nothing
      // to set.
      if (redeclared.contains(attribute)) continue;
      if (!FillAttribute(instance, attribute)) return false;
    }
    return true;
  }

  bool FillAttribute(SdaiAppInstance* instance, SdaiExplicitAttr* attribute) {
    const bool optional = attribute->Optional_flag();
    // Leaves about a quarter of the optional attributes unset. Required attributes skip the draw
    // through the short circuit.
    if (optional && random_.OneIn(4)) return true;
    SdaiAbstractType* domain = attribute->Domain();
    if (IsAggregateType(domain)) {
      SdaiAggrInstance* aggregate = instance->CreateAggrAttr(attribute);
      if (aggregate == nullptr) return false;
      if (optional && options_.nullAggregates && random_.OneIn(12)) {
        // Deleting the aggregate just created is how the attribute ends up set but null.
        SdaiAggrInstance::DeleteAggr(aggregate, 0);
        return true;
      }
      return FillAggregate(aggregate, static_cast<const SdaiAggrType*>(FinalType(domain)), instance, 0);
    }
    SdaiPrimitiveH value = Value(domain, instance);
    // Without a possible value an optional attribute may stay unset, while a required one makes
    // the whole fill fail.
    if (value.IsNoValue()) return optional;
    return instance->PutAttr(attribute, value) == 0;
  }

  // Depth is 0 for the aggregate of an attribute and grows by one per nesting level; MemberCount
  // uses it to keep inner aggregates small. `self` is the instance that owns the attribute, passed
  // on for references back to it.
  bool FillAggregate(SdaiAggrInstance* aggregate, const SdaiAggrType* type, SdaiAppInstance* self, int depth) {
    auto* members = dynamic_cast<ZemSdaiValueAggr*>(aggregate);
    if (members == nullptr || type == nullptr) return false;
    SdaiAbstractType* element = type->Element_type();
    const bool nested = IsAggregateType(element);
    const auto* nestedType = nested ? static_cast<const SdaiAggrType*>(FinalType(element)) : nullptr;

    // An array already has all its positions, so each is visited by index from 0 and put in place.
    // The other kinds grow by adding members further down.
    if (type->GetAggrKind() == SdaiAggrType::AggrKind::Array) {
      for (int index = 0; index < members->GetMemberCount(0); ++index) {
        if (nested) {
          SdaiIterInstance at(members);
          at.Position(index);
          SdaiAggrInstance* inner = members->CreateNestedAggrInstance(at);
          if (inner == nullptr || !FillAggregate(inner, nestedType, self, depth + 1)) return false;
          continue;
        }
        if (type->Sparse() && options_.sparseArrayHoles && random_.OneIn(3)) continue;
        SdaiPrimitiveH value = Value(element, self);
        if (value.IsNoValue() || members->PutByIndex(index, value) != 0) return false;
      }
      return true;
    }

    const int lower = std::max(type->Lower(), 0);
    const int count = MemberCount(type, lower, depth);
    const bool unique = type->Unique() || type->GetAggrKind() == SdaiAggrType::AggrKind::Set;
    // Limits the tries, because a unique aggregate may ask for more members than its type has
    // values. A set of booleans with a count of 5 gets 28 tries and ends with at most two members.
    int attempts = 4 * count + 8;
    while (members->GetMemberCount(0) < count && attempts-- > 0) {
      if (nested) {
        SdaiAggrInstance* inner = members->AddNestedAggr();
        if (inner == nullptr || !FillAggregate(inner, nestedType, self, depth + 1)) return false;
        continue;
      }
      SdaiPrimitiveH value = Value(element, self);
      if (value.IsNoValue()) break;
      // A duplicate costs one try and adds nothing.
      if (unique && Holds(*members, value)) continue;
      if (members->AddMember(value, 0) != 0) return false;
    }
    // Falling short of count is accepted as long as the lower bound is met, so a list [0:?] of an
    // entity without instances stays empty and is still valid.
    return members->GetMemberCount(0) >= lower;
  }

  // A negative upper bound means unbounded. One in 40 unbounded outer aggregates gets 20 to 60
  // members above its lower bound, and one in five that may be empty is. Otherwise the count lies
  // within 5 of the lower bound, or 2 when nested, and under the upper one: an outer LIST [1:3]
  // gets 1 to 3 members, a nested LIST [2:?] gets 2 to 4.
  int MemberCount(const SdaiAggrType* type, int lower, int depth) {
    const int upper = type->Upper();
    if (depth == 0 && upper < 0 && random_.OneIn(40)) return lower + random_.Between(20, 60);
    if (lower == 0 && random_.OneIn(5)) return 0;
    const int spread = depth == 0 ? 5 : 2;
    const int high = upper >= 0 ? std::min(upper, lower + spread) : lower + spread;
    return random_.Between(lower, std::max(lower, high));
  }

  static bool Holds(const ZemSdaiValueAggr& members, const SdaiPrimitiveH& value) {
    for (int index = 0; index < members.GetMemberCount(0); ++index) {
      if (members.GetByIndex(index) == value) return true;
    }
    return false;
  }

  // A value of a type that is not an aggregate; no value when none can be made (an entity without instances).
  SdaiPrimitiveH Value(SdaiAbstractType* type, SdaiAppInstance* self) {
    SdaiAbstractType* final = FinalType(type);
    if (final == nullptr) return {};
    switch (final->Kind()) {
      case ZemSdaiTypeKind::Simple:
        return SimpleValue(static_cast<SdaiSimpleType*>(final));
      case ZemSdaiTypeKind::Enumeration: {
        auto* enumeration = static_cast<SdaiEnumerationType*>(final);
        // Enumeration positions count from 1.
        return SdaiEnum(enumeration, random_.Between(1, enumeration->Elements().Size()));
      }
      case ZemSdaiTypeKind::Select: {
        SdaiSelectH select = SelectValue(static_cast<SdaiSelectType*>(final), self);
        // A select that found no choice is reported as no value, so the caller treats it like any
        // other missing value instead of storing an empty select.
        if (select.getValue().IsNoValue()) return {};
        return select;
      }
      case ZemSdaiTypeKind::Entity: {
        SdaiAppInstance* target = PickInstance(static_cast<SdaiEntity*>(final), self);
        if (target == nullptr) return {};
        return target;
      }
      case ZemSdaiTypeKind::Defined:
      case ZemSdaiTypeKind::Aggregate:
        break;
    }
    return {};
  }

  SdaiPrimitiveH SimpleValue(SdaiSimpleType* type) {
    switch (type->ValueTypeCode()) {
      case sdaiINTEGER:
        return RandomInteger();
      case sdaiREAL:
        return RandomReal();
      case sdaiBOOLEAN:
        return SdaiBoolean(random_.OneIn(2));
      case sdaiLOGICAL:
        return SdaiLogical(static_cast<int>(random_.Below(3)));
      case sdaiSTRING: {
        const auto* text = dynamic_cast<const SdaiStringType*>(type);
        const int width = text != nullptr && text->TestWidth() ? text->Width() : -1;
        // The temporary string lives until the end of the full expression, so the view is still
        // valid while the SdaiString is built from it. Width counts code points here, not bytes.
        if (width >= 0 && text->Fixed()) return SdaiString(std::string_view(RandomText(width, width)));
        if (width >= 0) return SdaiString(std::string_view(RandomText(0, width)));
        if (random_.OneIn(40)) return SdaiString(std::string_view(RandomText(200, 600)));
        return SdaiString(std::string_view(RandomText(0, 24)));
      }
      case sdaiBINARY: {
        // A binary width counts bits.
        const auto* binary = dynamic_cast<const SdaiBinaryType*>(type);
        // Lengths below are in bytes: a width of 32 bits allows 4 of them. -1 again stands for no
        // width.
        const int width = binary != nullptr && binary->TestWidth() ? binary->Width() / 8 : -1;
        if (width >= 0 && binary->Fixed()) return RandomBinary(width);
        if (width >= 0) return RandomBinary(random_.Between(0, width));
        if (random_.OneIn(5)) return SdaiBinary(0);
        return RandomBinary(random_.OneIn(40) ? random_.Between(100, 400) : random_.Between(1, 40));
      }
      default:
        return {};
    }
  }

  // A select holding a value of one of its choices, drawn at random among those that can give one; selects are
  // never given an aggregate.
  SdaiSelectH SelectValue(SdaiSelectType* type, SdaiAppInstance* self) {
    SdaiSelectH select(type);
    std::vector<SdaiNamedType*> choices;
    for (SdaiNamedType* choice : type->Selections()) {
      if (IsAggregateType(choice)) continue;
      // An entity without instances in this model cannot supply a reference, so it must not be
      // drawn.
      if (choice->Kind() == ZemSdaiTypeKind::Entity && Candidates(static_cast<SdaiEntity*>(choice)).empty()) continue;
      choices.push_back(choice);
    }
    if (choices.empty()) return select;
    SdaiNamedType* choice = choices[random_.Below(static_cast<std::uint32_t>(choices.size()))];
    SdaiPrimitiveH value = Value(choice, self);
    const SdaiAbstractType* final = FinalType(choice);
    // Only choices that end in a simple type are given their name; enumerations, instances and
    // nested selects are stored without one.
    if (options_.namedPlainSelectValues && final != nullptr && final->Kind() == ZemSdaiTypeKind::Simple) {
      select.set(value, choice->Name());
    } else {
      select.set(value);
    }
    return select;
  }

  // An instance of `domain` or of a subtype: now and then the referring instance itself, otherwise any, earlier
  // or later; null when the model has none.
  SdaiAppInstance* PickInstance(SdaiEntity* domain, SdaiAppInstance* self) {
    const std::vector<SdaiAppInstance*>& candidates = Candidates(domain);
    if (candidates.empty()) return nullptr;
    // The draw is made only if the referring instance fits the domain at all. The general draw
    // below can also hit it by chance.
    if (self != nullptr && self->GetEntity()->IsSubtypeOf(domain) && random_.OneIn(10)) return self;
    return candidates[random_.Below(static_cast<std::uint32_t>(candidates.size()))];
  }

  // The list for an entity is built on the first request and kept, which holds only because no
  // instance is created after CreateInstances. The returned reference survives later insertions,
  // since an unordered_map does not move its elements when it rehashes.
  const std::vector<SdaiAppInstance*>& Candidates(SdaiEntity* domain) {
    auto [found, added] = candidates_.try_emplace(domain);
    if (added) {
      for (SdaiAppInstance* instance : instances_) {
        if (instance->GetEntity()->IsSubtypeOf(domain)) found->second.push_back(instance);
      }
    }
    return found->second;
  }

  // The explicit attributes that `entity` or one of its ancestors redeclares as derived.
  const std::unordered_set<const SdaiExplicitAttr*>& RedeclaredIn(SdaiEntity* entity) {
    auto [found, added] = redeclared_.try_emplace(entity);
    if (added) {
      // Walks up all supertypes with a stack. An ancestor reached along two paths is visited
      // twice, which does no harm because the result is a set.
      std::vector<const SdaiEntity*> pending{entity};
      while (!pending.empty()) {
        const SdaiEntity* current = pending.back();
        pending.pop_back();
        const ZemListPtrSdaiAttr& own = current->Attributes();
        for (int position = 1; position <= own.Count(); ++position) {
          const auto* derived = dynamic_cast<const SdaiDerivedAttr*>(own[position]);
          // Redeclares() is null for a derived attribute that introduces a new name; those hide no
          // explicit attribute.
          if (derived != nullptr && derived->Redeclares() != nullptr) found->second.insert(derived->Redeclares());
        }
        pending.insert(pending.end(), current->Supertypes().begin(), current->Supertypes().end());
      }
    }
    return found->second;
  }

  // Cycles through two and three nodes along `next`, so that every model with enough nodes has some whatever the
  // draw.
  bool PlantCycles() {
    const std::vector<SdaiAppInstance*>& nodes = Candidates(fixture_.node.entity);
    const SdaiExplicitAttr* next = fixture_.node.next;
    // Links nodes 0 and 1, 10 and 11, and so on to each other, replacing the `next` they were
    // given before. Adding to first rather than subtracting from size() avoids unsigned wraparound
    // with few nodes.
    for (std::size_t first = 0; first + 2 < nodes.size(); first += 10) {
      if (nodes[first]->PutAttr(next, nodes[first + 1]) != 0 || nodes[first + 1]->PutAttr(next, nodes[first]) != 0) {
        return false;
      }
    }
    // Starts at 5 so that the triples never touch the pairs above: 5 points to 6, 6 to 7, and the
    // modulo sends 7 back to 5. The first triple needs at least nine nodes.
    for (std::size_t first = 5; first + 3 < nodes.size(); first += 10) {
      for (std::size_t step = 0; step < 3; ++step) {
        if (nodes[first + step]->PutAttr(next, nodes[first + (step + 1) % 3]) != 0) return false;
      }
    }
    return true;
  }

  int RandomInteger() {
    constexpr int kSpecial[] = {0, 1, -1, INT_MAX, INT_MIN, 255, 256, -256, 65536, 1 << 24};
    // One draw in six takes a boundary value, two take any 32-bit pattern, and the remaining three
    // give small numbers.
    switch (random_.Below(6)) {
      case 0:
        return kSpecial[random_.Below(std::size(kSpecial))];
      case 1:
      case 2:
        return static_cast<int>(static_cast<std::uint32_t>(random_.Next()));
      default:
        return random_.Between(-1000, 1000);
    }
  }

  double RandomReal() {
    using limits = std::numeric_limits<double>;
    const double special[] = {0.0, -0.0, 1.0, -1.0, 0.1, 3.141592653589793, 1e-310, -limits::min(), limits::max(),
                              -limits::max(), limits::epsilon(), limits::infinity(), -limits::infinity(),
                              limits::quiet_NaN()};
    switch (random_.Below(6)) {
      case 0:
        return special[random_.Below(std::size(special))];
      case 1:
      case 2:
        return std::bit_cast<double>(random_.Next());  // any bit pattern, NaN payloads included
      default: {
        // The top 53 bits, as many as a double holds exactly, divided by 2^53 give a number in [0,
        // 1), shifted here to [-0.5, 0.5). The scale of 1 to 10^12 then spreads the magnitudes up
        // to 5e11.
        const double unit = static_cast<double>(random_.Next() >> 11) / static_cast<double>(1ull << 53) - 0.5;
        double scale = 1.0;
        for (int decades = random_.Between(0, 12); decades > 0; --decades) scale *= 10.0;
        return unit * scale;
      }
    }
  }

  // UTF-8 text of `minimum` to `maximum` code points; about half the texts have letters outside ASCII.
  std::string RandomText(int minimum, int maximum) {
    // One text in eight has exactly the minimum length, so that empty strings turn up regularly
    // where the minimum is 0.
    const int length = random_.OneIn(8) ? minimum : random_.Between(minimum, maximum);
    const bool mixed = random_.OneIn(2);
    std::string text;
    for (int k = 0; k < length; ++k) {
      if (mixed && random_.OneIn(3)) {
        text += kOtherLetters[random_.Below(std::size(kOtherLetters))];
      } else {
        text += kAsciiLetters[random_.Below(std::size(kAsciiLetters))];
      }
    }
    return text;
  }

  SdaiBinary RandomBinary(int length) {
    SdaiBinary binary(length);
    // Uses a whole draw per byte and keeps its low eight bits.
    for (int k = 0; k < length; ++k) binary.putAtRaw(k, static_cast<std::uint8_t>(random_.Next()));
    return binary;
  }

  SdaiModel* model_;
  ZemFixture fixture_;
  Random random_;
  ZemRandomModelOptions options_;
  std::vector<SdaiAppInstance*> instances_;
  // Both caches are keyed by entity and filled on demand by Candidates and RedeclaredIn. An empty
  // entry is a valid answer and is not computed again.
  std::unordered_map<const SdaiEntity*, std::vector<SdaiAppInstance*>> candidates_;
  std::unordered_map<const SdaiEntity*, std::unordered_set<const SdaiExplicitAttr*>> redeclared_;
};

}  // namespace

bool FillRandomModel(SdaiModel* model, std::uint32_t seed, int instanceCount, const ZemRandomModelOptions& options) {
  if (model == nullptr) return false;
  // Instances already present would break the naming from 1 and would be unknown to the filler, so
  // only an empty model is accepted.
  if (model->TestContents() && model->Contents()->GetInstanceCount() != 0) return false;
  ZemFixture fixture = FixtureOf(model->Underlying_schema());
  if (!fixture.Complete()) return false;
  return ModelFiller(model, std::move(fixture), seed, options).Fill(instanceCount);
}

ZemScopedModel::ZemScopedModel(const char* schemaName, const char* repoName) {
  // Shared by all scoped models of the process and atomic, so each gets its own name even when
  // several threads make them at once.
  static std::atomic<unsigned> serial{0};
  SdaiSession* session = SdaiSession::OpenSession();
  repo_ = session != nullptr ? session->OpenVolatileModelRepo(repoName) : nullptr;
  if (repo_ == nullptr) return;
  const std::string name = "zem_scoped_model_" + std::to_string(++serial);
  model_ = repo_->CreateModel(name.c_str(), schemaName);
}

ZemScopedModel::~ZemScopedModel() {
  // A model that was made implies that repo_ is set. Without a current session the repository
  // pointer is no longer used.
  if (model_ != nullptr && SdaiSession::CurrentSession() != nullptr) repo_->DeleteModel(model_);
}
