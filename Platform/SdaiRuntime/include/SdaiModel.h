#pragma once
// Sessions, repositories, models, their contents and entity extents, application instances, and masks.
//
// Memory: a model's contents own its instances, which live in blocks (no allocation per instance); an instance is
// 8 bytes followed by one 16-byte value slot per attribute of its entity's layout. An instance knows its extent by
// the extent's number (ZemSdaiExtentTable), and the extent knows the entity, the model and the model's arena. The instances of one entity lie
// side by side in the blocks of that entity's extent, so the extent finds its N-th instance by arithmetic and keeps
// no pointer per instance. Instances never move once made. Deleting a model releases its instances and every value
// they own.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiFwd.h"
#include "SdaiValues.h"
#include "ZemSdaiThreads.h"

// Numbers for the extents of every model, so that an instance names its extent in 32 bits: one table for the
// process, whose pages of memory are only made as its numbers are first used. A deleted model's numbers are given
// out again. An entry is written before any instance names it and read by the threads that work on the instance's
// model.
class ZemSdaiExtentTable {
 public:
  static constexpr std::uint32_t kNoNumber = ~std::uint32_t{0};
  // The extents that the models of the process may hold at once: some tens of thousands of models of a large schema.
  // The table is 128 MiB of address space, of which only the pages of numbers in use take memory.
  static constexpr std::size_t kCapacity = std::size_t{1} << 24;
  static SdaiEntityExtents* At(std::uint32_t number) { return extents_[number]; }
  // A number for `extent`; kNoNumber when every number is in use.
  static std::uint32_t Add(SdaiEntityExtents* extent);
  static void Remove(std::uint32_t number);
  // Up to `count` numbers at once, appended to `numbers`, for the extents that one model's contents make later
  // (Place names an extent by one of them): one lock for them all. Fewer when the table runs out.
  static void Reserve(std::size_t count, std::vector<std::uint32_t>& numbers);
  // Gives back `numbers`, reserved or placed, in one lock.
  static void RemoveAll(const std::vector<std::uint32_t>& numbers);
  // Names `extent` by `number`, a number that the caller reserved and has not placed yet.
  static void Place(std::uint32_t number, SdaiEntityExtents* extent) { extents_[number] = extent; }

 private:
  static SdaiEntityExtents* extents_[kCapacity];
};

class SdaiAppInstance {
 public:
  SdaiAppInstance(const SdaiAppInstance&) = delete;
  SdaiAppInstance& operator=(const SdaiAppInstance&) = delete;

  SdaiEntity* GetEntity() const;
  SdaiModel* Model() const;
  // The instance's name number (the N of #N).
  unsigned InstanceName() const { return name_; }
  void SetInstanceName(unsigned name) { name_ = name; }

  // Sets `attribute` (an explicit attribute of the entity or of an ancestor) to `value`. The value must be of the
  // attribute's kind (an attribute of a select type also takes a plain value, which it wraps in a select of that
  // type); an aggregate is adopted (see ZemSdaiSlot::Assign); a handle with no value unsets the attribute.
  // 0 when done; 1 when refused, with a raise.
  int PutAttr(const SdaiAttr* attribute, const SdaiPrimitiveH& value);
  // PutAttr with a string value given by its UTF-8 bytes (which must be well-formed), stored without making a
  // string value first. The same result and raises as PutAttr with SdaiString(utf8).
  int PutAttrText(const SdaiAttr* attribute, std::string_view utf8);
  // Whether the attribute is set.
  bool FastTestAttr(const SdaiAttr* attribute) const;
  // The attribute's value (no value when unset or not an attribute of this instance). `context` is unused (0).
  SdaiPrimitiveH FastGetAttr(const SdaiAttr* attribute, int context) const;
  // The value of the attribute of that name (own or inherited), or no value.
  SdaiPrimitiveH GetAttr(std::string_view attributeName) const;
  void UnsetAttr(const SdaiAttr* attribute);
  // Makes the attribute hold a new empty aggregate of its aggregate type and returns it; null when the attribute
  // is not of an aggregate type.
  SdaiAggrInstance* CreateAggrAttr(const SdaiAttr* attribute);

  // The value slot of `attribute`, or null when the entity's layout has none. Constant time.
  SdaiValueSlot* SlotFor(const SdaiAttr* attribute) {
    const int slot = attribute != nullptr ? GetEntity()->SlotOf(attribute) : -1;
    return slot >= 0 ? Slots() + slot : nullptr;
  }
  const SdaiValueSlot* SlotFor(const SdaiAttr* attribute) const {
    return const_cast<SdaiAppInstance*>(this)->SlotFor(attribute);
  }
  int SlotCount() const { return GetEntity()->SlotCount(); }
  SdaiValueSlot* Slots() { return reinterpret_cast<SdaiValueSlot*>(this + 1); }
  const SdaiValueSlot* Slots() const { return reinterpret_cast<const SdaiValueSlot*>(this + 1); }

 private:
  friend class SdaiModelContents;
  SdaiAppInstance(std::uint32_t extent, unsigned name) : extent_(extent), name_(name) {}
  ~SdaiAppInstance() = default;

  // Set in the extent's flags when the entity or an ancestor redeclares an inherited attribute as derived: its slot
  // must stay unset.
  static constexpr std::uint32_t kHasRedeclared = 1;

  SdaiEntityExtents* Extent() const { return ZemSdaiExtentTable::At(extent_); }
  bool HasRedeclared() const;

  // PutAttr for every value that its inline part does not settle.
  int PutAttrChecked(const SdaiAttr* attribute, const SdaiPrimitiveH& value);

 public:
  // The arena of the instance's model, where its strings, binaries, selects and aggregates are stored (null when the
  // model has no contents).
  ZemSdaiArena* Arena() const;

 private:
  // The number of the extent that holds the instance: the extent lives as long as the instance and tells its entity
  // and model.
  std::uint32_t extent_;
  std::uint32_t name_;
};
static_assert(sizeof(SdaiAppInstance) == 8, "an instance header is 8 bytes");

// The value storage of one attribute of one instance.
class ZemSdaiAttrBuffer {
 public:
  ZemSdaiAttrBuffer(SdaiAppInstance* instance, const SdaiAttr* attribute);
  // False when the instance has no storage for the attribute.
  explicit operator bool() const { return slot_ != nullptr; }
  // The value type code of the attribute's domain (through defined types).
  SdaiPrimitiveType UnderlyingTypeCode() const { return code_; }
  SdaiValueSlot* Slot() const { return slot_; }

 private:
  SdaiValueSlot* slot_;
  SdaiPrimitiveType code_;
};

// The instances of one extent, positions 1 to Count(), in creation order. They live in blocks that the model's
// contents give out (from the model's arena, which frees them with the model): the first three blocks hold 1, 1 and
// 2 instances, and after them block k holds kBaseCount << ((k - 3) / kBlocksPerGroup) instances, so an extent of a
// few instances wastes at most one, a large one wastes at most one block in kBlocksPerGroup of its latest group,
// and the block of an index is found with a few shifts.
class ZemSdaiInstanceList {
 public:
  ZemSdaiInstanceList() = default;
  ZemSdaiInstanceList(const ZemSdaiInstanceList&) = delete;
  ZemSdaiInstanceList& operator=(const ZemSdaiInstanceList&) = delete;

  int Count() const { return static_cast<int>(count_); }
  SdaiAppInstance* operator[](int position) const {
    return position >= 1 && position <= Count() ? At(static_cast<std::size_t>(position - 1)) : nullptr;
  }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SdaiAppInstance*;
    using difference_type = std::ptrdiff_t;
    using pointer = SdaiAppInstance* const*;
    using reference = SdaiAppInstance*;

    Iterator() = default;
    SdaiAppInstance* operator*() const { return list_->At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& first, const Iterator& second) { return first.index_ == second.index_; }

   private:
    friend class ZemSdaiInstanceList;
    Iterator(const ZemSdaiInstanceList* list, std::size_t index) : list_(list), index_(index) {}
    const ZemSdaiInstanceList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

  // Bytes of the blocks and of the block table.
  std::size_t MemoryBytes() const;

 private:
  friend class SdaiModelContents;
  static constexpr std::size_t kLeadBlocks = 3;  // of 1, 1 and 2 instances
  static constexpr std::size_t kLeadCount = 4;
  static constexpr unsigned kBaseShift = 2;   // the blocks after them hold 4 instances
  static constexpr unsigned kGroupShift = 4;  // 16 blocks of each size
  static constexpr std::size_t kBaseCount = std::size_t{1} << kBaseShift;
  static constexpr std::size_t kBlocksPerGroup = std::size_t{1} << kGroupShift;

  static std::size_t BlockCapacity(std::size_t block) {
    return block < kLeadBlocks ? (block < 2 ? 1 : 2) : kBaseCount << ((block - kLeadBlocks) >> kGroupShift);
  }
  std::byte* Block(std::size_t block) const { return block < kLeadBlocks ? lead_[block] : more_[block - kLeadBlocks]; }
  std::size_t BlockCount() const { return blockCount_; }
  // The instance at 0-based `index` (< count_).
  SdaiAppInstance* At(std::size_t index) const {
    if (index < kLeadCount) {
      const std::size_t block = index < 2 ? index : 2;
      return reinterpret_cast<SdaiAppInstance*>(lead_[block] + (index - block) * stride_);
    }
    index -= kLeadCount;
    const std::size_t unit = index >> (kBaseShift + kGroupShift);
    const unsigned group = static_cast<unsigned>(std::bit_width(unit + 1)) - 1;
    const std::size_t inGroup = index - (((std::size_t{1} << group) - 1) << (kBaseShift + kGroupShift));
    const unsigned sizeShift = kBaseShift + group;
    const std::size_t block = (std::size_t{group} << kGroupShift) + (inGroup >> sizeShift);
    const std::size_t inBlock = inGroup & ((std::size_t{1} << sizeShift) - 1);
    return reinterpret_cast<SdaiAppInstance*>(more_[block] + inBlock * stride_);
  }
  // Room for one more instance of `stride` bytes, in the last block or in a new one that `contents` gives.
  std::byte* Reserve(SdaiModelContents& contents) {
    if (free_ == 0) AddBlock(contents);
    --free_;
    std::byte* place = next_;
    next_ += stride_;
    ++count_;
    return place;
  }
  void AddBlock(SdaiModelContents& contents);
  // While the last block is full: the next blocks, as many whole ones as hold no more than `count` instances in
  // all with those held and take at most 1 MiB, in one piece (they lie side by side, so that the instances are made
  // across them as in one block). Nothing when that is one block.
  void AddBlocks(SdaiModelContents& contents, std::size_t count);
  // Records `block` as the next block.
  void PutBlock(SdaiModelContents& contents, std::byte* block);

  std::byte* lead_[kLeadBlocks] = {};
  // The table of the blocks after the lead ones, `moreRoom_` entries, given out by the contents as the blocks are
  // (a larger one replaces it as the blocks grow in number).
  std::byte** more_ = nullptr;
  std::size_t moreRoom_ = 0;
  std::size_t blockCount_ = 0;
  std::size_t count_ = 0;
  std::size_t stride_ = 0;
  std::size_t free_ = 0;
  std::byte* next_ = nullptr;
};

// The instances of one entity (not of its subtypes) in one model, in creation order.
class SdaiEntityExtents {
 public:
  explicit SdaiEntityExtents(SdaiEntity* entity) : entity_(entity) {}
  SdaiEntity* Entity() const { return entity_; }
  const ZemSdaiInstanceList& getInstances() const { return instances_; }

 private:
  friend class SdaiModelContents;
  friend class SdaiAppInstance;
  SdaiEntity* entity_;
  SdaiModel* model_ = nullptr;
  ZemSdaiArena* arena_ = nullptr;
  std::uint32_t number_ = ZemSdaiExtentTable::kNoNumber;
  bool inArena_ = false;  // placed in the model's arena, rather than owned on the heap
  std::size_t slotCount_ = 0;
  std::uint32_t instanceFlags_ = 0;
  ZemSdaiInstanceList instances_;
};

inline SdaiEntity* SdaiAppInstance::GetEntity() const { return Extent()->entity_; }
inline SdaiModel* SdaiAppInstance::Model() const { return Extent()->model_; }
inline ZemSdaiArena* SdaiAppInstance::Arena() const { return Extent()->arena_; }
inline bool SdaiAppInstance::HasRedeclared() const { return (Extent()->instanceFlags_ & kHasRedeclared) != 0; }

// The common case, inline: a simple value or an enumeration value on an attribute of its kind (through at most one
// defined type). Everything else, refusals included, is decided by PutAttrChecked.
inline int SdaiAppInstance::PutAttr(const SdaiAttr* attribute, const SdaiPrimitiveH& value) {
  const SdaiEntityExtents* extent = Extent();
  const int slotIndex = attribute != nullptr ? extent->entity_->SlotOf(attribute) : -1;
  if (slotIndex < 0 || (extent->instanceFlags_ & kHasRedeclared) != 0) return PutAttrChecked(attribute, value);
  SdaiValueSlot* slot = Slots() + slotIndex;
  // A slot belongs to an explicit attribute only.
  const SdaiAbstractType* domain = static_cast<const SdaiExplicitAttr*>(attribute)->Domain();
  if (domain != nullptr && domain->Kind() == ZemSdaiTypeKind::Defined) {
    domain = static_cast<const SdaiDefinedType*>(domain)->UnderlyingType();
  }
  if (domain == nullptr) return PutAttrChecked(attribute, value);
  const SdaiPrimitiveType code = value.UnderlyingTypeCode();
  bool fits = false;
  if (domain->Kind() == ZemSdaiTypeKind::Simple) {
    // Strings and binaries are stored by PutAttrChecked, in the model's arena.
    fits = code == static_cast<const SdaiSimpleType*>(domain)->Code() && code != sdaiSTRING && code != sdaiBINARY;
  } else if (domain->Kind() == ZemSdaiTypeKind::Enumeration && code == sdaiENUMERATION) {
    const SdaiEnum& enumeration = value;
    const int position = enumeration;
    fits = enumeration.Type() == domain && position >= 1 &&
           position <= static_cast<const SdaiEnumerationType*>(domain)->Elements().Size();
  } else if (domain->Kind() == ZemSdaiTypeKind::Entity && code == sdaiINSTANCE) {
    const SdaiAppInstance* instance = value;
    fits = instance != nullptr && instance->GetEntity()->IsSubtypeOf(static_cast<const SdaiEntity*>(domain));
  }
  // An attribute of these kinds holds nothing but values of its kind, so the slot owns nothing to release.
  return fits && ZemSdaiSlot::Assign(*slot, value) ? 0 : PutAttrChecked(attribute, value);
}


class SdaiModelContents {
 public:
  explicit SdaiModelContents(SdaiModel* model);
  ~SdaiModelContents();
  SdaiModelContents(const SdaiModelContents&) = delete;
  SdaiModelContents& operator=(const SdaiModelContents&) = delete;

  // The instance count: the number that new instance names are drawn from (a new instance is named count + 1 and
  // raises the count to that).
  unsigned GetInstanceCount() const { return instanceCount_; }
  void SetInstanceCount(unsigned count) { instanceCount_ = count; }
  // The number of instances the contents hold.
  std::size_t InstanceTotal() const { return instanceTotal_; }
  // One extent per entity that has instances, in the order the entities got their first instance.
  const std::vector<SdaiEntityExtents*>& Extents() const { return extents_; }
  // The extent of `entity`, or null.
  SdaiEntityExtents* ExtentOf(const SdaiEntity* entity) const;

  // A new instance of `entity` (of this model's schema, made ready), named GetInstanceCount() + 1; null, with a
  // raise, when the count cannot grow.
  SdaiAppInstance* CreateInstance(SdaiEntity* entity) {
    // Instances mostly come in runs of one entity: the extent of the last one serves without a lookup.
    SdaiEntityExtents* extent = lastExtent_;
    if (extent == nullptr || extent->entity_ != entity || instanceCount_ == kMaxInstanceCount) {
      return CreateInstanceElsewhere(entity);
    }
    return Place(extent);
  }

  // CreateInstance, which also tells the extent the instance went to (null when none was made).
  SdaiAppInstance* CreateInstance(SdaiEntity* entity, SdaiEntityExtents*& extent) {
    SdaiAppInstance* instance = CreateInstance(entity);
    extent = instance != nullptr ? lastExtent_ : nullptr;
    return instance;
  }

  // The extent of `entity` (of this model's schema, made ready), made now when the entity has none yet, so that a
  // reader that makes many instances of a few entities keeps each one's extent and makes its instances with
  // CreateInstanceIn. Null, with a raise, when no extent can be made.
  SdaiEntityExtents* ExtentFor(SdaiEntity* entity);
  // A new instance in `extent` (an extent of these contents), as CreateInstance of its entity makes it.
  SdaiAppInstance* CreateInstanceIn(SdaiEntityExtents* extent) {
    if (instanceCount_ == kMaxInstanceCount) return CreateInstanceElsewhere(extent->entity_);
    return Place(extent);
  }

  // CreateInstanceIn without a call, for a reader that makes instances at a high rate: the instance while the last
  // block of `extent` has room and the count can grow, else null, with nothing done (CreateInstanceIn then).
  SdaiAppInstance* CreateInstanceInRoom(SdaiEntityExtents* extent) {
    if (extent->instances_.free_ == 0 || instanceCount_ == kMaxInstanceCount) return nullptr;
    return Place(extent);
  }

  // Bytes held for the instances and their extents: the instance blocks, the block tables and the extent tables
  // (value payloads such as strings and aggregates aside).
  std::size_t MemoryBytes() const;
  // Tells contents that hold no instance yet about what a reader is about to make, so that they take their room
  // in fewer and larger pieces: about `extents` extents, and about `bytes` bytes of instances and values in the
  // arena, of which the first piece takes at most kMostExpectedBytes. A hint only: the instances and values made are
  // the same without it, and contents that hold instances already ignore it.
  static constexpr std::size_t kMostExpectedBytes = std::size_t{256} << 10;
  void Expect(std::size_t extents, std::size_t bytes);
  // Tells that about `count` instances are about to be made in `extent` (an extent of these contents) whose last
  // block is full, or that has none: its next blocks, those that the first `count` instances or fewer fill
  // whole, within 1 MiB, are taken at once, in one piece. The blocks, and the instances made, are those made
  // without it; a count too large leaves at most the room of `count` instances unused, which the caller bounds.
  void ExpectInstances(SdaiEntityExtents* extent, std::size_t count) { extent->instances_.AddBlocks(*this, count); }
  // The arena of the model's strings, binaries, selects and aggregates; it is freed with the contents.
  ZemSdaiArena* Arena() const { return arena_.get(); }

 private:
  static constexpr unsigned kMaxInstanceCount = ~0u;

  SdaiEntityExtents* MakeExtent(SdaiEntity* entity);
  SdaiAppInstance* CreateInstanceElsewhere(SdaiEntity* entity);
  friend class ZemSdaiInstanceList;
  // A block of `bytes` bytes for instances, from the arena when it takes blocks, else from the heap; it lives as long
  // as the contents.
  std::byte* TakeInstanceBlock(std::size_t bytes);
  SdaiAppInstance* Place(SdaiEntityExtents* extent) {
    // The block was cleared as it was given: its slots are unset.
    std::byte* place = extent->instances_.Reserve(*this);
    auto* instance = new (place) SdaiAppInstance(extent->number_, ++instanceCount_);
    ++instanceTotal_;
    return instance;
  }

  std::unique_ptr<ZemSdaiArena> arena_;
  SdaiModel* model_;
  unsigned instanceCount_ = 0;
  std::size_t instanceTotal_ = 0;
  std::vector<SdaiEntityExtents*> extents_;
  // The extents and instance blocks that the arena did not take.
  std::vector<std::unique_ptr<SdaiEntityExtents>> ownedExtents_;
  std::vector<std::unique_ptr<std::byte[]>> heapBlocks_;
  // Indexed by SdaiEntity::Index(): the position in extents_ plus one (0: none, or an extent past the 65535th, which
  // is searched for); an entry is only the extent of an entity when its Entity() is that entity.
  std::vector<std::uint16_t> extentByEntityIndex_;
  SdaiEntityExtents* lastExtent_ = nullptr;
  // Extent numbers reserved for the extents made later, taken from the back; given back with the contents.
  std::vector<std::uint32_t> spareNumbers_;
};

class SdaiModel {
 public:
  ~SdaiModel();
  SdaiModel(const SdaiModel&) = delete;
  SdaiModel& operator=(const SdaiModel&) = delete;

  const SdaiString& Name() const { return name_; }
  const SdaiString& SchemaName() const { return schemaName_; }
  SdaiRepo* Repo() const { return repo_; }
  // The access mode: 1 read-write (the mode of a new model), 0 read-only.
  int Mode() const { return mode_; }
  void SetMode(int mode) { mode_ = mode; }
  SdaiSchema* Underlying_schema() const { return schema_; }

  // Contents exist from the first instance on, or once CreateContents is called.
  bool TestContents() const { return contents_ != nullptr; }
  SdaiModelContents* Contents() const { return contents_.get(); }
  SdaiModelContents* CreateContents() { return contents_ != nullptr ? contents_.get() : MakeContents(); }

  // The entity of the model's schema with that name, or null.
  SdaiEntity* GetEntityDefinition(std::string_view name) const;
  // Collects the model's instances of `entity` (and of its subtypes when `withSubtypes`) into `into`; returns the
  // number added.
  int GetEntityInstances(const SdaiEntity* entity, SdaiSetClassOfSdaiEntityInstanceH* into,
                         bool withSubtypes = true) const;

  // The model's 16-byte identifier, random when the model is made.
  const std::array<std::uint8_t, 16>& Uuid() const { return uuid_; }
  void SetUuid(const std::array<std::uint8_t, 16>& uuid) { uuid_ = uuid; }

 private:
  friend class SdaiVolatileModelRepo;
  SdaiModel(SdaiRepo* repo, std::string_view name, SdaiSchema* schema);
  SdaiModelContents* MakeContents();

  SdaiRepo* repo_;
  SdaiString name_;
  SdaiString schemaName_;
  SdaiSchema* schema_;
  int mode_ = 1;
  std::array<std::uint8_t, 16> uuid_{};
  std::unique_ptr<SdaiModelContents> contents_;
};

class SdaiRepo {
 public:
  virtual ~SdaiRepo();
  SdaiRepo(const SdaiRepo&) = delete;
  SdaiRepo& operator=(const SdaiRepo&) = delete;
  const SdaiString& Repo_name() const { return name_; }

 protected:
  explicit SdaiRepo(std::string_view name) : name_(name) {}

 private:
  SdaiString name_;
};

// A repository whose models live in memory for the session.
class SdaiVolatileModelRepo final : public SdaiRepo {
 public:
  explicit SdaiVolatileModelRepo(std::string_view name) : SdaiRepo(name) {}
  ~SdaiVolatileModelRepo() override;

  // A new empty model of the dictionary's schema `schemaName`; null, with a raise, when the dictionary has no such
  // schema or the repository has a model of that name already.
  SdaiModel* CreateModel(const char* name, const char* schemaName);
  SdaiModel* GetModel(std::string_view name) const;
  // Deletes the model and everything in it; 1 when it is not a model of this repository.
  int DeleteModel(SdaiModel* model);
  // The repository's models. While other threads may create or delete models, walk it holding a ZemSdaiRuntimeLock.
  const std::vector<SdaiModel*>& Models() const { return models_; }

 private:
  std::vector<SdaiModel*> models_;
  std::vector<std::unique_ptr<SdaiModel>> owned_;
};

// The session, its repositories and their model lists are shared by every thread; opening, creating, finding and
// deleting take the runtime lock (ZemSdaiThreads.h).
class SdaiSession {
 public:
  // The open session, or null.
  static SdaiSession* CurrentSession();
  // Opens the session (or returns the open one).
  static SdaiSession* OpenSession();
  // Closes the session: every repository and model is deleted.
  static void CloseSession();

  // The open repositories. While other threads may open repositories, walk the set holding a ZemSdaiRuntimeLock.
  SdaiSetClassOfSdaiRepoH* Active_servers() { return &activeServers_; }
  // The open volatile repository of that name, opened now if there is none.
  SdaiVolatileModelRepo* OpenVolatileModelRepo(const char* name);

 private:
  SdaiSession() : activeServers_(0, 2147483647, 1) {}
  SdaiSetClassOfSdaiRepoH activeServers_;
  std::vector<std::unique_ptr<SdaiRepo>> repos_;
};

// A mask: a model that describes a selection within another schema, and the name of that schema.
class ZemSdaiMask {
 public:
  // `second` is unused (null).
  ZemSdaiMask(const char* name, const char* second);
  const SdaiString& Name() const { return name_; }
  SdaiModel* GetModel() const { return model_; }
  void SetModel(SdaiModel* model) { model_ = model; }
  const SdaiString& SchemaName() const { return schemaName_; }
  void SetSchemaName(const char* schemaName) { schemaName_ = SdaiString(schemaName ? schemaName : ""); }

 private:
  SdaiString name_;
  SdaiString schemaName_;
  SdaiModel* model_ = nullptr;
};
