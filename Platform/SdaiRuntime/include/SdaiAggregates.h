#pragma once
// Aggregates: the value aggregates that attributes hold (ARRAY, LIST, BAG, SET, nested to any depth), their
// iterator, and the collections of models, repositories, schemas, instances and strings that sessions and callers
// use.
//
// A value aggregate stores its members in 16-byte value slots. A nested aggregate belongs to the slot that holds it
// (in an instance or in its parent aggregate) and is deleted with it; DeleteAggr on an owned aggregate also clears
// its owner's pointer, so the owner then holds a set value without an aggregate. The aggregates of a model's
// instances lie, with their member slots, in the model's arena; deleting one of them destroys it and leaves its
// bytes to the arena, which frees them with the model.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "SdaiDictionary.h"
#include "SdaiFwd.h"
#include "SdaiValues.h"

class SdaiAggrInstance {
 public:
  virtual ~SdaiAggrInstance();
  SdaiAggrInstance(const SdaiAggrInstance&) = delete;
  SdaiAggrInstance& operator=(const SdaiAggrInstance&) = delete;

  // The number of members; for an array, its number of positions (set or not). `context` is unused (0).
  virtual int GetMemberCount(int context) const = 0;
  // The value type code of the members (that of the element type); 0 for collections of models, repositories,
  // schemas and strings, whose members are not values.
  virtual SdaiPrimitiveType GetAggrElementsType() const = 0;
  // "ARRAY", "LIST", "BAG" or "SET".
  virtual SdaiString GetAggrTypeName() const = 0;
  // Adds a member: appended to a list or a bag, added to a set unless an equal member is there (entity instances
  // by identity). Returns 0 when added, 1 when refused (an array, a value of the wrong kind, a set's duplicate).
  virtual int AddMember(const SdaiPrimitiveH& value, int context);
  // The aggregate type; null for collections.
  virtual SdaiAggrType* Domain() const { return nullptr; }

  // Creates a new empty aggregate of the element type at the position of `iterator`, whose subject must be this
  // aggregate: in an array or a list it replaces the member at the iterator's index, or is appended to a list
  // when the index equals the member count; in a bag or a set it is added. Null when the element type is not an
  // aggregate type or the position is outside.
  SdaiAggrInstance* CreateNestedAggrInstance(SdaiIterInstance& iterator);

  // Deletes `aggregate` and everything nested in it; when a slot owns it, that slot keeps a set value whose
  // aggregate pointer is null. Null is ignored. `context` is unused (0). Deleting with `delete` does the same.
  static void DeleteAggr(SdaiAggrInstance* aggregate, int context);
  // A new empty aggregate of `type`, owned by nobody until a slot adopts it (SdaiAppInstance::PutAttr, AddMember).
  static SdaiAggrInstance* Create(const SdaiAggrType* type);

  // The slot that owns this aggregate, or null.
  SdaiValueSlot* Owner() const { return owner_; }

  // Deleting destroys the aggregate, and frees it unless it lies in a model's arena.
  void operator delete(SdaiAggrInstance* aggregate, std::destroying_delete_t);

 protected:
  SdaiAggrInstance() = default;

 private:
  // The slot operations and the value aggregates link owners through it.
  friend class ZemSdaiOwnerLink;
  friend class ZemSdaiValueAggr;
  // Destroys the aggregate and gives its block back: to the heap, or (a value aggregate made in an arena) to the
  // arena, which counts it as left behind.
  virtual void DestroyInPlace();

  SdaiValueSlot* owner_ = nullptr;
};

// The lookup that keeps a large unique aggregate's duplicate test in constant time.
struct ZemSdaiMemberIndex;

// A member of an aggregate that keeps its members as 8-byte words (see ZemSdaiValueAggr): an integer, a real or an
// instance, as the element kind of the aggregate type says; the word is the payload that a value slot of that kind
// holds.
union ZemSdaiMemberWord {
  std::int64_t integer;
  double real;
  SdaiAppInstance* instance;
};
static_assert(sizeof(ZemSdaiMemberWord) == 8, "a member word is 8 bytes");

// The members of a value aggregate, each read as a value slot: the aggregate's own slots, or a slot made from each
// of its member words. Valid while the aggregate's members stay where they lie (until members are added).
class ZemSdaiMembers {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SdaiValueSlot;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = SdaiValueSlot;

    Iterator() = default;
    SdaiValueSlot operator*() const { return members_->operator[](index_); }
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
    friend class ZemSdaiMembers;
    Iterator(const ZemSdaiMembers* members, std::size_t index) : members_(members), index_(index) {}
    const ZemSdaiMembers* members_ = nullptr;
    std::size_t index_ = 0;
  };

  ZemSdaiMembers() = default;
  ZemSdaiMembers(const SdaiValueSlot* slots, std::size_t count) : slots_(slots), count_(count) {}
  ZemSdaiMembers(const ZemSdaiMemberWord* words, std::size_t count, SdaiPrimitiveType kind)
      : words_(words), count_(count), kind_(static_cast<std::int8_t>(kind)) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The member at `index` (< size()) as a slot: a copy of the aggregate's slot, or a slot of the word's kind.
  SdaiValueSlot operator[](std::size_t index) const {
    if (kind_ == 0) return slots_[index];
    SdaiValueSlot slot;
    slot.payload.integer = words_[index].integer;
    slot.code = kind_;
    return slot;
  }
  SdaiValueSlot front() const { return (*this)[0]; }
  SdaiValueSlot back() const { return (*this)[count_ - 1]; }
  // The first `count` members.
  ZemSdaiMembers first(std::size_t count) const {
    ZemSdaiMembers part = *this;
    part.count_ = count;
    return part;
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

  // The kind of the member words (sdaiINTEGER, sdaiREAL or sdaiINSTANCE); sdaiNO_VALUE when the members are slots.
  SdaiPrimitiveType WordKind() const { return static_cast<SdaiPrimitiveType>(kind_); }
  // The slots themselves (empty when the members are words), and the words (empty when they are slots).
  std::span<const SdaiValueSlot> Slots() const {
    return kind_ == 0 ? std::span<const SdaiValueSlot>(slots_, count_) : std::span<const SdaiValueSlot>();
  }
  std::span<const ZemSdaiMemberWord> Words() const {
    return kind_ != 0 ? std::span<const ZemSdaiMemberWord>(words_, count_) : std::span<const ZemSdaiMemberWord>();
  }
  // Where the members lie.
  const void* data() const { return kind_ == 0 ? static_cast<const void*>(slots_) : static_cast<const void*>(words_); }

 private:
  union {
    const SdaiValueSlot* slots_ = nullptr;
    const ZemSdaiMemberWord* words_;
  };
  std::size_t count_ = 0;
  std::int8_t kind_ = 0;
};

// The free room at the end of an arena's current chunk, from whose front the arena takes its blocks (multiples of 8
// bytes, aligned to 8): a reader that makes many small aggregates in a row takes them from it inline
// (ZemSdaiValueAggr::CreateWordsInRoom), and the arena goes on after them. It lives as long as its arena.
struct ZemSdaiArenaRoom {
  std::byte* next = nullptr;
  std::size_t free = 0;
  // A block of `bytes` bytes, taken as the arena takes it (its size rounded up to 8), when the room holds it; null,
  // with nothing taken, otherwise (the arena's own Take then finds another chunk, or refuses).
  void* Take(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > free) return nullptr;
    std::byte* block = next;
    next += bytes;
    free -= bytes;
    return block;
  }
};

// Numbers for the arenas of every model, so that an aggregate names its arena in 16 bits: one table for the process.
// Number 0 is no arena; a model made while every number is in use stores its aggregates on the heap. A deleted
// model's number is given out again.
class ZemSdaiArenaTable {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  static ZemSdaiArena* At(std::uint16_t number) { return arenas_[number]; }
  // A number for `arena`; 0 when every number is in use.
  static std::uint16_t Add(ZemSdaiArena* arena);
  static void Remove(std::uint16_t number);
  // The number of `arena` (0: none) and its room.
  static std::uint16_t NumberOf(const ZemSdaiArena* arena);
  static ZemSdaiArenaRoom& RoomOf(ZemSdaiArena* arena);

 private:
  static ZemSdaiArena* arenas_[kCapacity];
};

// The members of an ARRAY, LIST, BAG or SET of values. Member indexes count from 0 in every kind; an array's
// index 0 is its position `Lower()`.
//
// Storage: a value aggregate is 32 bytes. The members of a list, bag or set whose element type is INTEGER, REAL or an
// entity (behind its defined types) are 8-byte member words, as they can be of no other kind and are never unset;
// every other aggregate keeps 16-byte value slots. Made in a model's arena, its members follow it in the same block
// whenever the count is known at creation (an array's positions) or at the first ReserveMembers, and while members
// come one by one right behind it; the block then grows where it lies, up to 511 members. The aggregate then keeps
// its type and its arena's number. Members that cannot grow there move to a block of their own, which begins with
// the arena to store values in, the duplicate lookup of a large set (made only when a set needs it), the aggregate
// type and the capacity; the aggregate then keeps a pointer to that block in place of its type. The element kind is
// the aggregate type's and is not kept.
class ZemSdaiValueAggr : public SdaiAggrInstance {
 public:
  ~ZemSdaiValueAggr() override;
  int GetMemberCount(int /*context*/) const override { return static_cast<int>(memberCount_); }
  SdaiPrimitiveType GetAggrElementsType() const override;
  SdaiString GetAggrTypeName() const override;
  int AddMember(const SdaiPrimitiveH& value, int context) override;
  SdaiAggrType* Domain() const override { return const_cast<SdaiAggrType*>(Type()); }

  // The member at `index` (no value for an unset array position or an index outside).
  SdaiPrimitiveH GetByIndex(int index) const;
  bool TestByIndex(int index) const;
  // Replaces the member at `index` (an array position, or a list member); a handle with no value unsets an array
  // position. 0 when done, 1 when refused (outside, wrong kind, a bag or set, or a set's duplicate).
  int PutByIndex(int index, const SdaiPrimitiveH& value);
  // Appends (list, bag) or adds (set) a new empty nested aggregate; null when the element type is no aggregate.
  SdaiAggrInstance* AddNestedAggr();
  // The members, in member order.
  ZemSdaiMembers Members() const {
    if ((bits_ & kWords) != 0) return ZemSdaiMembers(MemberWords(), memberCount_, WordKind());
    return ZemSdaiMembers(MemberSlots(), memberCount_);
  }
  // Whether the members are member words.
  bool KeepsWords() const { return (bits_ & kWords) != 0; }
  // Room for `count` members in all, so that adding that many grows the member storage once instead of member by
  // member; a reader that knows the count asks for it first, and the room is then exactly that. Nothing changes for
  // the members already held.
  void ReserveMembers(std::size_t count);
  // Adds a real to a list or bag of REAL (behind its defined types) that keeps no members unique, exactly as
  // AddMember would, without a value handle. 1, with nothing done, for any other aggregate: the caller then takes
  // AddMember.
  int AddRealMember(double value);
  // The same for an instance of the element entity type or a subtype of it, added to a list or bag of that entity.
  int AddInstanceMember(SdaiAppInstance* instance);
  // An unset slot appended after the last member of a list, bag or set, for a reader that stores a member of the
  // element type into it itself (ZemSdaiSlot operations, in Arena()); for a set, the reader makes sure that the
  // member is no duplicate. Null, with nothing done, for an array, for an aggregate that keeps member words and for
  // a set that keeps its duplicate lookup already: the caller then takes AddMember (or AppendMemberWords).
  SdaiValueSlot* AppendMemberSlot() {
    if ((bits_ & (kIndexed | kArray | kWords)) != 0) return nullptr;
    return static_cast<SdaiValueSlot*>(AppendRoom());
  }
  // `count` slots appended at once, as AppendMemberSlot would give them one by one, when the member storage holds
  // them already (after ReserveMembers); null, with nothing done, otherwise. The caller stores a member in each.
  SdaiValueSlot* AppendMemberSlots(std::uint32_t count) {
    if ((bits_ & (kIndexed | kArray | kWords)) != 0 || Capacity() - memberCount_ < count) return nullptr;
    SdaiValueSlot* slots = MemberSlots() + memberCount_;
    memberCount_ += count;
    return slots;
  }
  // `count` member words appended at once to a list, bag or set that keeps member words, its storage grown for them
  // as needed; the caller stores a member of the element kind in each (an instance: of the element entity, never
  // null), and for a set makes sure that none is a duplicate. Null, with nothing done, for any other aggregate and
  // for a set that keeps its duplicate lookup already.
  ZemSdaiMemberWord* AppendMemberWords(std::uint32_t count) {
    if ((bits_ & (kIndexed | kWords)) != kWords) return nullptr;
    if (Capacity() - memberCount_ < count) ReserveMembers(std::size_t{memberCount_} + count);
    ZemSdaiMemberWord* words = MemberWords() + memberCount_;
    memberCount_ += count;
    return words;
  }
  // Appends to a list or bag the members `slots` (of the element kind, owning nothing), as AddMember would without
  // its checks: copied as slots, or as words when the aggregate keeps words. False, with nothing done, for an array
  // and a set.
  bool AppendPlainMembers(std::span<const SdaiValueSlot> slots);
  // Removes the last member, which AppendMemberSlot gave and which holds nothing or a value to release.
  void DropLastMember();
  // Adds to a list, bag or set the member that `member` holds, a slot of the element kind that the reader stored
  // itself (ZemSdaiSlot operations, in Arena()), as AddMember adds a value: a set refuses one equal to a member it
  // holds and keeps its duplicate lookup. 0 when added: the member is moved, and `member` holds nothing; 1, with
  // nothing done, for a duplicate, for an array, for an aggregate that keeps member words and for an aggregate
  // member: the caller then clears `member`.
  int AddSlotMember(SdaiValueSlot& member);
  // Gives back the duplicate lookup of a large set, for a reader that has added every member: the set tells
  // duplicates by a scan again, and makes the lookup anew once members are added one by one.
  void ReleaseLookup();
  // The element type behind its defined types (null when that cannot be told).
  const SdaiAbstractType* ElementFinalType() const;
  // The arena that the aggregate's member slots and their values are stored in (null: the heap).
  ZemSdaiArena* Arena() const { return (bits_ & kMovedOut) != 0 ? moved_->arena : ZemSdaiArenaTable::At(arena_); }

  // A new empty aggregate of `type`, owned by nobody; it and its member slots lie in `arena` as long as that takes
  // blocks (null, or an arena that takes none: on the heap). Null, with a raise, as for Create.
  static ZemSdaiValueAggr* CreateIn(const SdaiAggrType* type, ZemSdaiArena* arena);
  // CreateIn followed by ReserveMembers(members), in one block where that can be.
  static ZemSdaiValueAggr* CreateIn(const SdaiAggrType* type, ZemSdaiArena* arena, std::size_t members);

  // What making aggregates of one type at their member count takes, settled once for a reader that makes many of
  // that type (RecipeFor); a default one, or that of an array or of no type, makes nothing by CreateInSlot.
  struct Recipe {
    const SdaiAggrType* type = nullptr;
    std::uint16_t bits = 0;        // the flags of the type's kind and element
    std::uint8_t kind = 0;         // the aggregate kind plus 1 for a list, bag or set; 0 for any other
    std::uint8_t memberSize = 0;   // the bytes of one member
    std::uint16_t mostInBlock = 0;  // the most members that one block holds with the aggregate (0: it makes none)
    // Whether the aggregates it makes keep their members as member words.
    bool KeepsWords() const { return (bits & kWords) != 0; }
  };
  static Recipe RecipeFor(const SdaiAggrType* type);
  // A new aggregate of the recipe's type with room for exactly `members` members in one block of `arena`, adopted
  // by `slot` (what it held released), as ZemSdaiSlot::CreateAggregate(slot, type, arena, members) makes it; the
  // recipe's type is the one checked at RecipeFor. Null, with nothing done, when the recipe makes nothing, when
  // there are no members or more than one block holds, for a set that needs its duplicate lookup, or when the
  // arena takes no block: the caller then takes ZemSdaiSlot::CreateAggregate.
  static SdaiAggrInstance* CreateInSlot(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                        std::size_t members);
  // For a recipe whose aggregates keep member words, a new aggregate of its type holding `members` members (at
  // least one), whose words (returned) the caller stores, every one of them, before the aggregate is used: made by
  // CreateInSlot, or where that makes nothing by ZemSdaiSlot::CreateAggregate(slot, type, arena, members), as
  // AppendMemberWords(members) would then leave it. Null, with nothing done, for a recipe of member slots or none,
  // and where CreateAggregate makes nothing.
  static ZemSdaiMemberWord* CreateWordsInSlot(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                              std::uint32_t members);
  // CreateWordsInSlot's common case, inline: one block from `room`, the room of the arena numbered `number`
  // (ZemSdaiArenaTable::RoomOf and NumberOf), for a slot that holds nothing. Null, with nothing done, where that does
  // not hold: the caller then takes CreateWordsInSlot.
  static ZemSdaiMemberWord* CreateWordsInRoom(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArenaRoom& room,
                                              std::uint16_t number, std::uint32_t members) {
    const std::size_t bytes = sizeof(ZemSdaiValueAggr) + std::size_t{members} * sizeof(ZemSdaiMemberWord);
    if ((recipe.bits & kWords) == 0 || members - 1 >= recipe.mostInBlock || slot.code != 0 || number == 0 ||
        bytes > room.free) {
      return nullptr;
    }
    std::byte* const block = room.next;
    room.next += bytes;
    room.free -= bytes;
    ZemSdaiValueAggr* made;
    switch (recipe.kind) {
      case static_cast<int>(SdaiAggrType::AggrKind::List) + 1:
        made = MakeList(block, recipe, number, members);
        break;
      case static_cast<int>(SdaiAggrType::AggrKind::Bag) + 1:
        made = MakeBag(block, recipe, number, members);
        break;
      default:
        made = MakeSet(block, recipe, number, members);
        break;
    }
    slot.payload.pointer = made;
    slot.aux = 0;
    slot.code = sdaiAGGR;
    slot.flags = 0;
    made->owner_ = &slot;
    made->memberCount_ = members;
    return reinterpret_cast<ZemSdaiMemberWord*>(block + sizeof(ZemSdaiValueAggr));  // the words follow it
  }

 protected:
  explicit ZemSdaiValueAggr(const SdaiAggrType* type, ZemSdaiArena* arena = nullptr);
  // Made by CreateIn in a block of `arena` that has room for `inlineCapacity` member slots behind the aggregate.
  struct ArenaBlock {
    std::uint32_t inlineCapacity;
  };
  ZemSdaiValueAggr(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block);
  // Made by CreateInSlot in a block of the arena numbered `arenaNumber`, with room for `capacity` members.
  ZemSdaiValueAggr(const Recipe& recipe, std::uint16_t arenaNumber, std::uint32_t capacity)
      : type_(recipe.type),
        bits_(static_cast<std::uint16_t>(kObjectInArena | recipe.bits | (capacity << kFlagBits))),
        arena_(arenaNumber) {}

 private:
  friend class SdaiAggrInstance;
  friend class SdaiIterInstance;

  // The head of a block of members of their own: the arena where the aggregate stores its values (null when the
  // block is on the heap), the duplicate lookup (null until a large set needs it), the aggregate type and the
  // capacity; the slots follow.
  struct MovedMembers {
    ZemSdaiArena* arena;
    ZemSdaiMemberIndex* index;
    const SdaiAggrType* type;
    std::uint32_t capacity;
    std::uint32_t unused;
  };
  // bits_: the capacity of the members behind the aggregate above these flags, the last three of which tell the
  // aggregate type's kind and element.
  static constexpr std::uint16_t kMovedOut = 1;       // the members lie in a block of their own (moved_)
  static constexpr std::uint16_t kIndexed = 2;        // that block's head holds a duplicate lookup
  static constexpr std::uint16_t kObjectInArena = 4;  // the aggregate lies in its arena's block
  static constexpr std::uint16_t kArray = 8;          // an ARRAY
  static constexpr std::uint16_t kUnique = 16;        // a SET, whose members are unique
  static constexpr std::uint16_t kNested = 32;        // the members are aggregates
  static constexpr std::uint16_t kWords = 64;         // the members are member words
  static constexpr unsigned kFlagBits = 7;
  static constexpr std::size_t kMaxInlineCapacity = (std::size_t{1} << (16 - kFlagBits)) - 1;

  const SdaiAggrType* Type() const { return (bits_ & kMovedOut) != 0 ? moved_->type : type_; }
  std::uint32_t Capacity() const { return (bits_ & kMovedOut) != 0 ? moved_->capacity : bits_ >> kFlagBits; }
  void SetCapacity(std::size_t capacity) {
    if ((bits_ & kMovedOut) != 0) {
      moved_->capacity = static_cast<std::uint32_t>(capacity);
    } else {
      bits_ = static_cast<std::uint16_t>((bits_ & ((1u << kFlagBits) - 1)) | (capacity << kFlagBits));
    }
  }
  std::byte* MemberBytes() const {
    const auto* inlineSlots = reinterpret_cast<const std::byte*>(this) + sizeof(ZemSdaiValueAggr);
    const auto* at = (bits_ & kMovedOut) != 0 ? reinterpret_cast<const std::byte*>(moved_) + sizeof(MovedMembers)
                                              : inlineSlots;
    return const_cast<std::byte*>(at);
  }
  // The member slots (of an aggregate that keeps slots) and the member words (of one that keeps words).
  SdaiValueSlot* MemberSlots() const { return reinterpret_cast<SdaiValueSlot*>(MemberBytes()); }
  ZemSdaiMemberWord* MemberWords() const { return reinterpret_cast<ZemSdaiMemberWord*>(MemberBytes()); }
  // The bytes of one member.
  std::size_t MemberSize() const { return (bits_ & kWords) != 0 ? sizeof(ZemSdaiMemberWord) : sizeof(SdaiValueSlot); }
  static std::size_t MemberSizeOf(const SdaiAggrType* type) {
    return (TypeFlags(type) & kWords) != 0 ? sizeof(ZemSdaiMemberWord) : sizeof(SdaiValueSlot);
  }
  // The kind of the member words.
  SdaiPrimitiveType WordKind() const { return Type()->ElementValueTypeCode(); }
  // The member at `index` as a slot (a copy).
  SdaiValueSlot MemberAt(std::uint32_t index) const { return Members()[index]; }
  ZemSdaiMemberIndex* Index() const { return (bits_ & kIndexed) != 0 ? moved_->index : nullptr; }
  void DestroyInPlace() override;
  // Makes an aggregate of kind T in `block` (taken from `arena` for it and `inlineCapacity` member slots behind
  // it), or on the heap when `block` is null.
  template <typename T>
  static ZemSdaiValueAggr* Make(void* block, std::size_t inlineCapacity, const SdaiAggrType* type, ZemSdaiArena* arena);
  // The flags of the aggregate type's kind and element.
  static std::uint16_t TypeFlags(const SdaiAggrType* type) {
    const SdaiAggrType::AggrKind kind = type->GetAggrKind();
    const SdaiPrimitiveType element = type->ElementValueTypeCode();
    const bool words = kind != SdaiAggrType::AggrKind::Array &&
                       (element == sdaiINTEGER || element == sdaiREAL || element == sdaiINSTANCE);
    return static_cast<std::uint16_t>((kind == SdaiAggrType::AggrKind::Array ? kArray : 0) |
                                      (kind == SdaiAggrType::AggrKind::Set ? kUnique : 0) |
                                      (element == sdaiAGGR ? kNested : 0) | (words ? kWords : 0));
  }
  // The aggregates that CreateWordsInRoom makes in `block` (defined below, with their classes).
  static ZemSdaiValueAggr* MakeList(void* block, const Recipe& recipe, std::uint16_t number, std::uint32_t capacity);
  static ZemSdaiValueAggr* MakeBag(void* block, const Recipe& recipe, std::uint16_t number, std::uint32_t capacity);
  static ZemSdaiValueAggr* MakeSet(void* block, const Recipe& recipe, std::uint16_t number, std::uint32_t capacity);
  // CreateWordsInSlot beyond its common case.
  static ZemSdaiMemberWord* CreateWordsElsewhere(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                                 std::uint32_t members);
  // What CreateInSlot makes, with no member yet; null where it makes nothing.
  static ZemSdaiValueAggr* MakeInSlot(SdaiValueSlot& slot, const Recipe& recipe, ZemSdaiArena* arena,
                                      std::size_t members);
  // An array's positions, all unset.
  void MakePositions();
  // The member to store for `value`: `value` itself, or `wrapped` when a plain value is wrapped in a select of the
  // element type; null when the value is not of the element type.
  const SdaiPrimitiveH* Admit(const SdaiPrimitiveH& value, SdaiPrimitiveH& wrapped) const;
  // False for an aggregate that `slot` may not adopt: owned by another slot, or enclosing this aggregate.
  bool MayHold(const SdaiValueSlot* slot, const SdaiPrimitiveH& member) const;
  bool Contains(const SdaiPrimitiveH& value) const;
  bool KeepsUnique() const;
  // Records the last member in the duplicate lookup (made once the aggregate is large enough to need it).
  void IndexLastMember();
  // Appends an unset member (a zeroed slot or word) and returns where it lies.
  void* AppendRoom() {
    if (memberCount_ == Capacity()) GrowForOneMore();
    std::byte* room = MemberBytes() + std::size_t{memberCount_++} * MemberSize();
    std::memset(room, 0, MemberSize());
    return room;
  }
  void GrowForOneMore();
  // Stores `value`, a value of the element kind, as the member word `word`.
  static void StoreWord(ZemSdaiMemberWord& word, const SdaiPrimitiveH& value);
  // Removes the last member slot, which holds nothing.
  void DropLastSlot() { --memberCount_; }
  // Room for `capacity` members: where the members lie when their block can grow there, else in a new block.
  void GrowMembers(std::size_t capacity);
  bool GrowInPlace(std::size_t capacity);
  // Moves the member slots into a block of their own with room for `capacity` members.
  void MoveMembers(std::size_t capacity);
  // Gives back a block of members of their own and the lookup in its head.
  void ReleaseMovedMembers();
  // Keeps the owner pointers of nested aggregates current after the member storage moved.
  void RelinkNested();
  // The aggregate type of nested aggregates, or null when the element type is no aggregate type.
  const SdaiAggrType* NestedType() const;
  // Moves the nested aggregates out of the members into `into` (their slots keep code 10 with null), so that
  // deleting a deep nest takes a loop instead of a recursion.
  void DetachNested(std::vector<ZemSdaiValueAggr*>& into);

  // The type while the members follow the aggregate; their own block, which holds the type, once they moved out.
  union {
    const SdaiAggrType* type_;
    MovedMembers* moved_;
  };
  std::uint32_t memberCount_ = 0;
  std::uint16_t bits_ = 0;
  // The number of the arena (0: the heap) while the members follow the aggregate.
  std::uint16_t arena_ = 0;
};

// Every position from Lower() to Upper() exists from creation on, unset.
class SdaiArrayInstance final : public ZemSdaiValueAggr {
 public:
  explicit SdaiArrayInstance(const SdaiAggrType* type, ZemSdaiArena* arena = nullptr);
  int Lower() const;
  int Upper() const;

 private:
  friend class ZemSdaiValueAggr;
  SdaiArrayInstance(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block)
      : ZemSdaiValueAggr(type, arena, block) {}
};

class SdaiListInstance final : public ZemSdaiValueAggr {
 public:
  explicit SdaiListInstance(const SdaiAggrType* type, ZemSdaiArena* arena = nullptr) : ZemSdaiValueAggr(type, arena) {}

 private:
  friend class ZemSdaiValueAggr;
  SdaiListInstance(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block)
      : ZemSdaiValueAggr(type, arena, block) {}
  SdaiListInstance(const Recipe& recipe, std::uint16_t arenaNumber, std::uint32_t capacity)
      : ZemSdaiValueAggr(recipe, arenaNumber, capacity) {}
};

class SdaiBagInstance final : public ZemSdaiValueAggr {
 public:
  explicit SdaiBagInstance(const SdaiAggrType* type, ZemSdaiArena* arena = nullptr) : ZemSdaiValueAggr(type, arena) {}

 private:
  friend class ZemSdaiValueAggr;
  SdaiBagInstance(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block)
      : ZemSdaiValueAggr(type, arena, block) {}
  SdaiBagInstance(const Recipe& recipe, std::uint16_t arenaNumber, std::uint32_t capacity)
      : ZemSdaiValueAggr(recipe, arenaNumber, capacity) {}
};

// Members are unique.
class SdaiSetInstance final : public ZemSdaiValueAggr {
 public:
  explicit SdaiSetInstance(const SdaiAggrType* type, ZemSdaiArena* arena = nullptr) : ZemSdaiValueAggr(type, arena) {}

 private:
  friend class ZemSdaiValueAggr;
  SdaiSetInstance(const SdaiAggrType* type, ZemSdaiArena* arena, ArenaBlock block)
      : ZemSdaiValueAggr(type, arena, block) {}
  SdaiSetInstance(const Recipe& recipe, std::uint16_t arenaNumber, std::uint32_t capacity)
      : ZemSdaiValueAggr(recipe, arenaNumber, capacity) {}
};
static_assert(sizeof(ZemSdaiValueAggr) == 32, "a value aggregate is 32 bytes");

inline ZemSdaiValueAggr* ZemSdaiValueAggr::MakeList(void* block, const Recipe& recipe, std::uint16_t number,
                                                    std::uint32_t capacity) {
  return new (block) SdaiListInstance(recipe, number, capacity);
}
inline ZemSdaiValueAggr* ZemSdaiValueAggr::MakeBag(void* block, const Recipe& recipe, std::uint16_t number,
                                                   std::uint32_t capacity) {
  return new (block) SdaiBagInstance(recipe, number, capacity);
}
inline ZemSdaiValueAggr* ZemSdaiValueAggr::MakeSet(void* block, const Recipe& recipe, std::uint16_t number,
                                                   std::uint32_t capacity) {
  return new (block) SdaiSetInstance(recipe, number, capacity);
}

// An iterator over a value aggregate. It starts before the first member; Next() moves to the next member and
// tells whether there is one.
class SdaiIterInstance {
 public:
  SdaiIterInstance() = default;
  // `mode` is unused (0: read).
  explicit SdaiIterInstance(SdaiAggrInstance* aggregate, int mode = 0);

  // Makes `aggregate` the subject and moves before its first member.
  void Subject(SdaiAggrInstance* aggregate);
  SdaiAggrInstance* Subject() const { return subject_; }
  void Beginning() { index_ = -1; }
  bool Next();
  // Makes the member at 0-based `index` current (an index equal to the member count stands after the last).
  void Position(int index) { index_ = index; }
  int CurrentIndex() const { return index_; }
  bool TestCurrentMember() const;
  // The current member (no value when none is current or it is unset). Of the collections, the string set and the
  // instance set give their members as values too.
  SdaiPrimitiveH GetCurrentValue() const;
  // Replaces the current member; 0 when done, 1 when refused.
  int PutCurrentValue(const SdaiPrimitiveH& value);

 private:
  ZemSdaiValueAggr* ValueSubject() const { return valueSubject_; }
  SdaiAggrInstance* subject_ = nullptr;
  ZemSdaiValueAggr* valueSubject_ = nullptr;  // the subject when it is a value aggregate
  int index_ = -1;
};

// A set of pointers: members unique, kept in the order they were added. Positions count from 1.
template <typename T>
class ZemSdaiPointerSet : public SdaiAggrInstance {
 public:
  // The bounds and the copy-on-write flag are recorded; the upper bound limits the member count.
  ZemSdaiPointerSet(int lower, int upper, int copyOnWrite) : lower_(lower), upper_(upper), copyOnWrite_(copyOnWrite) {}

  int GetMemberCount(int = 0) const override { return static_cast<int>(members_.size()); }
  SdaiPrimitiveType GetAggrElementsType() const override { return static_cast<SdaiPrimitiveType>(0); }
  SdaiString GetAggrTypeName() const override { return SdaiString("SET"); }

  // 0 when added; 1 when null, already a member, or the set is full.
  int Add(T* member) {
    if (member == nullptr || lookup_.contains(member) || (upper_ >= 0 && GetMemberCount() >= upper_)) return 1;
    lookup_.insert(member);
    members_.push_back(member);
    return 0;
  }
  // 0 when removed, 1 when not a member.
  int Remove(T* member) {
    if (lookup_.erase(member) == 0) return 1;
    std::erase(members_, member);
    return 0;
  }
  bool IsMember(const T* member) const { return lookup_.contains(const_cast<T*>(member)); }
  T* operator[](int position) const {
    return position >= 1 && position <= GetMemberCount() ? members_[static_cast<std::size_t>(position - 1)] : nullptr;
  }
  const std::vector<T*>& Members() const { return members_; }
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  int CopyOnWrite() const { return copyOnWrite_; }

  // Beginning, then Next until it yields false; Current is the member Next moved to.
  class Iterator {
   public:
    explicit Iterator(const ZemSdaiPointerSet& set) : set_(&set) {}
    void Beginning() { position_ = 0; }
    bool Next() { return ++position_ <= set_->GetMemberCount(); }
    T* Current() const { return (*set_)[position_]; }

   private:
    const ZemSdaiPointerSet* set_;
    int position_ = 0;
  };

 private:
  int lower_;
  int upper_;
  int copyOnWrite_;
  std::vector<T*> members_;
  std::unordered_set<T*> lookup_;
};

using SdaiSetClassOfSdaiModelH = ZemSdaiPointerSet<SdaiModel>;
using SdaiUnorderedCollectionClassOfSdaiModelH = SdaiSetClassOfSdaiModelH;
using SdaiSetClassOfSdaiRepoH = ZemSdaiPointerSet<SdaiRepo>;
using SdaiSetClassOfSdaiSchemaH = ZemSdaiPointerSet<SdaiSchema>;
using SdaiSetClassOfSdaiEntityInstanceH = ZemSdaiPointerSet<SdaiAppInstance>;

// A set of strings: members unique by value, kept in the order they were added.
class SdaiSetClassOfSdaiString final : public SdaiAggrInstance {
 public:
  SdaiSetClassOfSdaiString(int lower, int upper, int copyOnWrite);
  int GetMemberCount(int = 0) const override { return static_cast<int>(members_.size()); }
  SdaiPrimitiveType GetAggrElementsType() const override { return sdaiSTRING; }
  SdaiString GetAggrTypeName() const override { return SdaiString("SET"); }
  // A string value is added unless an equal string is a member; 0 when added.
  int AddMember(const SdaiPrimitiveH& value, int context) override;
  int Add(const SdaiString& member);
  bool IsMember(const SdaiString& member) const;
  // The member at 1-based `position`; an empty string outside.
  const SdaiString& operator[](int position) const;
  const std::vector<SdaiString>& Members() const { return members_; }
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  int CopyOnWrite() const { return copyOnWrite_; }

  class Iterator {
   public:
    explicit Iterator(const SdaiSetClassOfSdaiString& set) : set_(&set) {}
    void Beginning() { position_ = 0; }
    bool Next() { return ++position_ <= set_->GetMemberCount(); }
    const SdaiString& Current() const { return (*set_)[position_]; }

   private:
    const SdaiSetClassOfSdaiString* set_;
    int position_ = 0;
  };

 private:
  int lower_;
  int upper_;
  int copyOnWrite_;
  std::vector<SdaiString> members_;
  std::unordered_set<std::string> lookup_;
};
