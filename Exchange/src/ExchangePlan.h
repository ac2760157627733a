#pragma once
// What the reader and the writer of exchange files need to know of a schema, worked out once per entity and kept:
// the attributes of each record in exchange order with their slots, the combined entities of complex instances,
// the keyword of each entity, and the paths through nested selects.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SdaiDictionary.h"

namespace ZemExchangeDetail {

// The separator of the leaf names in a combined entity's name: no EXPRESS name holds it.
inline constexpr char kCombinedSeparator = '+';

// How the reader stores a value whose type settles its kind: straight into the slot when the text gives a value of
// that kind that fits, through a value handle and the runtime's checks otherwise (selects, binaries, typed
// parameters, and every value that does not fit, which that way gets its message).
enum class ValueStore : std::uint8_t {
  kByHandle,
  kInteger,
  kReal,
  kBoolean,
  kLogical,
  kString,
  kEnumeration,  // the final type is the enumeration
  kInstance,     // the final type is the entity the instance must be of, or of a subtype
  kAggregate,    // the final type is the aggregate type
};

// The store of values of the final type `type`.
ValueStore StoreOf(const SdaiAbstractType* type);

struct AttributePlan {
  const SdaiExplicitAttr* attribute = nullptr;
  // Its slot in the instances of the planned entity.
  int slot = -1;
  // Redeclared as derived by the planned entity or an ancestor: written *, never stored.
  bool derived = false;
  ValueStore store = ValueStore::kByHandle;
  // The attribute's domain behind its defined types.
  const SdaiAbstractType* finalType = nullptr;
};

// One record: the keyword and the attributes it lists.
struct RecordPlan {
  const SdaiEntity* entity = nullptr;
  std::string keyword;
  std::vector<AttributePlan> attributes;
};

struct EntityPlan {
  const SdaiEntity* entity = nullptr;
  // Written as a complex instance: an entity that the reader combined from the leaves of one.
  bool complex = false;
  // The record of a simple instance: all the attributes in exchange order.
  RecordPlan simple;
  // The partial records of a complex instance: one for every ancestor (the entity itself too unless it is a
  // combined one), in alphabetical order of their keywords, each with the ancestor's own attributes. Made with the
  // plan of a combined entity, and for any other when PlanWithPartials asks for them.
  std::vector<RecordPlan> partials;
  bool partialsMade = false;
};

// The chain of selects that a select value passes through: the attribute's select first, then each nested select,
// down to the one that has the value's type among its choices.
using SelectPath = std::vector<const SdaiSelectType*>;

class SchemaPlan {
 public:
  explicit SchemaPlan(SdaiSchema* schema);
  SdaiSchema* Schema() const { return schema_; }

  const EntityPlan& Plan(const SdaiEntity* entity);
  // The plan with its partial records, for an instance written as a complex one.
  const EntityPlan& PlanWithPartials(const SdaiEntity* entity);

  // The entity of the keyword (any letter case), or null.
  SdaiEntity* EntityOf(std::string_view keyword) {
    SdaiNamedType* type = Lookup(keyword);
    return type != nullptr && type->Kind() == ZemSdaiTypeKind::Entity ? static_cast<SdaiEntity*>(type) : nullptr;
  }
  // The defined type of the keyword (any letter case), or null.
  SdaiDefinedType* DefinedTypeOf(std::string_view keyword) {
    SdaiNamedType* type = Lookup(keyword);
    return type != nullptr && type->Kind() == ZemSdaiTypeKind::Defined ? static_cast<SdaiDefinedType*>(type) : nullptr;
  }

  // The entity of a complex instance that lists `listed` (each once): the only leaf, or the combined entity of the
  // leaves, made now when the schema lacks it. Null, with `problem` set, when the list names an entity twice,
  // leaves out an ancestor, or the entity cannot be made.
  SdaiEntity* ComplexEntity(const std::vector<SdaiEntity*>& listed, std::string& problem);

  // The shortest path from `select` to a select that chooses `choice` (a defined type), or one that chooses an
  // ancestor of `entity`; null when there is none.
  const SelectPath* PathToDefinedType(const SdaiSelectType* select, const SdaiDefinedType* choice);
  const SelectPath* PathToEntity(const SdaiSelectType* select, const SdaiEntity* entity);
  // The shortest path to a select that chooses an enumeration with an enumerator `name`, and that enumeration.
  bool PathToEnumerator(const SdaiSelectType* select, std::string_view name, SelectPath& path,
                        const SdaiEnumerationType*& enumeration);

 private:
  struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct PathKey {
    const void* select;
    const void* target;
    bool operator==(const PathKey&) const = default;
  };
  struct PathKeyHash {
    std::size_t operator()(const PathKey& key) const {
      return std::hash<const void*>{}(key.select) * 31 + std::hash<const void*>{}(key.target);
    }
  };

  // The keywords met so far and their types (null for a name the schema lacks), in an open addressing table: a text
  // names a few hundred types at most, each many times (the index pass looks up every record's keyword).
  class KeywordTable {
   public:
    // The entry of `keyword`, or null when it was not met yet.
    SdaiNamedType* const* Find(std::string_view keyword) const {
      if (table_.empty()) return nullptr;
      const Key key = KeyOf(keyword);
      const std::size_t mask = table_.size() - 1;
      for (std::size_t place = Hash(key) & mask;; place = (place + 1) & mask) {
        const std::int32_t index = table_[place];
        if (index < 0) return nullptr;
        const Entry& entry = entries_[static_cast<std::size_t>(index)];
        if (entry.key == key && SameMiddle(entry.keyword, keyword)) return &entry.type;
      }
    }
    void Add(std::string_view keyword, SdaiNamedType* type);

   private:
    // A keyword's length and bytes: the first and the last eight (overlapping below sixteen bytes), below eight bytes
    // the first and last four, below four the first, middle and last one. Two keywords of one key are the same up to
    // sixteen bytes; beyond, their bytes between the first and last eight are compared too.
    struct Key {
      std::uint64_t head = 0;
      std::uint64_t tail = 0;
      std::size_t size = 0;
      bool operator==(const Key&) const = default;
    };
    static Key KeyOf(std::string_view keyword) {
      Key key;
      key.size = keyword.size();
      const char* const data = keyword.data();
      if (key.size >= 8) {
        std::memcpy(&key.head, data, 8);
        std::memcpy(&key.tail, data + key.size - 8, 8);
      } else if (key.size >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, data, 4);
        std::memcpy(&last, data + key.size - 4, 4);
        key.head = first | (std::uint64_t{last} << 32);
      } else if (key.size > 0) {
        auto byte = [data](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(data[at])}; };
        key.head = byte(0) | (byte(key.size / 2) << 8) | (byte(key.size - 1) << 16);
      }
      return key;
    }
    // Whether two keywords of one key, and so of one length, hold the same bytes between their first and last eight.
    static bool SameMiddle(std::string_view first, std::string_view second) {
      for (std::size_t at = 8; at + 8 < first.size(); at += 8) {
        std::uint64_t one = 0;
        std::uint64_t other = 0;
        std::memcpy(&one, first.data() + at, 8);
        std::memcpy(&other, second.data() + at, 8);
        if (one != other) return false;
      }
      return true;
    }
    static std::size_t Hash(const Key& key) {
      std::uint64_t mixed = (key.head * 0x9E3779B97F4A7C15u) ^ ((key.tail + key.size) * 0xC2B2AE3D27D4EB4Fu);
      mixed ^= mixed >> 32;
      mixed *= 0xD6E8FEB86659FD93u;
      return static_cast<std::size_t>(mixed ^ (mixed >> 32));
    }
    struct Entry {
      std::string keyword;
      Key key;
      SdaiNamedType* type = nullptr;
    };
    void Grow();
    std::vector<Entry> entries_;
    std::vector<std::int32_t> table_;  // entry indexes, -1 where free; a power of two long
  };

  SdaiNamedType* Lookup(std::string_view keyword) {
    if (SdaiNamedType* const* found = keywords_.Find(keyword)) return *found;
    return LookUpInSchema(keyword);
  }
  // Looks a keyword not met yet up in the schema, and keeps what it finds (null too).
  SdaiNamedType* LookUpInSchema(std::string_view keyword);
  SdaiEntity* WorkOutComplexEntity(const std::vector<SdaiEntity*>& listed, std::string& problem);
  std::unique_ptr<EntityPlan> MakePlan(const SdaiEntity* entity) const;
  void MakePartials(EntityPlan& plan) const;
  // The attributes that `entity` or an ancestor redeclares as derived, and its own attributes among `owner`'s.
  static std::vector<const SdaiExplicitAttr*> Redeclared(const std::vector<const SdaiEntity*>& ancestors);
  static void AddOwnAttributes(const SdaiEntity* entity, const SdaiEntity* owner,
                               const std::vector<const SdaiExplicitAttr*>& redeclared, RecordPlan& record);
  template <typename Match>
  bool FindPath(const SdaiSelectType* select, Match match, SelectPath& path) const;

  SdaiSchema* schema_;
  KeywordTable keywords_;
  std::unordered_map<std::string, SdaiEntity*, TransparentHash, std::equal_to<>> combined_;
  // The entity of each list of partial records met (in the order listed).
  std::map<std::vector<SdaiEntity*>, SdaiEntity*> complexes_;
  const std::pair<const std::vector<SdaiEntity*>, SdaiEntity*>* latestComplex_ = nullptr;  // in complexes_
  std::vector<std::unique_ptr<EntityPlan>> plans_;  // by entity index
  std::unordered_map<PathKey, std::unique_ptr<SelectPath>, PathKeyHash> paths_;
};

// The schema plans of one schema that no reader or writer holds, all worked out at one count of the dictionary's
// changes, in the schema's cache (SdaiSchema::Cache).
class SchemaPlanShelf;

// Gives a lent plan back to its shelf; deletes one that belongs to none.
struct SchemaPlanReturn {
  std::shared_ptr<SchemaPlanShelf> shelf;
  void operator()(SchemaPlan* plan) const;
};
using LentSchemaPlan = std::unique_ptr<SchemaPlan, SchemaPlanReturn>;

// A plan of `schema` for one reader or writer, given back when it is released: the keywords, records and paths
// that earlier reads and writes of the schema worked out serve this one. Several threads may borrow plans of one
// schema at once, each its own. A plan held while the dictionary changes is not given back, and plans made before a
// change are not lent again.
LentSchemaPlan BorrowSchemaPlan(SdaiSchema* schema);

// The name upper-cased: its keyword in exchange files (of an entity, a defined type, an enumerator).
std::string Keyword(std::string_view name);
void AppendKeyword(std::string_view name, std::string& out);

// The entity and its ancestors, each once, every one after its supertypes and supertypes in their order: the
// order of the attributes in a record.
std::vector<const SdaiEntity*> AncestorsRootFirst(const SdaiEntity* entity);

const SdaiAbstractType* FinalType(const SdaiAbstractType* type);

}  // namespace ZemExchangeDetail
