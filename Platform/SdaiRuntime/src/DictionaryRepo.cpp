// The dictionary repository: the one owner of every schema of the session. Additions and removals are local
// changes, allowed only while the repository is unlocked; every operation holds the runtime lock.

#include <algorithm>
#include <string>

#include "DictionaryInternal.h"
#include "SdaiModel.h"

using ZemSdaiDictionaryDetail::NameKey;
using ZemSdaiDictionaryDetail::Quoted;
using ZemSdaiDictionaryDetail::Refuse;

std::atomic<std::uint64_t> ZemSdaiDictionaryChanges::count_{0};

SdaiDictionaryRepo* SdaiDictionaryRepo::TheOne() {
  // Never destroyed: models that outlive static destruction order may still name their schemas.
  static SdaiDictionaryRepo* const theOne = new SdaiDictionaryRepo();
  return theOne;
}

int SdaiDictionaryRepo::Add(SdaiSchema* schema) {
  ZemSdaiRuntimeLock lock;
  if (schema == nullptr) {
    Refuse(__LINE__, "SdaiDictionaryRepo::Add: no schema given");
    return 1;
  }
  if (unlockDepth_ == 0) {
    Refuse(__LINE__,
           "SdaiDictionaryRepo::Add: the dictionary is locked; schema " + Quoted(schema->Name().View()) + " not added");
    return 1;
  }
  std::string key = NameKey(schema->Name().View());
  if (schemasByName_.contains(key)) {
    Refuse(__LINE__, "SdaiDictionaryRepo::Add: the dictionary holds a schema named " + Quoted(schema->Name().View()));
    return 1;
  }
  schemas_.emplace_back(schema);
  schemasByName_.emplace(std::move(key), schema);
  // From here on other threads may look names up in it: names it gains go to its table of later names.
  schema->inDictionary_.store(true, std::memory_order_release);
  addedSinceUnlock_.push_back(schema);
  return 0;
}

namespace {

// Whether a model of the open session's repositories is of `schema`. Under the runtime lock.
bool HasModels(const SdaiSchema* schema) {
  SdaiSession* session = SdaiSession::CurrentSession();
  if (session == nullptr) return false;
  for (SdaiRepo* repo : session->Active_servers()->Members()) {
    const auto* volatileRepo = dynamic_cast<const SdaiVolatileModelRepo*>(repo);
    if (volatileRepo == nullptr) continue;
    for (const SdaiModel* model : volatileRepo->Models()) {
      if (model->Underlying_schema() == schema) return true;
    }
  }
  return false;
}

}  // namespace

int SdaiDictionaryRepo::Remove(SdaiSchema* schema) {
  ZemSdaiRuntimeLock lock;
  if (unlockDepth_ == 0) {
    Refuse(__LINE__, "SdaiDictionaryRepo::Remove: the dictionary is locked");
    return 1;
  }
  const auto owned = std::find_if(schemas_.begin(), schemas_.end(),
                                  [schema](const std::unique_ptr<SdaiSchema>& held) { return held.get() == schema; });
  if (schema == nullptr || owned == schemas_.end()) {
    Refuse(__LINE__, "SdaiDictionaryRepo::Remove: the schema is not in the dictionary");
    return 1;
  }
  if (HasModels(schema)) {
    Refuse(__LINE__, "SdaiDictionaryRepo::Remove: models of schema " + Quoted(schema->Name().View()) + " remain");
    return 1;
  }
  schemasByName_.erase(NameKey(schema->Name().View()));
  schema->inDictionary_.store(false, std::memory_order_release);
  std::erase(addedSinceUnlock_, schema);
  schemas_.erase(owned);
  return 0;
}

SdaiSchema* SdaiDictionaryRepo::GetSchemaDefinition(std::string_view name) const {
  ZemSdaiRuntimeLock lock;
  const auto found = schemasByName_.find(name);
  return found != schemasByName_.end() ? found->second : nullptr;
}

std::vector<SdaiSchema*> SdaiDictionaryRepo::Schemas() const {
  ZemSdaiRuntimeLock lock;
  std::vector<SdaiSchema*> schemas;
  schemas.reserve(schemas_.size());
  for (const std::unique_ptr<SdaiSchema>& schema : schemas_) schemas.push_back(schema.get());
  return schemas;
}

void SdaiDictionaryRepo::LocalUnlock() {
  ZemSdaiRuntimeLock lock;
  ++unlockDepth_;
}

void SdaiDictionaryRepo::LocalLock() {
  ZemSdaiRuntimeLock lock;
  // Locking a locked dictionary changes nothing (a commit may have locked it already).
  if (unlockDepth_ > 0) --unlockDepth_;
  if (unlockDepth_ == 0) addedSinceUnlock_.clear();
}

bool SdaiDictionaryRepo::IsLocked() const {
  ZemSdaiRuntimeLock lock;
  return unlockDepth_ == 0;
}

void SdaiDictionaryRepo::CommitLocalChanges() {
  ZemSdaiRuntimeLock lock;
  for (SdaiSchema* schema : addedSinceUnlock_) {
    // A schema that cannot be made ready stays in the dictionary, not ready; the raise says why.
    if (!schema->IsReady()) schema->BuildHashStructures();
  }
  if (unlockDepth_ > 0) --unlockDepth_;
  if (unlockDepth_ == 0) addedSinceUnlock_.clear();
}
