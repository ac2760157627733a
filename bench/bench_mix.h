#pragma once
// The everyday mix of the benchmarks: generated models of points with a list of three reals, polylines with lists
// of references to points, and named products with strings, an enumeration, optional attributes and a select. A
// benchmark program is one source file; this header serves the programs that roll, restore and file such models.
//
//   TYPE length = REAL;  TYPE count = INTEGER;  TYPE label = STRING;
//   TYPE kind = ENUMERATION OF (part, assembly, tool, material);
//   TYPE measure = SELECT (length, count, label);
//   ENTITY point;    coordinates : LIST [3:3] OF REAL;                               END_ENTITY;
//   ENTITY polyline; points : LIST [2:?] OF point;                                   END_ENTITY;
//   ENTITY product;  name : label; description : OPTIONAL STRING; category : kind;
//                    weight : OPTIONAL measure; outline : OPTIONAL polyline;         END_ENTITY;
// Of every ten instances six are points, two polylines of three to five points and two products.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"

namespace ZemBench {

inline constexpr const char* kMixSchemaName = "EVERYDAY_MIX";

struct MixSchema {
  SdaiEntity* point = nullptr;
  SdaiEntity* polyline = nullptr;
  SdaiEntity* product = nullptr;
  SdaiExplicitAttr* coordinates = nullptr;
  SdaiExplicitAttr* points = nullptr;
  SdaiExplicitAttr* name = nullptr;
  SdaiExplicitAttr* description = nullptr;
  SdaiExplicitAttr* category = nullptr;
  SdaiExplicitAttr* weight = nullptr;
  SdaiExplicitAttr* outline = nullptr;
  SdaiEnumerationType* kind = nullptr;
  SdaiSelectType* measure = nullptr;
};

// The mix schema named `schemaName` (the same schema under other names serves files of several schemas), built
// and added to the dictionary on first use.
inline const MixSchema& TheMixSchema(const std::string& schemaName = kMixSchemaName) {
  static std::map<std::string, MixSchema> schemas;
  const auto found = schemas.find(schemaName);
  if (found != schemas.end()) return found->second;
  const MixSchema built = [&schemaName] {
    MixSchema s;
    SdaiSchema* schema = SdaiSchema::Create(schemaName.c_str());
    SDMDicoBuild build(schema);
    SdaiAbstractType* real = build.CreateSimpleType(SDMDicoBuild::Real, -1, 0);
    SdaiAbstractType* string = build.CreateSimpleType(SDMDicoBuild::String, -1, 0);
    SdaiDefinedType* length = build.CreateDefinedType(schema, "length");
    build.SetUnderlyingType(length, real);
    SdaiDefinedType* count = build.CreateDefinedType(schema, "count");
    build.SetUnderlyingType(count, build.CreateSimpleType(SDMDicoBuild::Integer, -1, 0));
    SdaiDefinedType* label = build.CreateDefinedType(schema, "label");
    build.SetUnderlyingType(label, string);
    ZemListValZemUnicodeString names;
    for (const char* name : {"part", "assembly", "tool", "material"}) names.Append(ZemUnicodeString(name));
    s.kind = build.CreateEnumerationType(names);
    SdaiDefinedType* kind = build.CreateDefinedType(schema, "kind");
    build.SetUnderlyingType(kind, s.kind);
    s.measure = build.CreateSelectType();
    for (SdaiNamedType* choice : {static_cast<SdaiNamedType*>(length), static_cast<SdaiNamedType*>(count),
                                  static_cast<SdaiNamedType*>(label)}) {
      build.AddTypeToSelect(s.measure, choice);
    }
    SdaiDefinedType* measure = build.CreateDefinedType(schema, "measure");
    build.SetUnderlyingType(measure, s.measure);

    s.point = build.CreateEntity(schema, "point", nullptr);
    s.coordinates = build.CreateAttr(s.point, "coordinates", build.CreateVarSizeAggrType(real, 1, 0, 3, 3), 0);
    s.polyline = build.CreateEntity(schema, "polyline", nullptr);
    s.points = build.CreateAttr(s.polyline, "points", build.CreateVarSizeAggrType(s.point, 1, 0, 2, -1), 0);
    s.product = build.CreateEntity(schema, "product", nullptr);
    s.name = build.CreateAttr(s.product, "name", label, 0);
    s.description = build.CreateAttr(s.product, "description", string, 1);
    s.category = build.CreateAttr(s.product, "category", kind, 0);
    s.weight = build.CreateAttr(s.product, "weight", measure, 1);
    s.outline = build.CreateAttr(s.product, "outline", s.polyline, 1);
    build.MakeSchemaReady(schema);
    ZemSdaiDictionaryUnlock unlock;
    SdaiDictionaryRepo::TheOne()->Add(schema);
    return s;
  }();
  return schemas.emplace(schemaName, built).first->second;
}

// A model named `name` of `count` instances of the mix in `repository`, the same for the same count.
inline SdaiModel* MakeMixModel(SdaiVolatileModelRepo* repository, int count, const std::string& name,
                               const std::string& schemaName = kMixSchemaName) {
  const MixSchema& s = TheMixSchema(schemaName);
  SdaiModel* model = repository->CreateModel(name.c_str(), schemaName.c_str());
  std::uint64_t random = 0x9E3779B97F4A7C15ull;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  std::vector<SdaiAppInstance*> points;
  std::vector<SdaiAppInstance*> polylines;
  for (int k = 0; k < count; ++k) {
    const int slot = k % 10;
    if (slot < 6 || points.size() < 5) {
      SdaiAppInstance* point = s.point->CreateEntityInstance(model);
      SdaiAggrInstance* coordinates = point->CreateAggrAttr(s.coordinates);
      for (int axis = 0; axis < 3; ++axis) {
        coordinates->AddMember(SdaiPrimitiveH(static_cast<double>(next() % 100000) / 8.0), 0);
      }
      points.push_back(point);
    } else if (slot < 8) {
      SdaiAppInstance* polyline = s.polyline->CreateEntityInstance(model);
      SdaiAggrInstance* members = polyline->CreateAggrAttr(s.points);
      const int length = 3 + static_cast<int>(next() % 3);
      for (int m = 0; m < length; ++m) {
        members->AddMember(SdaiPrimitiveH(points[points.size() - 1 - next() % 5]), 0);
      }
      polylines.push_back(polyline);
    } else {
      SdaiAppInstance* product = s.product->CreateEntityInstance(model);
      product->PutAttr(s.name, SdaiString(("product-" + std::to_string(k)).c_str()));
      if (next() % 2 == 0) product->PutAttr(s.description, SdaiString("a product of the everyday mix"));
      product->PutAttr(s.category, SdaiEnum(s.kind, 1 + static_cast<int>(next() % 4)));
      if (next() % 2 == 0) {
        SdaiSelectH weight(s.measure);
        weight.set(SdaiPrimitiveH(static_cast<double>(next() % 1000) / 4.0));
        product->PutAttr(s.weight, weight);
      }
      if (!polylines.empty() && next() % 2 == 0) product->PutAttr(s.outline, polylines.back());
    }
  }
  return model;
}

// Registers every instance, extent by extent, as the binary model file writer does, and rolls the model.
inline std::unique_ptr<ZemSdaiRollArea> RollModel(SdaiModel* model) {
  auto area = std::make_unique<ZemSdaiRollArea>();
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) area->PutInstance(instance);
  }
  area->SdaiToBytes(model);
  return area;
}

}  // namespace ZemBench
