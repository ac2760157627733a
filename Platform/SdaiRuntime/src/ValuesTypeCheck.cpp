// Whether a value fits a type: the kind check of aggregate members (and of any caller that stores typed values).

#include <array>
#include <cstdint>
#include <vector>

#include "SdaiDictionary.h"
#include "SdaiModel.h"
#include "SdaiValues.h"
#include "SelectChoices.h"

namespace {

// A schema can make selects name each other in a loop; the check stops at this depth of nested selects.
constexpr int kMaxSelectDepth = 64;

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

bool AdmitsAt(const SdaiAbstractType* declared, const SdaiPrimitiveH& value, int depth);

bool ChoiceAdmits(const SdaiSelectType* select, const SdaiPrimitiveH& value, int depth) {
  if (depth > kMaxSelectDepth || value.IsNoValue()) return false;
  // A simple value is admitted exactly when a simple type of its code is reached within the depth limit: the codes
  // the choices reach answer that at once (large selects such as a measure value name dozens of defined types).
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  if (code >= sdaiINTEGER && code <= sdaiBINARY) {
    const ZemSdaiSelectChoices::Reach reach = ZemSdaiSelectChoices::Of(*select);
    if (depth + reach.deepest - 1 <= kMaxSelectDepth) return (reach.codes >> code & 1) != 0;
  }
  // A value held by a select of another type is admitted only through that type met as a choice, where its held
  // value is checked: by the shortest way, as a deeper one admits no more.
  if (code == sdaiSELECT) {
    const SdaiSelectH& held = value;
    if (held.Type() != nullptr && held.Type() != select) {
      const int level = ZemSdaiSelectChoices::LevelOf(*select, *held.Type());
      return level != 0 && depth + level - 1 <= kMaxSelectDepth && ChoiceAdmits(held.Type(), held.getValue(), depth + level);
    }
  }
  for (const SdaiNamedType* choice : select->Selections()) {
    if (AdmitsAt(choice, value, depth)) return true;
  }
  return false;
}

bool AggregateFits(const SdaiAggrInstance* aggregate, const SdaiAggrType* type) {
  const SdaiAggrType* domain = aggregate->Domain();
  if (domain == type) return true;
  if (domain == nullptr || domain->GetAggrKind() != type->GetAggrKind()) return false;
  const SdaiAbstractType* element = domain->Element_type();
  const SdaiAbstractType* wanted = type->Element_type();
  return element != nullptr && wanted != nullptr && element->ValueTypeCode() == wanted->ValueTypeCode();
}

bool AdmitsAt(const SdaiAbstractType* declared, const SdaiPrimitiveH& value, int depth) {
  const SdaiAbstractType* type = FinalType(declared);
  if (type == nullptr) return false;
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Simple:
      return code == type->ValueTypeCode();
    case ZemSdaiTypeKind::Enumeration: {
      if (code != sdaiENUMERATION) return false;
      const SdaiEnum& enumeration = value;
      const auto* enumerationType = static_cast<const SdaiEnumerationType*>(type);
      const int position = enumeration;
      return enumeration.Type() == enumerationType && position >= 1 && position <= enumerationType->Elements().Size();
    }
    case ZemSdaiTypeKind::Entity: {
      if (code != sdaiINSTANCE) return false;
      const SdaiAppInstance* instance = value;
      return instance != nullptr && instance->GetEntity() != nullptr &&
             instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(type));
    }
    case ZemSdaiTypeKind::Aggregate: {
      if (code != sdaiAGGR) return false;
      const SdaiAggrInstance* aggregate = value;
      return aggregate != nullptr && AggregateFits(aggregate, static_cast<const SdaiAggrType*>(type));
    }
    case ZemSdaiTypeKind::Select: {
      const auto* select = static_cast<const SdaiSelectType*>(type);
      if (code == sdaiSELECT) {
        const SdaiSelectH& held = value;
        if (held.Type() == select) return ChoiceAdmits(select, held.getValue(), depth + 1);
      }
      return ChoiceAdmits(select, value, depth + 1);
    }
    case ZemSdaiTypeKind::Defined:
      return false;
  }
  return false;
}

}  // namespace

namespace {

enum class Walk { kOn, kNotInto, kStop };

// Visits the final types of the choices of `select` and of the selects nested in it, breadth first (depth 1: the
// choices of `select` itself), so that each type is first met by its shortest way, and looks into each nested select
// once. `visit(type, depth)` answers kStop to end the walk, kNotInto not to look into the select it was given.
template <typename Visit>
void WalkChoices(const SdaiSelectType& select, Visit visit) {
  std::vector<const SdaiSelectType*> level{&select};
  std::vector<const SdaiSelectType*> seen{&select};
  std::vector<const SdaiSelectType*> next;
  for (int depth = 1; !level.empty(); ++depth) {
    next.clear();
    for (const SdaiSelectType* current : level) {
      for (const SdaiNamedType* choice : current->Selections()) {
        const SdaiAbstractType* type = FinalType(choice);
        if (type == nullptr) continue;
        const Walk step = visit(type, depth);
        if (step == Walk::kStop) return;
        if (step == Walk::kNotInto || type->Kind() != ZemSdaiTypeKind::Select) continue;
        const auto* nested = static_cast<const SdaiSelectType*>(type);
        bool met = false;
        for (const SdaiSelectType* earlier : seen) met = met || earlier == nested;
        if (met) continue;
        seen.push_back(nested);
        next.push_back(nested);
      }
    }
    level.swap(next);
  }
}

}  // namespace

ZemSdaiSelectChoices::Reach ZemSdaiSelectChoices::WorkOut(const SdaiSelectType& select) {
  const std::uint64_t stamp = Stamp();
  Reach reach;
  WalkChoices(select, [&reach](const SdaiAbstractType* type, int depth) {
    if (type->Kind() != ZemSdaiTypeKind::Simple) return Walk::kOn;
    const int code = type->ValueTypeCode();
    if (code >= 0 && code <= 15 && (reach.codes >> code & 1) == 0) {
      reach.codes |= std::uint32_t{1} << code;
      reach.deepest = depth;
    }
    return Walk::kOn;
  });
  // Deeper than 255 levels is told as 255, which no caller's depth passes.
  if (reach.deepest > 255) reach.deepest = 255;
  select.simpleChoices_.store(stamp << kStampShift | static_cast<std::uint64_t>(reach.deepest) << 16 | reach.codes,
                              std::memory_order_relaxed);
  return reach;
}

int ZemSdaiSelectChoices::LevelOf(const SdaiSelectType& select, const SdaiSelectType& nested) {
  struct Known {
    const SdaiSelectType* select = nullptr;
    const SdaiSelectType* nested = nullptr;
    std::uint64_t stamp = 0;
    int level = 0;
  };
  thread_local std::array<Known, 64> known;
  const auto key = reinterpret_cast<std::uintptr_t>(&select) ^ (reinterpret_cast<std::uintptr_t>(&nested) >> 4);
  Known& entry = known[(key >> 4 ^ key >> 10) & (known.size() - 1)];
  const std::uint64_t stamp = Stamp();
  if (entry.select != &select || entry.nested != &nested || entry.stamp != stamp) {
    entry = Known{&select, &nested, stamp, WorkOutLevel(select, nested)};
  }
  return entry.level;
}

int ZemSdaiSelectChoices::WorkOutLevel(const SdaiSelectType& select, const SdaiSelectType& nested) {
  int level = 0;
  // The nested select is not looked into: the check stops there.
  WalkChoices(select, [&level, &nested](const SdaiAbstractType* type, int depth) {
    if (type != &nested) return Walk::kOn;
    level = depth;
    return Walk::kStop;
  });
  return level;
}

bool ZemSdaiTypeAdmits(const SdaiAbstractType* type, const SdaiPrimitiveH& value) { return AdmitsAt(type, value, 0); }
