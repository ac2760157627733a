/*
 * Walks two schemas in step and returns a text for the first mismatch, or an empty string when
 * none is found. SchemaDifference drives the walk and puts the place in front of each message;
 * AttrDifference handles one attribute pair and passes domains to TypeDifference and attribute
 * references to RefDifference. Lists are matched by position, so a different order counts as a
 * difference, and sizes are compared before any shared index is used. References to entities and
 * defined types are followed no further than their names, which keeps the walk finite when
 * entities refer to each other.
 */
#pragma once
// A deep comparison of two schemas for the text form tests: everything the text form carries, by name, so that a
// schema and its restored copy (in other objects, possibly under another name) compare equal. The schema names
// themselves are not compared.

#include <string>

#include "SdaiDictionary.h"

namespace saveform_compare {

inline std::string Name(const SdaiString& name) { return std::string(name.View()); }

// The first difference between two types, or empty.
inline std::string TypeDifference(const SdaiAbstractType* a, const SdaiAbstractType* b) {
  // Only the aggregate case goes round again, with a and b moved to their element types. A LIST OF
  // LIST OF REAL takes three rounds: two for the lists and one for the REAL.
  for (;;) {
    if (a == nullptr || b == nullptr) return a == b ? "" : "one type is missing";
    // Equal kinds are what make the casts of b in the cases below valid, since the switch looks at
    // a alone.
    if (a->Kind() != b->Kind()) return "type kinds differ";
    switch (a->Kind()) {
      case ZemSdaiTypeKind::Simple: {
        if (a->ValueTypeCode() != b->ValueTypeCode()) return "simple type codes differ";
        // The simple kind covers several classes, and only strings and binaries are compared by
        // width and fixed flag. The dynamic casts pick those out; other simple types are settled
        // by the type code.
        const auto* sa = dynamic_cast<const SdaiStringType*>(a);
        const auto* sb = dynamic_cast<const SdaiStringType*>(b);
        if (sa != nullptr && (sb == nullptr || sa->Width() != sb->Width() || sa->Fixed() != sb->Fixed())) {
          return "string widths or fixed flags differ";
        }
        const auto* ba = dynamic_cast<const SdaiBinaryType*>(a);
        const auto* bb = dynamic_cast<const SdaiBinaryType*>(b);
        if (ba != nullptr && (bb == nullptr || ba->Width() != bb->Width() || ba->Fixed() != bb->Fixed())) {
          return "binary widths or fixed flags differ";
        }
        return "";
      }
      case ZemSdaiTypeKind::Entity:
      case ZemSdaiTypeKind::Defined:
        // Comparison stops at the name here. The body of a defined type is compared once, in the
        // last loop of SchemaDifference.
        return Name(static_cast<const SdaiNamedType*>(a)->Name()) == Name(static_cast<const SdaiNamedType*>(b)->Name())
                   ? ""
                   : "named types differ";
      case ZemSdaiTypeKind::Enumeration: {
        const auto* ea = static_cast<const SdaiEnumerationType*>(a);
        const auto* eb = static_cast<const SdaiEnumerationType*>(b);
        if (ea->Elements().Size() != eb->Elements().Size()) return "enumerator counts differ";
        // Elements are numbered from 1, so the loop includes Size(). Order matters: (red, green)
        // against (green, red) gives "enumerator 1 differs".
        for (int i = 1; i <= ea->Elements().Size(); ++i) {
          if (ea->Elements()[i] != eb->Elements()[i]) return "enumerator " + std::to_string(i) + " differs";
        }
        // The first half catches one side being null. Past it both are null or both are set, so
        // testing ea alone is enough before both names are read.
        if ((ea->DefinedBy() == nullptr) != (eb->DefinedBy() == nullptr) ||
            (ea->DefinedBy() != nullptr && Name(ea->DefinedBy()->Name()) != Name(eb->DefinedBy()->Name()))) {
          return "enumeration defining types differ";
        }
        return "";
      }
      case ZemSdaiTypeKind::Select: {
        const auto* xa = static_cast<const SdaiSelectType*>(a);
        const auto* xb = static_cast<const SdaiSelectType*>(b);
        if (xa->Selections().size() != xb->Selections().size()) return "select choice counts differ";
        for (std::size_t i = 0; i < xa->Selections().size(); ++i) {
          if (Name(xa->Selections()[i]->Name()) != Name(xb->Selections()[i]->Name())) return "select choices differ";
        }
        if ((xa->DefinedBy() == nullptr) != (xb->DefinedBy() == nullptr) ||
            (xa->DefinedBy() != nullptr && Name(xa->DefinedBy()->Name()) != Name(xb->DefinedBy()->Name()))) {
          return "select defining types differ";
        }
        return "";
      }
      case ZemSdaiTypeKind::Aggregate: {
        const auto* ga = static_cast<const SdaiAggrType*>(a);
        const auto* gb = static_cast<const SdaiAggrType*>(b);
        if (ga->GetAggrKind() != gb->GetAggrKind() || ga->Bounds() != gb->Bounds() ||
            ga->Unique() != gb->Unique() || ga->Sparse() != gb->Sparse()) {
          return std::string("aggregates differ (") + ga->AggrTypeName() + " against " + gb->AggrTypeName() + ")";
        }
        a = ga->Element_type();
        b = gb->Element_type();
        // This restarts the for loop. A break would only leave the switch and end in "unknown type
        // kind".
        continue;
      }
    }
    return "unknown type kind";
  }
}

// An attribute is identified by its name together with its entity's name, because different
// entities may use the same attribute name. Two null references count as equal, for example two
// derived attributes that redeclare nothing.
inline std::string RefDifference(const SdaiExplicitAttr* a, const SdaiExplicitAttr* b) {
  if (a == nullptr || b == nullptr) return a == b ? "" : "one attribute reference is missing";
  if (Name(a->Name()) != Name(b->Name()) || Name(a->Entity()->Name()) != Name(b->Entity()->Name())) {
    return "attribute references differ";
  }
  return "";
}

inline std::string AttrDifference(const SdaiAttr* a, const SdaiAttr* b) {
  if (Name(a->Name()) != Name(b->Name())) return "names differ";
  if (a->AttrKind() != b->AttrKind()) return "kinds differ";
  switch (a->AttrKind()) {
    case ZemSdaiAttrKind::Explicit: {
      const auto* ea = static_cast<const SdaiExplicitAttr*>(a);
      const auto* eb = static_cast<const SdaiExplicitAttr*>(b);
      if (ea->Optional_flag() != eb->Optional_flag()) return "optional flags differ";
      if (ea->Rank() != eb->Rank()) return "ranks differ";
      return TypeDifference(ea->Domain(), eb->Domain());
    }
    case ZemSdaiAttrKind::Derived: {
      const auto* da = static_cast<const SdaiDerivedAttr*>(a);
      const auto* db = static_cast<const SdaiDerivedAttr*>(b);
      // A mismatch in the redeclared attribute is reported first; the domains are compared only
      // when the references agree.
      const std::string ref = RefDifference(da->Redeclares(), db->Redeclares());
      return !ref.empty() ? ref : TypeDifference(da->Domain(), db->Domain());
    }
    case ZemSdaiAttrKind::Inverse: {
      const auto* ia = static_cast<const SdaiInverseAttr*>(a);
      const auto* ib = static_cast<const SdaiInverseAttr*>(b);
      if (Name(ia->DomainEntity()->Name()) != Name(ib->DomainEntity()->Name())) return "domain entities differ";
      if (ia->Aggregate() != ib->Aggregate() || ia->Duplicates() != ib->Duplicates() ||
          ia->Min_cardinality() != ib->Min_cardinality() || ia->Max_cardinality() != ib->Max_cardinality()) {
        return "inverse flags or bounds differ";
      }
      return RefDifference(ia->Inverted_attr(), ib->Inverted_attr());
    }
  }
  return "";
}

// The first difference between the two schemas, or empty when they carry the same things.
inline std::string SchemaDifference(const SdaiSchema& a, const SdaiSchema& b) {
  if (a.Version() != b.Version() || a.Release() != b.Release()) return "versions or releases differ";
  // Both counts must match before the loops, which index b with positions taken from a.
  if (a.Entities().size() != b.Entities().size()) return "entity counts differ";
  if (a.DefinedTypes().size() != b.DefinedTypes().size()) return "defined type counts differ";
  for (std::size_t i = 0; i < a.Entities().size(); ++i) {
    const SdaiEntity* ea = a.Entities()[i];
    const SdaiEntity* eb = b.Entities()[i];
    // The position is shown counting from 1, so i = 3 with a diamond entity gives "entity 4
    // 'diamond': ", and a later mismatch extends it to, say, "entity 4 'diamond': attribute
    // 'pick': optional flags differ".
    const std::string where = "entity " + std::to_string(i + 1) + " '" + Name(ea->Name()) + "': ";
    if (Name(ea->Name()) != Name(eb->Name())) return where + "names differ";
    if (ea->Index() != eb->Index()) return where + "indexes differ";
    if (ea->Flag() != eb->Flag()) return where + "flags differ";
    if (ea->Supertypes().size() != eb->Supertypes().size()) return where + "supertype counts differ";
    // Supertype order counts: (left_part, right_part) against (right_part, left_part) is a
    // difference.
    for (std::size_t s = 0; s < ea->Supertypes().size(); ++s) {
      if (Name(ea->Supertypes()[s]->Name()) != Name(eb->Supertypes()[s]->Name())) return where + "supertypes differ";
    }
    if (ea->Attributes().Count() != eb->Attributes().Count()) return where + "attribute counts differ";
    // Attributes are numbered from 1, unlike the slots below, which start at 0.
    for (int at = 1; at <= ea->Attributes().Count(); ++at) {
      const std::string difference = AttrDifference(ea->Attributes()[at], eb->Attributes()[at]);
      if (!difference.empty()) return where + "attribute '" + Name(ea->Attributes()[at]->Name()) + "': " + difference;
    }
    // Equal slot counts are required here because the next loop reads both layouts up to ea's
    // count.
    if (ea->IsReady() != eb->IsReady() || ea->SlotCount() != eb->SlotCount()) return where + "layouts differ";
    for (int slot = 0; slot < ea->SlotCount(); ++slot) {
      const std::string difference = RefDifference(ea->LayoutAttributes()[static_cast<std::size_t>(slot)],
                                                   eb->LayoutAttributes()[static_cast<std::size_t>(slot)]);
      if (!difference.empty()) return where + "slot " + std::to_string(slot) + ": " + difference;
    }
  }
  for (std::size_t i = 0; i < a.DefinedTypes().size(); ++i) {
    const SdaiDefinedType* da = a.DefinedTypes()[i];
    const SdaiDefinedType* db = b.DefinedTypes()[i];
    const std::string where = "defined type '" + Name(da->Name()) + "': ";
    if (Name(da->Name()) != Name(db->Name())) return where + "names differ";
    // If the underlying type is itself a defined type, only its name is compared here; its own
    // body gets its turn in this same loop if the schema lists it.
    const std::string difference = TypeDifference(da->UnderlyingType(), db->UnderlyingType());
    if (!difference.empty()) return where + difference;
  }
  return "";
}

}  // namespace saveform_compare
