#pragma once
// Small helpers of the dictionary and text form tests: a schema under construction that the test owns, and a look
// at the raise log.

#include <memory>
#include <string_view>

#include "SdaiDictionary.h"
#include "ZemSdaiError.h"

// A schema that is not in the dictionary, with a builder on it; the schema outlives the builder.
struct ZemOwnSchema {
  explicit ZemOwnSchema(const char* name) : schema(SdaiSchema::Create(name)), build(schema.get()) {}
  SdaiSchema* get() const { return schema.get(); }
  SdaiEntity* Entity(const char* name, SdaiEntity* supertype = nullptr) {
    return build.CreateEntity(schema.get(), name, supertype);
  }
  SdaiSimpleType* Simple(int kind, int width = -1, int fixed = 0) { return build.CreateSimpleType(kind, width, fixed); }
  SdaiDefinedType* Defined(const char* name, SdaiAbstractType* underlying) {
    SdaiDefinedType* defined = build.CreateDefinedType(schema.get(), name);
    if (defined != nullptr && underlying != nullptr) build.SetUnderlyingType(defined, underlying);
    return defined;
  }
  SdaiExplicitAttr* Attr(SdaiEntity* entity, const char* name, SdaiAbstractType* type, bool optional = false) {
    return build.CreateAttr(entity, name, type, optional ? 1 : 0);
  }

  std::unique_ptr<SdaiSchema> schema;
  SDMDicoBuild build;
};

// Whether a raise of `id` whose message contains `text` was recorded since the last clear.
inline bool ZemRaised(int id, std::string_view text = {}) {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.id == id && raise.message.find(text) != std::string::npos) return true;
  }
  return false;
}
