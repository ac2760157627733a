#pragma once
// The schema dictionary: types, attributes, entities, schemas, the dictionary repository that owns every schema,
// and the builder that makes them.
//
// Ownership: the dictionary repository owns the schemas added to it; a schema owns its entities, defined types,
// attributes and anonymous types (simple, enumeration, select and aggregate types made for it by the builder).
// Names are looked up without regard to ASCII letter case, as EXPRESS names are.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SdaiFwd.h"
#include "SdaiValues.h"
#include "ZemLists.h"
#include "ZemSdaiThreads.h"

// Hash and equality of names without regard to ASCII letter case, for the dictionary's tables keyed by name: a
// name is looked up as it comes, without an upper-cased copy of it.
struct ZemSdaiNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
      const unsigned char folded = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : static_cast<unsigned char>(c);
      hash = (hash ^ folded) * 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};
struct ZemSdaiNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view first, std::string_view second) const noexcept {
    if (first.size() != second.size()) return false;
    for (std::size_t at = 0; at < first.size(); ++at) {
      char a = first[at];
      char b = second[at];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
      if (a != b) return false;
    }
    return true;
  }
};
template <typename T>
using ZemSdaiNameTable = std::unordered_map<std::string, T, ZemSdaiNameHash, ZemSdaiNameEqual>;

// A list of pointers with 1-based access, on the platform's untyped list.
template <typename T>
class ZemListPtrOf {
 public:
  explicit ZemListPtrOf(int capacity = 0) : items_(capacity) {}
  void Append(T* item) { items_.Append(item); }
  T* operator[](int position) const { return static_cast<T*>(items_[position]); }
  int Count() const { return items_.Count(); }
  int Locate(const T* item, int start = 1) const { return items_.Locate(item, start); }
  void Clear() { items_.Clear(); }

 private:
  ZemRawCollPV items_;
};

class ZemListPtrSdaiAttr final : public ZemListPtrOf<SdaiAttr> {
 public:
  explicit ZemListPtrSdaiAttr(int capacity = 0) : ZemListPtrOf<SdaiAttr>(capacity) {}
};

enum class ZemSdaiTypeKind { Simple, Entity, Defined, Enumeration, Select, Aggregate };

class SdaiAbstractType {
 public:
  virtual ~SdaiAbstractType();
  SdaiAbstractType(const SdaiAbstractType&) = delete;
  SdaiAbstractType& operator=(const SdaiAbstractType&) = delete;

  ZemSdaiTypeKind Kind() const { return kind_; }
  // The type-kind test by kind name: "SdaiSimpleType", "SdaiSelectType", "SdaiEnumerationType", "NamedType"
  // (entities and defined types), "SdaiAggrType", and also "SdaiEntity" and "SdaiDefinedType", "SdaiNamedType",
  // "SdaiStringType", "SdaiBinaryType" and "SdaiAbstractType" (every type).
  bool IsKindOf(std::string_view kindName) const;
  // The value type code of values of this type (1 to 10). A defined type gives that of its final type, and 0 while
  // it has no underlying type.
  virtual SdaiPrimitiveType ValueTypeCode() const = 0;

 protected:
  explicit SdaiAbstractType(ZemSdaiTypeKind kind) : kind_(kind) {}

 private:
  ZemSdaiTypeKind kind_;
};

// INTEGER, REAL, BOOLEAN, LOGICAL, and (as subclasses) STRING and BINARY.
class SdaiSimpleType : public SdaiAbstractType {
 public:
  // `code` is the value type code 1 (integer) to 6 (binary).
  explicit SdaiSimpleType(SdaiPrimitiveType code) : SdaiAbstractType(ZemSdaiTypeKind::Simple), code_(code) {}
  SdaiPrimitiveType ValueTypeCode() const override { return code_; }
  // The runtime's code of the type: 1 integer, 2 real, 3 Boolean, 4 logical, 5 string, 6 binary.
  int Code() const { return code_; }

 private:
  SdaiPrimitiveType code_;
};

// STRING and BINARY carry an optional width (-1: none) and the FIXED flag.
class SdaiStringType final : public SdaiSimpleType {
 public:
  SdaiStringType(int width, bool fixed) : SdaiSimpleType(sdaiSTRING), width_(width), fixed_(fixed) {}
  bool TestWidth() const { return width_ >= 0; }
  int Width() const { return width_; }
  bool Fixed() const { return fixed_; }

 private:
  int width_;
  bool fixed_;
};

class SdaiBinaryType final : public SdaiSimpleType {
 public:
  SdaiBinaryType(int width, bool fixed) : SdaiSimpleType(sdaiBINARY), width_(width), fixed_(fixed) {}
  bool TestWidth() const { return width_ >= 0; }
  int Width() const { return width_; }
  bool Fixed() const { return fixed_; }

 private:
  int width_;
  bool fixed_;
};

// Entities and defined types: the types a schema names.
class SdaiNamedType : public SdaiAbstractType {
 public:
  const SdaiString& Name() const { return name_; }
  SdaiSchema* Schema() const { return schema_; }

 protected:
  SdaiNamedType(ZemSdaiTypeKind kind, SdaiSchema* schema, std::string_view name)
      : SdaiAbstractType(kind), schema_(schema), name_(name) {}

 private:
  SdaiSchema* schema_;
  SdaiString name_;
};

class SdaiDefinedType final : public SdaiNamedType {
 public:
  SdaiDefinedType(SdaiSchema* schema, std::string_view name) : SdaiNamedType(ZemSdaiTypeKind::Defined, schema, name) {}
  SdaiPrimitiveType ValueTypeCode() const override;
  SdaiAbstractType* UnderlyingType() const { return underlying_; }
  // The type behind the chain of defined types (the first that is not a defined type); null while a link of the
  // chain has no underlying type, or when the chain loops.
  SdaiAbstractType* GetFinalType() const;

 private:
  friend class SDMDicoBuild;
  SdaiAbstractType* underlying_ = nullptr;
};

class SdaiEnumerationType final : public SdaiAbstractType {
 public:
  explicit SdaiEnumerationType(const ZemListValZemUnicodeString& elements);
  // A new enumeration type of these enumerators, owned by the caller (SdaiSchema::Own takes it); null, with a
  // raise, when two enumerators share a name (ignoring letter case).
  static std::unique_ptr<SdaiEnumerationType> Create(const ZemListValZemUnicodeString& names);
  SdaiPrimitiveType ValueTypeCode() const override { return sdaiENUMERATION; }
  const ZemListValZemUnicodeString& Elements() const { return elements_; }
  // The 1-based position of the enumerator named `name` (case-insensitive), 0 when there is none.
  int Position(std::string_view name) const;
  // A new enumeration value of this type with no enumerator set; the caller deletes it.
  SdaiEnum* CreateEnum() const;
  // The defined type whose underlying type this is, or null.
  SdaiDefinedType* DefinedBy() const { return definedBy_; }

 private:
  friend class SDMDicoBuild;
  ZemListValZemUnicodeString elements_;
  ZemSdaiNameTable<int> positions_;  // upper-cased name -> position
  SdaiDefinedType* definedBy_ = nullptr;
};

class SdaiSelectType final : public SdaiAbstractType {
 public:
  SdaiSelectType();
  ~SdaiSelectType() override;
  SdaiPrimitiveType ValueTypeCode() const override { return sdaiSELECT; }
  // The selectable named types, in the order they were added.
  const std::vector<SdaiNamedType*>& Selections() const { return selections_; }
  // A new empty select value of this type; the caller deletes it.
  SdaiSelectH* CreateSelect() const;
  SdaiDefinedType* DefinedBy() const { return definedBy_; }

 private:
  friend class SDMDicoBuild;
  // Appends `type` unless it is a selection already; false when it was one.
  bool AddSelection(SdaiNamedType* type);

  std::vector<SdaiNamedType*> selections_;
  // Made once the select grows past a few choices, so that adding stays constant time for large selects.
  std::unique_ptr<std::unordered_set<const SdaiNamedType*>> selectionSet_;
  SdaiDefinedType* definedBy_ = nullptr;
  // What the runtime's type check worked out of the choices (the simple types they reach), and when; kept by it.
  friend class ZemSdaiSelectChoices;
  mutable std::atomic<std::uint64_t> simpleChoices_{0};
};

// The bounds of an aggregate type. A bound is absent (std::nullopt) when the schema gives "?" or an expression that
// was not evaluated; a present bound is any integer, and an ARRAY's may be negative (ARRAY [-2:3] OF ...).
struct SdaiAggrBounds {
  std::optional<int> lower;
  std::optional<int> upper;
  // Whether a present bound is below 0.
  bool HasNegative() const { return (lower && *lower < 0) || (upper && *upper < 0); }
  friend bool operator==(const SdaiAggrBounds&, const SdaiAggrBounds&) = default;
};

// ARRAY, LIST, BAG and SET.
class SdaiAggrType final : public SdaiAbstractType {
 public:
  enum class AggrKind { Array, List, Bag, Set };
  SdaiAggrType(AggrKind kind, SdaiAbstractType* element, SdaiAggrBounds bounds, bool unique, bool sparse)
      : SdaiAbstractType(ZemSdaiTypeKind::Aggregate),
        aggrKind_(kind), element_(element), bounds_(bounds), unique_(unique), sparse_(sparse) {}
  // The same with -1 for an absent bound: this form cannot make a bound of -1.
  SdaiAggrType(AggrKind kind, SdaiAbstractType* element, int lower, int upper, bool unique, bool sparse)
      : SdaiAggrType(kind, element, SdaiAggrBounds{AbsentAtMinusOne(lower), AbsentAtMinusOne(upper)}, unique,
                     sparse) {}
  SdaiPrimitiveType ValueTypeCode() const override { return sdaiAGGR; }

  AggrKind GetAggrKind() const { return aggrKind_; }
  // "ARRAY", "LIST", "BAG" or "SET".
  const char* AggrTypeName() const;
  SdaiAbstractType* Element_type() const { return element_; }
  const SdaiAggrBounds& Bounds() const { return bounds_; }
  bool TestLower() const { return bounds_.lower.has_value(); }
  bool TestUpper() const { return bounds_.upper.has_value(); }
  // A bound's value, and -1 when it is absent: an ARRAY's bound may be -1 itself, which TestLower and TestUpper
  // tell apart.
  int Lower() const { return bounds_.lower.value_or(-1); }
  int Upper() const { return bounds_.upper.value_or(-1); }
  // UNIQUE members (always for a set).
  bool Unique() const { return unique_; }
  // An array whose positions may be unset (ARRAY OF OPTIONAL).
  bool Sparse() const { return sparse_; }
  // The value type code of the element type behind its defined types; 0 while that cannot be told. Once told it
  // is remembered, so that the aggregates of the type answer their element kind in one load.
  SdaiPrimitiveType ElementValueTypeCode() const {
    const std::int8_t known = elementCode_.load(std::memory_order_relaxed);
    return known >= 0 ? static_cast<SdaiPrimitiveType>(known) : TellElementValueTypeCode();
  }

  // -1 as absent, any other value as itself: how the bounds of the int forms of the constructor and the builder
  // are read.
  static std::optional<int> AbsentAtMinusOne(int bound) {
    return bound == -1 ? std::nullopt : std::optional<int>(bound);
  }

 private:
  SdaiPrimitiveType TellElementValueTypeCode() const;

  AggrKind aggrKind_;
  SdaiAbstractType* element_;
  SdaiAggrBounds bounds_;
  bool unique_;
  bool sparse_;
  // -1 until told; threads that make aggregates of one type at once may all tell it, alike.
  mutable std::atomic<std::int8_t> elementCode_{-1};
};

enum class ZemSdaiAttrKind { Explicit, Derived, Inverse };

class SdaiAttr {
 public:
  virtual ~SdaiAttr() = default;
  SdaiAttr(const SdaiAttr&) = delete;
  SdaiAttr& operator=(const SdaiAttr&) = delete;

  const SdaiString& Name() const { return name_; }
  SdaiEntity* Entity() const { return entity_; }
  ZemSdaiAttrKind AttrKind() const { return kind_; }
  bool IsExplicit() const { return kind_ == ZemSdaiAttrKind::Explicit; }
  bool IsDerived() const { return kind_ == ZemSdaiAttrKind::Derived; }
  bool IsInverse() const { return kind_ == ZemSdaiAttrKind::Inverse; }
  // The attribute's type: for an inverse attribute its domain entity.
  virtual SdaiAbstractType* Domain() const = 0;
  // The value type code of the domain (through defined types); 0 when it cannot be told.
  SdaiPrimitiveType ValueTypeCode() const;

 protected:
  SdaiAttr(ZemSdaiAttrKind kind, SdaiEntity* entity, std::string_view name)
      : kind_(kind), entity_(entity), name_(name) {}

 private:
  ZemSdaiAttrKind kind_;
  SdaiEntity* entity_;
  SdaiString name_;
};

class SdaiExplicitAttr final : public SdaiAttr {
 public:
  SdaiExplicitAttr(SdaiEntity* entity, std::string_view name, SdaiAbstractType* domain, bool optional)
      : SdaiAttr(ZemSdaiAttrKind::Explicit, entity, name), domain_(domain), optional_(optional) {}
  SdaiAbstractType* Domain() const override { return domain_; }
  bool Optional_flag() const { return optional_; }
  void Optional_flag(bool optional) { optional_ = optional; }
  // The 0-based rank of the attribute among its entity's own explicit attributes.
  int Rank() const { return rank_; }

 private:
  friend class SDMDicoBuild;
  SdaiAbstractType* domain_;
  bool optional_;
  int rank_ = 0;
};

// A derived attribute; it may redeclare an explicit attribute of a supertype (SELF\entity.attribute), which the
// entity's instances then do not store.
class SdaiDerivedAttr final : public SdaiAttr {
 public:
  SdaiDerivedAttr(SdaiEntity* entity, std::string_view name, SdaiAbstractType* domain, SdaiExplicitAttr* redeclared)
      : SdaiAttr(ZemSdaiAttrKind::Derived, entity, name), domain_(domain), redeclared_(redeclared) {}
  SdaiAbstractType* Domain() const override { return domain_; }
  SdaiExplicitAttr* Redeclares() const { return redeclared_; }

 private:
  // The text form names attributes that may be made after the one that refers to them.
  friend class ZemSdaiRestoreSaveForm;
  SdaiAbstractType* domain_;
  SdaiExplicitAttr* redeclared_;
};

class SdaiInverseAttr final : public SdaiAttr {
 public:
  SdaiInverseAttr(SdaiEntity* entity, std::string_view name, SdaiEntity* domain, SdaiExplicitAttr* inverted,
                  bool aggregate, bool duplicates, int minimum, int maximum)
      : SdaiAttr(ZemSdaiAttrKind::Inverse, entity, name), domain_(domain), inverted_(inverted),
        aggregate_(aggregate), duplicates_(duplicates), minimum_(minimum), maximum_(maximum) {}
  SdaiAbstractType* Domain() const override;
  SdaiEntity* DomainEntity() const { return domain_; }
  SdaiExplicitAttr* Inverted_attr() const { return inverted_; }
  // True for SET or BAG inverses; the bounds then apply (-1: absent).
  bool Aggregate() const { return aggregate_; }
  bool Duplicates() const { return duplicates_; }
  int Min_cardinality() const { return minimum_; }
  int Max_cardinality() const { return maximum_; }

 private:
  friend class ZemSdaiRestoreSaveForm;
  SdaiEntity* domain_;
  SdaiExplicitAttr* inverted_;
  bool aggregate_;
  bool duplicates_;
  int minimum_;
  int maximum_;
};

class SdaiEntity final : public SdaiNamedType {
 public:
  SdaiEntity(SdaiSchema* schema, std::string_view name) : SdaiNamedType(ZemSdaiTypeKind::Entity, schema, name) {}
  ~SdaiEntity() override;
  SdaiPrimitiveType ValueTypeCode() const override { return sdaiINSTANCE; }

  // The entity's own attributes (explicit, derived and inverse) in the order they were made.
  const ZemListPtrSdaiAttr& Attributes() const { return attributes_; }
  const std::vector<SdaiEntity*>& Supertypes() const { return supertypes_; }
  // Adds a supertype (ignored when null or already a supertype). Refused, with a raise, for an entity of another
  // schema and once the entity is ready (its instance layout is fixed then). This entity itself is kept as a
  // supertype: a cycle, which makes the schema refuse to become ready.
  void AddSuper(SdaiEntity* supertype);
  // The entity's one-bit flag: ABSTRACT.
  bool Flag() const { return flag_; }
  void SetFlag(bool flag) { flag_ = flag; }
  bool Abstract() const { return flag_; }
  // True when `other` is this entity or one of its ancestors. Inline for a ready entity, whose ancestors are one
  // table read away: every reference that restoring or reading an exchange file stores asks.
  bool IsSubtypeOf(const SdaiEntity* other) const {
    if (other == this) return true;
    if (other == nullptr || other->Schema() != Schema()) return false;
    if (!ready_) return IsAncestorByWalk(other);
    const auto offset = static_cast<std::uint32_t>(other->index_ - ancestorIndexBase_);
    return offset < ancestorSlotBase_.size() && ancestorSlotBase_[offset] >= 0;
  }
  // The entity's own or inherited attribute of that name (own first, then supertypes in order), or null.
  SdaiAttr* FindAttr(std::string_view name) const;
  // The 1-based position of the entity in its schema's entity list.
  int Index() const { return index_; }

  // Instance layout, computed when the schema is made ready: one slot for every explicit attribute of the entity
  // and of its ancestors (an ancestor reached along two paths contributes once). An attribute that a subtype
  // redeclares as derived keeps its slot, which then stays unset.
  int SlotCount() const { return static_cast<int>(layout_.size()); }
  // The slot of `attribute` in this entity's instances, or -1. Constant time.
  int SlotOf(const SdaiAttr* attribute) const {
    if (attribute == nullptr || !attribute->IsExplicit()) return -1;
    const SdaiEntity* owner = attribute->Entity();
    if (owner == nullptr || owner->Schema() != Schema()) return -1;
    const auto offset = static_cast<std::uint32_t>(owner->index_ - ancestorIndexBase_);
    if (offset >= ancestorSlotBase_.size()) return -1;
    const std::int32_t base = ancestorSlotBase_[offset];
    return base < 0 ? -1 : base + static_cast<const SdaiExplicitAttr*>(attribute)->Rank();
  }
  // The explicit attribute held in each slot.
  const std::vector<SdaiExplicitAttr*>& LayoutAttributes() const { return layout_; }
  bool IsReady() const { return ready_; }
  // Whether the entity or one of its ancestors redeclares an explicit attribute as derived; told with the layout.
  bool RedeclaresAttributes() const { return redeclares_; }

  // A new empty instance of this entity in `model` (whose schema must be this entity's), named from the model's
  // instance count; null when refused (the raise says why).
  SdaiAppInstance* CreateEntityInstance(SdaiModel* model);

 private:
  friend class SDMDicoBuild;
  friend class SdaiSchema;
  // IsSubtypeOf before the entity is ready: a walk of its supertypes.
  bool IsAncestorByWalk(const SdaiEntity* other) const;
  ZemListPtrSdaiAttr attributes_;
  std::vector<std::unique_ptr<SdaiAttr>> ownedAttributes_;
  ZemSdaiNameTable<SdaiAttr*> attributesByName_;  // upper-cased name
  int explicitCount_ = 0;
  std::vector<SdaiEntity*> supertypes_;
  // Made once the entity has more than a few supertypes, so that adding one stays constant time.
  std::unique_ptr<std::unordered_set<const SdaiEntity*>> supertypeSet_;
  bool flag_ = false;
  int index_ = 0;
  bool ready_ = false;
  std::vector<SdaiExplicitAttr*> layout_;
  // Slot lookup: for every ancestor (by index, this entity included) the slot of its first own explicit attribute
  // in this layout, so that SlotOf is one table read plus the attribute's rank among its entity's own explicit
  // attributes. The table covers the ancestor indexes from ancestorIndexBase_ on; -1 marks an entity that is not an
  // ancestor.
  std::vector<std::int32_t> ancestorSlotBase_;
  int ancestorIndexBase_ = 0;
  bool redeclares_ = false;
};

// The dictionary's count of changes: every change that may alter what is worked out from a schema moves it (a
// schema deleted; an entity, defined type or attribute made; a supertype added; an underlying type set; a select
// made, deleted or given a choice; a schema made ready). Whatever is kept of the dictionary is stamped with
// the count read before it was worked out, and worked out again once the count has moved. The count moves after
// the change is made, so that a stamp is never newer than what was read under it.
class ZemSdaiDictionaryChanges {
 public:
  static std::uint64_t Count() { return count_.load(std::memory_order_acquire); }
  // Counts a change; the dictionary's operations call it once they have made theirs.
  static void Counted() { count_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  static std::atomic<std::uint64_t> count_;
};

// What other parts of the system work out from one schema and keep across their operations (the record plans of
// exchange files and of roll areas), each stamped with the dictionary's count of changes. Owned by the schema and
// released with it, so that nothing kept for a deleted schema is found for a new one made at its address. Several
// threads may ask at once.
class ZemSdaiSchemaCache {
 public:
  enum class Use : std::uint8_t { kExchangeFiles, kRollAreas };

  // The data kept for `use` if it was worked out at the current count of changes; otherwise what `make(count)`
  // returns (a std::shared_ptr<T>), kept from then on. `make` runs under the cache's own lock and must not ask the
  // cache again.
  template <typename T, typename Make>
  std::shared_ptr<T> Current(Use use, Make make) {
    const std::uint64_t count = ZemSdaiDictionaryChanges::Count();
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[static_cast<std::size_t>(use)];
    if (entry.data == nullptr || entry.stamp != count) {
      entry.data = make(count);
      entry.stamp = count;
    }
    return std::static_pointer_cast<T>(entry.data);
  }
  // The data kept for `use` if it was worked out at the current count of changes, else null.
  std::shared_ptr<void> Find(Use use) {
    const std::uint64_t count = ZemSdaiDictionaryChanges::Count();
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry& entry = entries_[static_cast<std::size_t>(use)];
    return entry.stamp == count ? entry.data : nullptr;
  }

 private:
  struct Entry {
    std::uint64_t stamp = 0;
    std::shared_ptr<void> data;
  };
  std::mutex mutex_;
  std::array<Entry, 2> entries_;
};

class SdaiSchema {
 public:
  // A new schema that is not yet in the dictionary; the caller owns it until it is added.
  static SdaiSchema* Create(const char* name);
  ~SdaiSchema();
  SdaiSchema(const SdaiSchema&) = delete;
  SdaiSchema& operator=(const SdaiSchema&) = delete;

  const SdaiString& Name() const { return name_; }
  bool TestName() const { return !name_.IsEmpty(); }
  // The schema's version and release; 1 and 1 unless set.
  int Version() const { return version_.load(std::memory_order_relaxed); }
  int Release() const { return release_.load(std::memory_order_relaxed); }
  void SetVersion(int version) { version_.store(version, std::memory_order_relaxed); }
  void SetRelease(int release) { release_.store(release, std::memory_order_relaxed); }

  // The entity list and the defined-type list, in the order the builder made them. A schema of the dictionary may
  // gain entities on another thread (CombinedEntity): walk them holding a ZemSdaiRuntimeLock then.
  const std::vector<SdaiEntity*>& Entities() const { return entities_; }
  const std::vector<SdaiDefinedType*>& DefinedTypes() const { return definedTypes_; }

  // The entity or defined type of that name, or null. Safe while other threads add combined entities: the names the
  // schema had when it joined the dictionary are found without a lock, later ones under the runtime lock.
  SdaiNamedType* Type(std::string_view name) const;
  SdaiEntity* EntityDefinition(std::string_view name) const;
  SdaiDefinedType* DefinedTypeDefinition(std::string_view name) const;

  // The entity named `name`, made now when the schema has none: a new entity whose supertypes are `leaves`
  // (entities of this schema), made ready with the schema, so that it is an ordinary entity from then on. It is what
  // an instance made of those leaves together (a complex instance) is an instance of. Threads may ask for the same
  // one at once: the lookup that misses, the making and the making ready run under the runtime lock, so the entity
  // is made once and no other thread finds it before it is ready. Null, with a raise, when it cannot be made.
  SdaiEntity* CombinedEntity(std::string_view name, const std::vector<SdaiEntity*>& leaves);

  // Makes the schema ready: name lookups and every entity's instance layout. Returns false, with a raise, when the
  // schema is inconsistent (a supertype cycle, a defined type without underlying type or defined through a loop of
  // defined types, a derived attribute that redeclares an attribute of no supertype), or when its layout tables
  // would pass a bound that real schemas stay far below. Entities that are ready keep their layout.
  bool BuildHashStructures();
  bool IsReady() const { return ready_.load(std::memory_order_acquire); }

  // Takes ownership of an anonymous type made for this schema and returns it.
  SdaiAbstractType* Own(std::unique_ptr<SdaiAbstractType> type);

  // What is worked out from the schema and kept with it.
  ZemSdaiSchemaCache& Cache() const { return cache_; }

 private:
  friend class SDMDicoBuild;
  friend class SdaiDictionaryRepo;
  explicit SdaiSchema(std::string_view name) : name_(name) {}
  // Makes `type` (owned by the schema already) known by its name.
  void AddName(SdaiNamedType* type);

  SdaiString name_;
  std::atomic<int> version_ = 1;
  std::atomic<int> release_ = 1;
  std::atomic<bool> ready_ = false;
  std::vector<SdaiEntity*> entities_;
  std::vector<SdaiDefinedType*> definedTypes_;
  std::vector<std::unique_ptr<SdaiNamedType>> ownedNamedTypes_;
  std::vector<std::unique_ptr<SdaiAbstractType>> ownedTypes_;
  // The names the schema had when it joined the dictionary: fixed from then on, so read without a lock.
  ZemSdaiNameTable<SdaiNamedType*> typesByName_;  // upper-cased name
  // The names added while the schema is in the dictionary, under the runtime lock; lateCount_ tells a lookup that
  // misses typesByName_ whether there is anything to look for here.
  ZemSdaiNameTable<SdaiNamedType*> lateTypesByName_;
  std::atomic<std::size_t> lateCount_ = 0;
  std::atomic<bool> inDictionary_ = false;
  mutable ZemSdaiSchemaCache cache_;
};

// The session's schema dictionary. It is locked: schemas are added or removed only between LocalUnlock and
// LocalLock (or CommitLocalChanges), as local changes. Every operation runs under the runtime lock
// (ZemSdaiThreads.h); the lock state is one for the process, whichever thread unlocked it.
class SdaiDictionaryRepo {
 public:
  static SdaiDictionaryRepo* TheOne();

  // Adds `schema` and takes ownership of it. Refused (result 1, with a raise; the caller keeps the schema) when the
  // dictionary is locked, the schema is null, or a schema of that name is there already.
  int Add(SdaiSchema* schema);
  // Removes and deletes `schema` (no model of it may remain). Refused (1) when locked or absent.
  int Remove(SdaiSchema* schema);
  // The schema of that name, or null.
  SdaiSchema* GetSchemaDefinition(std::string_view name) const;
  std::vector<SdaiSchema*> Schemas() const;

  void LocalUnlock();
  void LocalLock();
  bool IsLocked() const;
  // Ends a period of local changes: makes ready every schema added during it that is not ready, and locks the
  // dictionary again.
  void CommitLocalChanges();

 private:
  SdaiDictionaryRepo() = default;
  int unlockDepth_ = 0;
  std::vector<std::unique_ptr<SdaiSchema>> schemas_;
  ZemSdaiNameTable<SdaiSchema*> schemasByName_;  // upper-cased name
  std::vector<SdaiSchema*> addedSinceUnlock_;
};

// Unlocks the dictionary for the length of a scope.
class ZemSdaiDictionaryUnlock {
 public:
  ZemSdaiDictionaryUnlock() { SdaiDictionaryRepo::TheOne()->LocalUnlock(); }
  ~ZemSdaiDictionaryUnlock() { SdaiDictionaryRepo::TheOne()->LocalLock(); }
  ZemSdaiDictionaryUnlock(const ZemSdaiDictionaryUnlock&) = delete;
  ZemSdaiDictionaryUnlock& operator=(const ZemSdaiDictionaryUnlock&) = delete;
};

// The schema builder. Types that belong to no name (simple, enumeration, select and aggregate types) are owned by
// the builder's schema: the one given to the constructor, or else the one of the last call that names a schema or
// an entity (or a named type, whose schema it is). Types made before any schema is known are held by the builder
// and handed to the first schema it learns of (or released with the builder).
//
// Once a schema is ready its entities' instance layouts are fixed: attributes and supertypes are then refused for
// its entities, and so is a new underlying type for its defined types. A new entity or defined type makes the
// schema not ready until it is made ready again.
class SDMDicoBuild {
 public:
  // Builder kinds of simple types.
  enum SimpleKind : int { Boolean = 0, Logical = 1, Integer = 2, Real = 3, String = 4, Binary = 5 };

  explicit SDMDicoBuild(SdaiSchema* schema = nullptr);
  ~SDMDicoBuild();
  SDMDicoBuild(const SDMDicoBuild&) = delete;
  SDMDicoBuild& operator=(const SDMDicoBuild&) = delete;

  // Null (with a raise) when the name is empty or the schema already names a type so.
  SdaiEntity* CreateEntity(SdaiSchema* schema, const char* name, SdaiEntity* supertype);
  SdaiDefinedType* CreateDefinedType(SdaiSchema* schema, const char* name);
  // `optional`: 1 for an OPTIONAL attribute.
  SdaiExplicitAttr* CreateAttr(SdaiEntity* entity, const char* name, SdaiAbstractType* type, int optional);
  SdaiDerivedAttr* CreateDerivedAttr(SdaiEntity* entity, const char* name, SdaiAbstractType* type,
                                     SdaiExplicitAttr* redeclared);
  SdaiInverseAttr* CreateInverseAttr(SdaiEntity* entity, const char* name, SdaiEntity* domain,
                                     SdaiExplicitAttr* inverted, int aggregate, int duplicates, int minimum,
                                     int maximum);
  // `kind` is a SimpleKind; `width` (-1 or 0: none) applies to strings and binaries.
  SdaiSimpleType* CreateSimpleType(int kind, int width, int fixed);
  // An ARRAY of any bounds, negative ones included; null (with a raise) when both are present and the upper bound
  // is below the lower one.
  SdaiAggrType* CreateArrayType(SdaiAbstractType* element, SdaiAggrBounds bounds, int unique, int sparse);
  // `list` 1: a LIST; otherwise a SET when `unique` is 1, else a BAG. Its bounds are not negative, and a present
  // upper bound is not below a present lower one; null (with a raise) otherwise.
  SdaiAggrType* CreateVarSizeAggrType(SdaiAbstractType* element, int list, int unique, SdaiAggrBounds bounds);
  // The same with -1 for an absent bound (SdaiAggrType::AbsentAtMinusOne): these forms cannot make a bound of -1.
  SdaiAggrType* CreateArrayType(SdaiAbstractType* element, int lower, int upper, int unique, int sparse);
  SdaiAggrType* CreateVarSizeAggrType(SdaiAbstractType* element, int list, int unique, int lower, int upper);
  SdaiEnumerationType* CreateEnumerationType(const ZemListValZemUnicodeString& names);
  SdaiSelectType* CreateSelectType();
  void AddTypeToSelect(SdaiSelectType* select, SdaiNamedType* type);
  void SetUnderlyingType(SdaiDefinedType* definedType, SdaiAbstractType* type);
  // Makes the schema ready (SdaiSchema::BuildHashStructures); 0 on success, 1 on failure.
  int MakeSchemaReady(SdaiSchema* schema);

 private:
  SdaiAbstractType* Keep(std::unique_ptr<SdaiAbstractType> type);
  void Adopt(SdaiSchema* schema);
  // Appends `attribute` to its entity; null, with a raise, when the entity has an attribute of that name.
  static SdaiAttr* Attach(std::unique_ptr<SdaiAttr> attribute);

  SdaiSchema* schema_;
  bool schemaGiven_;
  std::vector<std::unique_ptr<SdaiAbstractType>> pending_;
};
