// Types and attributes of the dictionary: kind tests, value type codes through chains of defined types,
// enumerations, selects and aggregate types.

#include <string>

#include "DictionaryInternal.h"
#include "SdaiDictionary.h"

using ZemSdaiDictionaryDetail::NameKey;

SdaiAbstractType::~SdaiAbstractType() = default;

bool SdaiAbstractType::IsKindOf(std::string_view kindName) const {
  const bool named = kind_ == ZemSdaiTypeKind::Entity || kind_ == ZemSdaiTypeKind::Defined;
  if (kindName == "SdaiAbstractType") return true;
  if (kindName == "SdaiSimpleType") return kind_ == ZemSdaiTypeKind::Simple;
  if (kindName == "SdaiStringType") return kind_ == ZemSdaiTypeKind::Simple && ValueTypeCode() == sdaiSTRING;
  if (kindName == "SdaiBinaryType") return kind_ == ZemSdaiTypeKind::Simple && ValueTypeCode() == sdaiBINARY;
  if (kindName == "NamedType" || kindName == "SdaiNamedType") return named;
  if (kindName == "SdaiEntity") return kind_ == ZemSdaiTypeKind::Entity;
  if (kindName == "SdaiDefinedType") return kind_ == ZemSdaiTypeKind::Defined;
  if (kindName == "SdaiEnumerationType") return kind_ == ZemSdaiTypeKind::Enumeration;
  if (kindName == "SdaiSelectType") return kind_ == ZemSdaiTypeKind::Select;
  if (kindName == "SdaiAggrType") return kind_ == ZemSdaiTypeKind::Aggregate;
  return false;
}

namespace {

// One link of a chain of defined types: the underlying type when `type` is a defined type.
const SdaiAbstractType* NextLink(const SdaiAbstractType* type) {
  return static_cast<const SdaiDefinedType*>(type)->UnderlyingType();
}

}  // namespace

SdaiAbstractType* SdaiDefinedType::GetFinalType() const {
  // Two walkers, one twice as fast as the other, meet inside a loop; a chain without a loop ends first. This needs
  // no memory and no bound on the chain length.
  const SdaiAbstractType* slow = this;
  const SdaiAbstractType* fast = this;
  for (;;) {
    for (int step = 0; step < 2; ++step) {
      fast = NextLink(fast);
      if (fast == nullptr) return nullptr;
      if (fast->Kind() != ZemSdaiTypeKind::Defined) return const_cast<SdaiAbstractType*>(fast);
    }
    slow = NextLink(slow);
    if (slow == fast) return nullptr;
  }
}

SdaiPrimitiveType SdaiDefinedType::ValueTypeCode() const {
  const SdaiAbstractType* final = GetFinalType();
  return final != nullptr ? final->ValueTypeCode() : static_cast<SdaiPrimitiveType>(0);
}

SdaiEnumerationType::SdaiEnumerationType(const ZemListValZemUnicodeString& elements)
    : SdaiAbstractType(ZemSdaiTypeKind::Enumeration), elements_(elements) {
  positions_.reserve(static_cast<std::size_t>(elements_.Size()));
  // A repeated name keeps the first position (the builder refuses such lists).
  for (int position = 1; position <= elements_.Size(); ++position) {
    positions_.emplace(NameKey(elements_[position].View()), position);
  }
}

std::unique_ptr<SdaiEnumerationType> SdaiEnumerationType::Create(const ZemListValZemUnicodeString& names) {
  auto type = std::make_unique<SdaiEnumerationType>(names);
  if (type->positions_.size() != static_cast<std::size_t>(names.Size())) {
    ZemSdaiDictionaryDetail::Refuse(__LINE__, "CreateEnumerationType: two enumerators have the same name");
    return nullptr;
  }
  return type;
}

int SdaiEnumerationType::Position(std::string_view name) const {
  const auto found = positions_.find(name);
  return found != positions_.end() ? found->second : 0;
}

SdaiEnum* SdaiEnumerationType::CreateEnum() const { return new SdaiEnum(this, 0); }

// A select made or deleted counts as a change, so that nothing worked out for a deleted select (the type check's
// remembered answers, the select paths of exchange files) can be taken for a new one made at its address.
SdaiSelectType::SdaiSelectType() : SdaiAbstractType(ZemSdaiTypeKind::Select) { ZemSdaiDictionaryChanges::Counted(); }
SdaiSelectType::~SdaiSelectType() { ZemSdaiDictionaryChanges::Counted(); }

SdaiSelectH* SdaiSelectType::CreateSelect() const { return new SdaiSelectH(this); }

bool SdaiSelectType::AddSelection(SdaiNamedType* type) {
  // Small selects are searched; from this size on a set answers.
  constexpr std::size_t kSetFrom = 16;
  if (selectionSet_ != nullptr) {
    if (!selectionSet_->insert(type).second) return false;
  } else {
    for (const SdaiNamedType* present : selections_) {
      if (present == type) return false;
    }
    if (selections_.size() + 1 >= kSetFrom) {
      selectionSet_ =
          std::make_unique<std::unordered_set<const SdaiNamedType*>>(selections_.begin(), selections_.end());
      selectionSet_->insert(type);
    }
  }
  selections_.push_back(type);
  ZemSdaiDictionaryChanges::Counted();
  return true;
}

SdaiPrimitiveType SdaiAggrType::TellElementValueTypeCode() const {
  const SdaiAbstractType* final = element_;
  if (final != nullptr && final->Kind() == ZemSdaiTypeKind::Defined) {
    final = static_cast<const SdaiDefinedType*>(final)->GetFinalType();
  }
  // Not remembered while a defined type on the way has no underlying type yet.
  if (final == nullptr) return static_cast<SdaiPrimitiveType>(0);
  const SdaiPrimitiveType code = final->ValueTypeCode();
  elementCode_.store(static_cast<std::int8_t>(code), std::memory_order_relaxed);
  return code;
}

const char* SdaiAggrType::AggrTypeName() const {
  switch (aggrKind_) {
    case AggrKind::Array:
      return "ARRAY";
    case AggrKind::List:
      return "LIST";
    case AggrKind::Bag:
      return "BAG";
    case AggrKind::Set:
      return "SET";
  }
  return "";
}

SdaiPrimitiveType SdaiAttr::ValueTypeCode() const {
  const SdaiAbstractType* domain = Domain();
  return domain != nullptr ? domain->ValueTypeCode() : static_cast<SdaiPrimitiveType>(0);
}

SdaiAbstractType* SdaiInverseAttr::Domain() const { return domain_; }
