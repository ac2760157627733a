// Models, the volatile repositories that own them, the process-wide session that owns the repositories, and masks.
// The session's repository list and each repository's model list change under the runtime lock (ZemSdaiThreads.h).

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

#include "SdaiModel.h"
#include "ZemSdaiError.h"
#include "ZemSdaiThreads.h"

namespace {

// Gives each model a random identity, finds, creates and deletes models by repository, and opens
// and closes the session. A repository holds a model twice: owned_ has the ownership and models_
// the plain pointer that lookups use, so both lists must change together. The way in is
// OpenSession, then a volatile repository by name, then CreateModel with the name of a schema that
// the dictionary already holds. Refused requests are raised and come back as null or a nonzero
// code.
constexpr const char* kModule = "Platform/SdaiRuntime/Model";

// 16 random bytes with the version-4 and variant bits of a random UUID.
std::array<std::uint8_t, 16> RandomUuid() {
  // One generator per thread, seeded on the thread's first call, so drawing numbers needs no lock.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::array<std::uint8_t, 16> uuid{};
  for (std::size_t half = 0; half < 2; ++half) {
    // Two draws of 64 bits fill the 16 bytes, lowest byte first: half 1, byte 2 puts bits 16 to 23
    // of the second draw into uuid[10].
    std::uint64_t bits = generator();
    for (std::size_t byte = 0; byte < 8; ++byte) {
      uuid[half * 8 + byte] = static_cast<std::uint8_t>(bits >> (8 * byte));
    }
  }
  // The high half of byte 6 becomes 4 (0xAB turns into 0x4B) and the top two bits of byte 8 become
  // 10 (0xFF turns into 0xBF). The other 122 bits stay random.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

// openSession owns the session and changes under the runtime lock. currentSession repeats its
// address so that CurrentSession can read it without the lock.
std::unique_ptr<SdaiSession> openSession;
std::atomic<SdaiSession*> currentSession{nullptr};

}  // namespace

// ---- SdaiModel ----

SdaiModel::SdaiModel(SdaiRepo* repo, std::string_view name, SdaiSchema* schema)
    : repo_(repo),
      name_(name),
      schemaName_(schema != nullptr ? schema->Name() : SdaiString()),
      schema_(schema),
      uuid_(RandomUuid()) {}

SdaiModel::~SdaiModel() = default;

// A second call destroys the contents made before, so pointers into them must not be kept across
// it.
SdaiModelContents* SdaiModel::MakeContents() {
  contents_ = std::make_unique<SdaiModelContents>(this);
  return contents_.get();
}

SdaiEntity* SdaiModel::GetEntityDefinition(std::string_view name) const {
  return schema_ != nullptr ? schema_->EntityDefinition(name) : nullptr;
}

// Returns how many instances were newly put into the set: those for which Add gives 0. A model
// without contents gives 0, as null arguments do.
int SdaiModel::GetEntityInstances(const SdaiEntity* entity, SdaiSetClassOfSdaiEntityInstanceH* into,
                                  bool withSubtypes) const {
  if (entity == nullptr || into == nullptr || contents_ == nullptr) return 0;
  int added = 0;
  for (const SdaiEntityExtents* extent : contents_->Extents()) {
    const SdaiEntity* held = extent->Entity();
    if (held != entity && !(withSubtypes && held->IsSubtypeOf(entity))) continue;
    for (SdaiAppInstance* instance : extent->getInstances()) {
      if (into->Add(instance) == 0) ++added;
    }
  }
  return added;
}

// ---- Repositories ----

SdaiRepo::~SdaiRepo() = default;

SdaiVolatileModelRepo::~SdaiVolatileModelRepo() = default;

SdaiModel* SdaiVolatileModelRepo::CreateModel(const char* name, const char* schemaName) {
  if (name == nullptr || *name == '\0') {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL, "CreateModel: a model needs a name");
    return nullptr;
  }
  SdaiSchema* schema = schemaName != nullptr ? SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName) : nullptr;
  if (schema == nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL,
                      std::string("CreateModel: the dictionary has no schema ") + (schemaName ? schemaName : "") +
                          " for model " + name);
    return nullptr;
  }
  // Held from the name check to both insertions, so that two threads cannot each add a model of
  // the same name. GetModel takes the lock again on this thread, so the lock has to be re-entrant.
  ZemSdaiRuntimeLock lock;
  if (GetModel(name) != nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL,
                      std::string("CreateModel: repository ") + std::string(Repo_name().View()) + " has a model " +
                          name + " already");
    return nullptr;
  }
  owned_.push_back(std::unique_ptr<SdaiModel>(new SdaiModel(this, name, schema)));
  models_.push_back(owned_.back().get());
  return models_.back();
}

SdaiModel* SdaiVolatileModelRepo::GetModel(std::string_view name) const {
  ZemSdaiRuntimeLock lock;
  auto found =
      std::find_if(models_.begin(), models_.end(), [name](SdaiModel* model) { return model->Name().View() == name; });
  return found != models_.end() ? *found : nullptr;
}

int SdaiVolatileModelRepo::DeleteModel(SdaiModel* model) {
  // Released once the lock is: freeing a large model takes a while, and other threads need not wait for it.
  std::unique_ptr<SdaiModel> deleted;
  ZemSdaiRuntimeLock lock;
  // Only addresses are compared and the model is not read, so a pointer that belongs to another
  // repository simply ends in the raise below.
  auto owned = std::find_if(owned_.begin(), owned_.end(), [model](const auto& held) { return held.get() == model; });
  if (model == nullptr || owned == owned_.end()) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiMO_NEXS,
                      "DeleteModel: not a model of repository " + std::string(Repo_name().View()));
    return 1;
  }
  std::erase(models_, model);
  deleted = std::move(*owned);
  owned_.erase(owned);
  return 0;
}

// ---- SdaiSession ----

SdaiSession* SdaiSession::CurrentSession() { return currentSession.load(std::memory_order_acquire); }

SdaiSession* SdaiSession::OpenSession() {
  ZemSdaiRuntimeLock lock;
  if (openSession == nullptr) {
    openSession.reset(new SdaiSession());
    currentSession.store(openSession.get(), std::memory_order_release);
  }
  return openSession.get();
}

void SdaiSession::CloseSession() {
  ZemSdaiRuntimeLock lock;
  // Cleared before the teardown, so that CurrentSession gives null while the repositories go.
  // Since `closing` is declared after the lock, the session is destroyed with the lock still held.
  currentSession.store(nullptr, std::memory_order_release);
  std::unique_ptr<SdaiSession> closing = std::move(openSession);
  // Repositories go first (their models with them), then the set that listed them.
  if (closing != nullptr) closing->repos_.clear();
}

// Opening a name again returns the repository already there. If that one is of another kind the
// cast gives null, which is raised and returned.
SdaiVolatileModelRepo* SdaiSession::OpenVolatileModelRepo(const char* name) {
  if (name == nullptr) {
    ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL, "OpenVolatileModelRepo: a repository needs a name");
    return nullptr;
  }
  ZemSdaiRuntimeLock lock;
  for (const auto& repo : repos_) {
    if (repo->Repo_name() == name) {
      auto* volatileRepo = dynamic_cast<SdaiVolatileModelRepo*>(repo.get());
      if (volatileRepo == nullptr) {
        ZemSdaiTraceRaise(kModule, __LINE__, sdaiFN_NAVL,
                          std::string("OpenVolatileModelRepo: repository ") + name + " is not a volatile one");
      }
      return volatileRepo;
    }
  }
  auto repo = std::make_unique<SdaiVolatileModelRepo>(name);
  SdaiVolatileModelRepo* opened = repo.get();
  repos_.push_back(std::move(repo));
  activeServers_.Add(opened);
  return opened;
}

// ---- ZemSdaiMask ----

ZemSdaiMask::ZemSdaiMask(const char* name, const char* /*second*/) : name_(name != nullptr ? name : "") {}
