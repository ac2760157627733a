#pragma once
// Schemas for the dictionary stream's tests and benchmark: a text of everything the stream carries, so that two
// schemas compare by one string (a failure shows the difference), and a seeded generator of large schemas with
// every feature the stream carries. No test framework: the benchmark uses it too.
//
// The text leaves out what the stream does not carry: derived attributes and the FIXED flag of strings and
// binaries. An inverse attribute that is not an aggregate shows no bounds, and an aggregate one whose bounds say
// nothing (no maximum, no minimum above 0) shows none either.

#include <random>
#include <string>
#include <vector>

#include "SdaiDictionary.h"
#include "ZemLists.h"

inline std::string DicoTypeText(const SdaiAbstractType* type) {
  std::string text;
  for (const SdaiAbstractType* current = type;;) {
    if (current == nullptr) return text + "(none)";
    switch (current->Kind()) {
      case ZemSdaiTypeKind::Simple: {
        static constexpr const char* kNames[] = {"?", "INTEGER", "REAL", "BOOLEAN", "LOGICAL", "STRING", "BINARY"};
        const int code = static_cast<const SdaiSimpleType*>(current)->Code();
        text += code >= 1 && code <= 6 ? kNames[code] : kNames[0];
        int width = -1;
        if (const auto* string = dynamic_cast<const SdaiStringType*>(current)) width = string->TestWidth() ? string->Width() : -1;
        if (const auto* binary = dynamic_cast<const SdaiBinaryType*>(current)) width = binary->TestWidth() ? binary->Width() : -1;
        if (width >= 0) text += "(" + std::to_string(width) + ")";
        return text;
      }
      case ZemSdaiTypeKind::Entity:
      case ZemSdaiTypeKind::Defined:
        return text + std::string(static_cast<const SdaiNamedType*>(current)->Name().View());
      case ZemSdaiTypeKind::Enumeration: {
        const ZemListValZemUnicodeString& elements = static_cast<const SdaiEnumerationType*>(current)->Elements();
        text += "ENUMERATION OF (";
        for (int i = 1; i <= elements.Size(); ++i) text += (i > 1 ? ", " : "") + elements[i].Utf8();
        return text + ")";
      }
      case ZemSdaiTypeKind::Select: {
        text += "SELECT (";
        const auto& members = static_cast<const SdaiSelectType*>(current)->Selections();
        for (std::size_t i = 0; i < members.size(); ++i) {
          text += (i > 0 ? ", " : "") + std::string(members[i]->Name().View());
        }
        return text + ")";
      }
      case ZemSdaiTypeKind::Aggregate: {
        const auto* aggregate = static_cast<const SdaiAggrType*>(current);
        text += aggregate->AggrTypeName();
        const SdaiAggrBounds& bounds = aggregate->Bounds();
        text += " [" + (bounds.lower ? std::to_string(*bounds.lower) : "?") + ":" +
                (bounds.upper ? std::to_string(*bounds.upper) : "?") + "] OF ";
        if (aggregate->Sparse()) text += "OPTIONAL ";
        if (aggregate->Unique()) text += "UNIQUE ";
        current = aggregate->Element_type();
        continue;
      }
    }
    return text + "(unknown)";
  }
}

inline std::string DicoSchemaText(const SdaiSchema& schema) {
  std::string text;
  for (const SdaiEntity* entity : schema.Entities()) {
    text += "ENTITY " + std::string(entity->Name().View());
    if (entity->Flag()) text += " ABSTRACT";
    if (!entity->Supertypes().empty()) {
      text += " SUBTYPE OF (";
      for (std::size_t i = 0; i < entity->Supertypes().size(); ++i) {
        text += (i > 0 ? ", " : "") + std::string(entity->Supertypes()[i]->Name().View());
      }
      text += ")";
    }
    text += ";\n";
    const ZemListPtrSdaiAttr& attributes = entity->Attributes();
    for (int i = 1; i <= attributes.Count(); ++i) {
      const SdaiAttr* attribute = attributes[i];
      if (attribute->IsExplicit()) {
        const auto* explicitAttr = static_cast<const SdaiExplicitAttr*>(attribute);
        text += "  " + std::string(attribute->Name().View()) + " : " + (explicitAttr->Optional_flag() ? "OPTIONAL " : "") +
                DicoTypeText(attribute->Domain()) + ";\n";
      } else if (attribute->IsInverse()) {
        const auto* inverse = static_cast<const SdaiInverseAttr*>(attribute);
        text += "  INVERSE " + std::string(attribute->Name().View()) + " : ";
        if (inverse->Aggregate()) {
          text += inverse->Duplicates() ? "BAG " : "SET ";
          if (inverse->Max_cardinality() >= 0 || inverse->Min_cardinality() >= 1) {
            text += "[" + std::to_string(inverse->Min_cardinality()) + ":" + std::to_string(inverse->Max_cardinality()) +
                    "] ";
          }
          text += "OF ";
        }
        text += std::string(inverse->DomainEntity()->Name().View()) + " FOR " +
                std::string(inverse->Inverted_attr()->Name().View()) + ";\n";
      }
    }
  }
  for (const SdaiDefinedType* defined : schema.DefinedTypes()) {
    text += "TYPE " + std::string(defined->Name().View()) + " = " + DicoTypeText(defined->UnderlyingType()) + ";\n";
  }
  return text;
}

// Fills an empty schema with `entityCount` entities and `typeCount` defined types of every kind the stream
// carries, from `seed`: single and multiple supertypes, abstract entities, explicit attributes of simple, named,
// enumeration, select and nested aggregate types with optional flags, inverse attributes with every kind of
// bounds, defined types over simple types, enumerations, selects, aggregates and earlier defined types. Returns
// false when the builder refused something or the schema could not be made ready.
class DicoSchemaGenerator {
 public:
  DicoSchemaGenerator(SdaiSchema* schema, unsigned seed) : schema_(schema), build_(schema), random_(seed) {}

  bool Fill(int entityCount, int typeCount) {
    for (int i = 0; i < entityCount; ++i) MakeEntity(i);
    for (int j = 0; j < typeCount; ++j) {
      SdaiDefinedType* defined = build_.CreateDefinedType(schema_, ("type_" + std::to_string(j)).c_str());
      ok_ = ok_ && defined != nullptr;
      if (defined == nullptr) return false;
      // Only earlier defined types appear in an underlying type, so no chain of defined types loops.
      SdaiAbstractType* underlying = Type(2, j);
      ok_ = ok_ && underlying != nullptr;
      if (underlying != nullptr) build_.SetUnderlyingType(defined, underlying);
    }
    for (SdaiEntity* entity : schema_->Entities()) MakeAttributes(entity);
    for (SdaiEntity* entity : schema_->Entities()) MakeInverse(entity);
    return ok_ && build_.MakeSchemaReady(schema_) == 0;
  }

 private:
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  void MakeEntity(int i) {
    const std::vector<SdaiEntity*>& entities = schema_->Entities();
    SdaiEntity* supertype = i > 0 && Chance(50) ? entities[static_cast<std::size_t>(Pick(i))] : nullptr;
    SdaiEntity* entity = build_.CreateEntity(schema_, ("entity_" + std::to_string(i)).c_str(), supertype);
    ok_ = ok_ && entity != nullptr;
    if (entity == nullptr) return;
    if (supertype != nullptr && i > 1 && Chance(20)) entity->AddSuper(entities[static_cast<std::size_t>(Pick(i))]);
    entity->SetFlag(Chance(20));
  }

  SdaiNamedType* Named(int definedLimit) {
    const std::vector<SdaiEntity*>& entities = schema_->Entities();
    const std::vector<SdaiDefinedType*>& defined = schema_->DefinedTypes();
    if (definedLimit > 0 && Chance(60)) return defined[static_cast<std::size_t>(Pick(definedLimit))];
    return entities[static_cast<std::size_t>(Pick(static_cast<int>(entities.size())))];
  }

  // A type; `depth` bounds the aggregate nesting, `definedLimit` the defined types it may name.
  SdaiAbstractType* Type(int depth, int definedLimit) {
    switch (Pick(depth > 0 ? 7 : 5)) {
      case 0: {
        static constexpr int kKinds[] = {SDMDicoBuild::Integer, SDMDicoBuild::Real, SDMDicoBuild::Boolean,
                                         SDMDicoBuild::Logical, SDMDicoBuild::String, SDMDicoBuild::Binary};
        const int kind = kKinds[Pick(6)];
        const bool sized = kind == SDMDicoBuild::String || kind == SDMDicoBuild::Binary;
        return build_.CreateSimpleType(kind, sized && Chance(50) ? 1 + Pick(40000) : -1, 0);
      }
      case 1:
      case 2:
        return Named(definedLimit);
      case 3: {
        ZemListValZemUnicodeString names;
        const int count = 1 + Pick(5);
        for (int k = 0; k < count; ++k) names.Append(ZemUnicodeString(("value_" + std::to_string(k)).c_str()));
        return build_.CreateEnumerationType(names);
      }
      case 4: {
        SdaiSelectType* select = build_.CreateSelectType();
        const int count = 1 + Pick(4);
        for (int k = 0; k < count; ++k) build_.AddTypeToSelect(select, Named(definedLimit));
        return select;
      }
      default:
        return Aggregate(depth, definedLimit);
    }
  }

  SdaiAbstractType* Aggregate(int depth, int definedLimit) {
    SdaiAbstractType* element = Type(depth - 1, definedLimit);
    if (element == nullptr) return nullptr;
    const int kind = Pick(4);
    if (kind == 0) {
      const int lower = Pick(4);
      return build_.CreateArrayType(element, lower, lower + Pick(6), Chance(30), Chance(30));
    }
    const int bounds = Pick(3);
    const int lower = bounds >= 1 ? Pick(3) : -1;
    const int upper = bounds == 2 ? lower + Pick(200) : -1;
    return build_.CreateVarSizeAggrType(element, kind == 1 ? 1 : 0, kind == 3 || Chance(30), lower, upper);
  }

  void MakeAttributes(SdaiEntity* entity) {
    const int count = Pick(7);
    const int definedCount = static_cast<int>(schema_->DefinedTypes().size());
    for (int k = 0; k < count; ++k) {
      SdaiAbstractType* type = Type(3, definedCount);
      ok_ = ok_ && type != nullptr &&
            build_.CreateAttr(entity, ("attr_" + std::to_string(k)).c_str(), type, Chance(30) ? 1 : 0) != nullptr;
    }
  }

  void MakeInverse(SdaiEntity* entity) {
    if (!Chance(30)) return;
    const std::vector<SdaiEntity*>& entities = schema_->Entities();
    SdaiEntity* domain = entities[static_cast<std::size_t>(Pick(static_cast<int>(entities.size())))];
    const ZemListPtrSdaiAttr& attributes = domain->Attributes();
    std::vector<SdaiExplicitAttr*> candidates;
    for (int i = 1; i <= attributes.Count(); ++i) {
      if (attributes[i]->IsExplicit()) candidates.push_back(static_cast<SdaiExplicitAttr*>(attributes[i]));
    }
    if (candidates.empty()) return;
    SdaiExplicitAttr* inverted = candidates[static_cast<std::size_t>(Pick(static_cast<int>(candidates.size())))];
    // Single, SET OF, SET [0:?], SET [n:?], SET [n:m] and [?:m], with or without duplicates.
    static constexpr int kBounds[][2] = {{-1, -1}, {0, -1}, {1, -1}, {3, -1}, {0, 3}, {1, 1}, {2, 40000}, {-1, 5}};
    const int choice = Pick(9);
    const bool aggregate = choice < 8;
    const int minimum = aggregate ? kBounds[choice][0] : -1;
    const int maximum = aggregate ? kBounds[choice][1] : -1;
    ok_ = ok_ && build_.CreateInverseAttr(entity, "inverse_of", domain, inverted, aggregate ? 1 : 0,
                                          Chance(40) ? 1 : 0, minimum, maximum) != nullptr;
  }

  SdaiSchema* schema_;
  SDMDicoBuild build_;
  std::mt19937 random_;
  bool ok_ = true;
};
