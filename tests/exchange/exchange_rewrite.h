#pragma once
// Rewrites every value of a model in place through a function, for tests that compare a model with what a format
// can carry of it. The function sees each value that is no aggregate (selects whole: it rewrites what they hold
// itself); aggregates are copied member by member, nested ones included, and put back.

#include <gtest/gtest.h>

#include <functional>

#include "SdaiModel.h"

namespace ZemExchangeTest {

using ValueRewrite = std::function<SdaiPrimitiveH(const SdaiPrimitiveH&)>;

inline void CopyRewritten(const ZemSdaiValueAggr& from, ZemSdaiValueAggr& to, const ValueRewrite& rewrite) {
  const bool array = from.Domain()->GetAggrKind() == SdaiAggrType::AggrKind::Array;
  for (int index = 0; index < from.GetMemberCount(0); ++index) {
    if (!from.TestByIndex(index)) continue;
    const SdaiPrimitiveH member = from.GetByIndex(index);
    if (member.UnderlyingTypeCode() == sdaiAGGR) {
      SdaiIterInstance iterator(&to);
      iterator.Position(index);
      SdaiAggrInstance* nested = array ? to.CreateNestedAggrInstance(iterator) : to.AddNestedAggr();
      CopyRewritten(*dynamic_cast<const ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(member)),
                    *dynamic_cast<ZemSdaiValueAggr*>(nested), rewrite);
    } else if (array) {
      to.PutByIndex(index, rewrite(member));
    } else {
      to.AddMember(rewrite(member), 0);
    }
  }
}

inline void RewriteValues(SdaiModel& model, const ValueRewrite& rewrite) {
  for (const SdaiEntityExtents* extent : model.Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) {
      for (const SdaiExplicitAttr* attribute : instance->GetEntity()->LayoutAttributes()) {
        if (!instance->FastTestAttr(attribute)) continue;
        const SdaiPrimitiveH value = instance->FastGetAttr(attribute, 0);
        const auto* aggregate = dynamic_cast<const ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(value));
        if (aggregate == nullptr) {
          ASSERT_EQ(instance->PutAttr(attribute, rewrite(value)), 0);
          continue;
        }
        SdaiAggrInstance* copy = SdaiAggrInstance::Create(aggregate->Domain());
        CopyRewritten(*aggregate, *dynamic_cast<ZemSdaiValueAggr*>(copy), rewrite);
        ASSERT_EQ(instance->PutAttr(attribute, copy), 0);
      }
    }
  }
}

// The select with every plain value it holds, nested selects included, left without its defined type's name: what
// the base binary form carries of a typed select value (IFCLABEL('x') restores as the string 'x' in the select).
inline SdaiPrimitiveH WithoutPlainTypeNames(const SdaiPrimitiveH& value) {
  if (value.UnderlyingTypeCode() != sdaiSELECT) return value;
  const SdaiSelectH& select = value;
  SdaiSelectH copy(select.Type());
  copy.set(WithoutPlainTypeNames(select.getValue()));
  return copy;
}

}  // namespace ZemExchangeTest
