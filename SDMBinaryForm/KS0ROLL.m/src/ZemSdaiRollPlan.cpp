// The attribute list of an entity's records, which writer and reader build alike, and the plan made from it.
//
// A record holds one attribute record per attribute of the list: the entity's own explicit attributes in their
// order, then, for each supertype in order, that supertype's list. A supertype reached along two paths of the
// supertype graph contributes its attributes once per path.

#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"

namespace {

const SdaiAbstractType* FinalType(const SdaiAbstractType* type) {
  if (type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined) {
    return static_cast<const SdaiDefinedType*>(type)->GetFinalType();
  }
  return type;
}

}  // namespace

void ZemSdaiRollArea::GetAttrList(SdaiEntity* entity, ZemListPtrSdaiAttr* list) {
  if (list == nullptr) {
    I_Broke_It();
    ZemSdaiRollMessage::Raise(__LINE__, sdaiSY_ERR_OTHER, ZemSdaiRollMessage::kAttrListMissing);
    return;
  }
  if (entity == nullptr) return;
  // Depth first, without recursion: an entity's own attributes, then each supertype's whole list in turn.
  std::vector<const SdaiEntity*> pending{entity};
  while (!pending.empty()) {
    const SdaiEntity* next = pending.back();
    pending.pop_back();
    const ZemListPtrSdaiAttr& own = next->Attributes();
    for (int position = 1; position <= own.Count(); ++position) {
      SdaiAttr* attribute = own[position];
      if (attribute != nullptr && attribute->IsExplicit()) list->Append(attribute);
    }
    const std::vector<SdaiEntity*>& supertypes = next->Supertypes();
    for (auto supertype = supertypes.rbegin(); supertype != supertypes.rend(); ++supertype) {
      if (*supertype != nullptr) pending.push_back(*supertype);
    }
  }
}

const ZemSdaiRollPlan& ZemSdaiRollArea::PlanFor(SdaiEntity* entity) {
  if (cachedPlan_ != nullptr && entity == cachedEntity_) return *cachedPlan_;
  if (plans_ == nullptr) plans_ = std::make_unique<ZemSdaiRollPlans>();
  const ZemSdaiRollPlan* plan = plans_->Find(entity);
  if (plan == nullptr) {
    auto made = std::make_unique<ZemSdaiRollPlan>();
    made->entity = entity;
    GetAttrList(entity, &made->attributes);
    made->items.reserve(static_cast<std::size_t>(made->attributes.Count()));
    for (int position = 1; position <= made->attributes.Count(); ++position) {
      const SdaiAttr* attribute = made->attributes[position];
      ZemSdaiRollPlanItem item;
      item.attribute = attribute;
      item.slot = entity->SlotOf(attribute);
      item.code = attribute->ValueTypeCode();
      item.finalType = FinalType(attribute->Domain());
      made->items.push_back(item);
    }
    plan = &plans_->Keep(std::move(made));
  }
  cachedPlan_ = plan;
  cachedEntity_ = entity;
  attributeList_ = &plan->attributes;
  return *plan;
}
