#pragma once
// Helpers of the dictionary stream tests: streams written from byte lists, small schemas built apart from the
// dictionary, and Save and Restore with their standard error output and raises captured.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "SdaiDictionary.h"
#include "ZemSDMBinDico.h"
#include "ZemSDMBinDicoFormat.h"
#include "ZemSdaiError.h"
#include "dico_schemas.h"

// Bytes of a stream: numbers are single bytes, texts are names (their bytes and a zero byte).
inline std::string DicoBytes(std::initializer_list<std::variant<int, std::string_view>> items) {
  std::string bytes;
  for (const auto& item : items) {
    if (const int* byte = std::get_if<int>(&item)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      bytes += std::get<std::string_view>(item);
      bytes.push_back('\0');
    }
  }
  return bytes;
}

// A schema outside the dictionary, with its builder, for tests that make one in a few lines.
struct DicoTestSchema {
  explicit DicoTestSchema(const char* name) : schema(SdaiSchema::Create(name)), build(schema.get()) {}

  SdaiEntity* Entity(const char* name, SdaiEntity* supertype = nullptr) {
    return build.CreateEntity(schema.get(), name, supertype);
  }
  SdaiExplicitAttr* Attr(SdaiEntity* entity, const char* name, SdaiAbstractType* type, bool optional = false) {
    return build.CreateAttr(entity, name, type, optional ? 1 : 0);
  }
  SdaiSimpleType* Simple(int kind, int width = -1) { return build.CreateSimpleType(kind, width, 0); }
  bool Ready() { return build.MakeSchemaReady(schema.get()) == 0; }

  std::unique_ptr<SdaiSchema> schema;
  SDMDicoBuild build;
};

struct DicoSaved {
  int result = -1;
  std::string bytes;
  std::string errors;  // standard error output
};

inline DicoSaved DicoSave(SdaiSchema* schema) {
  DicoSaved saved;
  std::ostringstream out;
  testing::internal::CaptureStderr();
  ZemSDMBinDico dico;
  saved.result = dico.Save(schema, out);
  saved.errors = testing::internal::GetCapturedStderr();
  saved.bytes = out.str();
  return saved;
}

struct DicoRestored {
  int result = -1;
  std::string errors;                // standard error output
  std::vector<std::string> raises;   // messages raised with the dictionary stream's module path, id 38
  std::vector<std::string> others;   // raised by anyone else
  std::streamoff consumed = -1;      // bytes read from the stream, when it is still usable
};

inline void DicoCollectRaises(DicoRestored& restored) {
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    if (raise.module == ZemSDMBinDicoFormat::kModule && raise.id == 38) {
      restored.raises.push_back(raise.message);
    } else {
      restored.others.push_back(raise.module + ": " + raise.message);
    }
  }
  ZemSdaiClearRaiseLog();
}

// Restore (or, with `skip`, the pass-over) of `bytes`. A reader that succeeds never reads past its stream, so the
// input is still good afterwards and shows where it stopped.
inline DicoRestored DicoRestore(const std::string& bytes, const char* schemaName, int entityCount, int typeCount,
                                bool skip = false) {
  DicoRestored restored;
  std::istringstream in(bytes);
  ZemSdaiClearRaiseLog();
  testing::internal::CaptureStderr();
  ZemSDMBinDico dico;
  restored.result = skip ? ZemSDMBinDico::Skip(in, entityCount, typeCount)
                         : dico.Restore(in, SdaiString(schemaName), entityCount, typeCount);
  restored.errors = testing::internal::GetCapturedStderr();
  DicoCollectRaises(restored);
  if (in.good()) restored.consumed = in.tellg();
  return restored;
}

// Removes a schema of that name from the dictionary when the scope ends, so each test starts from the same
// dictionary.
class DicoDictionaryCleanup {
 public:
  explicit DicoDictionaryCleanup(std::string name) : name_(std::move(name)) { Remove(); }
  ~DicoDictionaryCleanup() { Remove(); }
  DicoDictionaryCleanup(const DicoDictionaryCleanup&) = delete;
  DicoDictionaryCleanup& operator=(const DicoDictionaryCleanup&) = delete;

 private:
  void Remove() {
    SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
    if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name_)) {
      ZemSdaiDictionaryUnlock unlock;
      dictionary->Remove(schema);
    }
  }
  std::string name_;
};

inline const SdaiSchema* DicoDictionarySchema(const char* name) {
  return SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(name);
}
