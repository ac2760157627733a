#pragma once
// The state of one restoration: the lookup of table entries by key and the explicit stack of restoration frames.
//
// References are resolved depth first: when a reference to an instance that is not restored yet is read, that
// instance is created at once and its attributes are restored before the referring value is assigned. A chain of
// forward references is as long as the model, so the frames live here, on the heap, never on the thread's stack:
// an instance frame reads the attribute records of one instance, an aggregate frame the members of one aggregate
// value. A frame that meets such a reference keeps the value it read as pending, and assigns it once the frames
// pushed above it are done.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollIndex.h"
#include "ZemSdaiRollMessages.h"
#include "ZemSdaiRollPlan.h"

struct ZemSdaiRollInstanceFrame {
  SdaiAppInstance* instance = nullptr;
  const ZemSdaiRollPlan* plan = nullptr;
  std::int32_t next = 0;             // the plan item whose attribute record is read next
  std::int32_t resumePosition = -1;  // where the reading goes on once this instance is done; -1: it stays
  std::size_t aggregateBase = 0;     // the aggregate frames below this count belong to outer frames
  bool hasPending = false;
  // Pushed for an instance made now, whose record nothing has read yet (RestoreRecord may take it).
  bool fresh = false;
  SdaiPrimitiveH pending;            // the value of plan item next - 1, waiting for a referenced instance
};

// The instances of a large set read so far, so that a duplicate is told in constant time: an open addressing table
// of pointers, at most half full.
class ZemSdaiRollInstanceSet {
 public:
  explicit ZemSdaiRollInstanceSet(std::size_t members) {
    std::size_t size = 64;
    while (size < members * 2) size *= 2;
    table_.assign(size, nullptr);
  }
  // False when `instance` is held already; otherwise it is added.
  bool Insert(const void* instance) {
    if ((count_ + 1) * 2 > table_.size()) Grow();
    const std::size_t mask = table_.size() - 1;
    for (std::size_t place = Place(instance) & mask;; place = (place + 1) & mask) {
      if (table_[place] == instance) return false;
      if (table_[place] == nullptr) {
        table_[place] = instance;
        ++count_;
        return true;
      }
    }
  }

 private:
  static std::size_t Place(const void* instance) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(instance) * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void Grow() {
    std::vector<const void*> held;
    held.swap(table_);
    table_.assign(held.size() * 2, nullptr);
    count_ = 0;
    for (const void* instance : held) {
      if (instance != nullptr) Insert(instance);
    }
  }
  std::vector<const void*> table_;
  std::size_t count_ = 0;
};

struct ZemSdaiRollAggregateFrame {
  SdaiAggrInstance* aggregate = nullptr;
  SdaiPrimitiveType kind = sdaiNO_VALUE;  // the element kind
  bool isArray = false;
  bool isSet = false;
  std::int32_t count = 0;
  std::int32_t index = 0;  // the member read next
  SdaiIterInstance iterator;
  // The temporary values that every enumeration or select member is read into.
  std::unique_ptr<SdaiEnum> enumeration;
  std::unique_ptr<SdaiSelectH> select;
  // How a member is stored: straight into a member slot appended to a list, bag or set (for a set, an instance
  // that is no member yet), or, for kByHandle, through AddMember or the iterator of an array.
  ZemSdaiRollPlanItem member;
  // For a set of instances too large for a scan of the members before: the members held.
  std::unique_ptr<ZemSdaiRollInstanceSet> held;
  bool hasPending = false;
  SdaiPrimitiveH pending;  // the member index - 1, waiting for a referenced instance
};

// The aggregates whose members are all of one fixed size, a tag and a payload, stored as member words of a list,
// bag or set made at its member count: they are read whole by ZemSdaiRollArea::ReadFlatAggregate.
enum class ZemSdaiRollFlat : std::uint8_t {
  kNone,
  kInstances,  // references (5 bytes) to instances of the member entity; a set's duplicates told by a scan
  kReals,      // reals (9 bytes) of a list or bag
  kIntegers,   // integers (5 bytes) of a list or bag
};

// What every value aggregate of one aggregate type is, for reading its members.
struct ZemSdaiRollAggregateShape {
  const SdaiAggrType* domain = nullptr;
  SdaiPrimitiveType kind = sdaiNO_VALUE;  // the element kind
  bool isArray = false;
  bool isSet = false;
  ZemSdaiRollFlat flat = ZemSdaiRollFlat::kNone;
  std::int32_t memberBytes = 0;  // for a flat one: the bytes of each member
  // For kInstances: the entity of the instances that passed the member entity's check last (that entity at first).
  mutable const SdaiEntity* admitted = nullptr;
  ZemSdaiRollPlanItem member;  // how members are stored (not for an array)
  ZemSdaiValueAggr::Recipe recipe;  // how aggregates of the type are made at their member count
};

// The size of the small table that finds the shapes of aggregate types met.
inline constexpr std::size_t kRecentShapes = 32;

// The shapes of the aggregate types met, each where it was made for as long as it is kept (a reading that restores
// an instance made now goes on with the shape it had), found direct-mapped by the type. A shape is made of its
// type alone, and its admitted entity passed a check of the schema's, so shapes hold for every model of the schema.
struct ZemSdaiRollShapes {
  std::unordered_map<const SdaiAggrType*, ZemSdaiRollAggregateShape> byType;
  std::array<ZemSdaiRollAggregateShape*, kRecentShapes> recent{};
  // The bytes of storage held, about.
  std::size_t StorageBytes() const {
    return byType.size() * (sizeof(ZemSdaiRollAggregateShape) + 4 * sizeof(void*)) +
           byType.bucket_count() * sizeof(void*);
  }
};

// The head of one aggregate value read, with what reading its members takes.
struct ZemSdaiRollAggregateHead {
  SdaiPrimitiveType kind = sdaiNO_VALUE;
  std::int32_t count = 0;
  bool isArray = false;
  bool isSet = false;
  const ZemSdaiRollPlanItem* member = nullptr;  // the shape's, or one of members by handle
  std::unique_ptr<SdaiEnum> enumeration;
  std::unique_ptr<SdaiSelectH> select;
};

// An entity met in the records, by the exact bytes of its name, with what creating and filling its instances needs.
struct ZemSdaiRollEntityEntry {
  std::string_view name;  // bytes of the names table's own, or of the plans' names met
  SdaiEntity* entity = nullptr;
  // The entity is of the destination model's schema, ready and not abstract: its instances are made through the
  // contents without the checks of CreateEntityInstance, which would only repeat these.
  bool creatable = false;
  // Where its instances are made, from the first on (creatable entities only).
  SdaiEntityExtents* extent = nullptr;
  const ZemSdaiRollPlan* plan = nullptr;  // made on its first instance
  // The words of a record that opened with this name (tag, length, name, closing byte), once the entry is known by
  // them (ZemSdaiRollEntityNames::FindRecord): word k of the opening lies at 8 k, or at its last 8 bytes when those
  // begin before, and the last word is its last 8 bytes. They hold an opening of up to 40 bytes whole.
  std::array<std::uint64_t, 5> opening{};
  bool byRecord = false;
  // The entry whose instance the plain creation made after the last one of this entry (null: none yet): the
  // record that comes next mostly opens as it did then.
  ZemSdaiRollEntityEntry* following = nullptr;
  // The entry that followed this one before `following` did (null: none): records of an entity are often followed
  // by those of one of two others, in turns.
  ZemSdaiRollEntityEntry* followingBefore = nullptr;
  // The instances of the entity that the last model restored with this table held (ForgetExtents): the next
  // model of the schema mostly holds about as many.
  std::size_t lastCount = 0;
};

// The entities by name. A schema has a few hundred entities at most and a record names one of them: an open
// addressing table of a cheap hash of the name's length and first and last bytes, compared byte for byte. Records
// change entity at almost every record, so each one takes a lookup: once an entity's name was met in a record, the
// records that open with the same bytes find it by a second table, of those bytes as they lie (FindRecord).
class ZemSdaiRollEntityNames {
 public:
  ZemSdaiRollEntityEntry* Find(std::string_view name) {
    if (table_.empty()) return nullptr;
    for (std::size_t place = Hash(name) & mask_;; place = (place + 1) & mask_) {
      const std::int32_t index = table_[place];
      if (index < 0) return nullptr;
      ZemSdaiRollEntityEntry& entry = entries_[static_cast<std::size_t>(index)];
      if (SameBytes(entry.name, name)) return &entry;
    }
  }
  // The entry of the name that opens the record of `size` bytes (at least 8: its string tag, length, name and
  // closing byte) at `at`, among the entries known by a record that began with the same bytes (KnowRecord); null
  // when none is. `guess` and then `second` (known by records, or null) are tried first. A record of one entity is told by the words
  // of its opening, compared as they lie with those of the entry, all at once, and for an opening of more than 40
  // bytes the words past them, compared with the entry's name: there is no hashing of the name and no call.
  ZemSdaiRollEntityEntry* FindRecord(const std::uint8_t* at, std::size_t size,
                                     ZemSdaiRollEntityEntry* guess = nullptr,
                                     ZemSdaiRollEntityEntry* second = nullptr) const {
    const Opening opening = OpeningAt(at, size);
    if (guess != nullptr && Opens(*guess, opening, at, size)) return guess;
    if (second != nullptr && Opens(*second, opening, at, size)) return second;
    for (std::size_t place = RecordPlace(opening[0], opening[kLastWord]) & recordMask_;;
         place = (place + 1) & recordMask_) {
      ZemSdaiRollEntityEntry* entry = byRecord_[place];
      if (entry == nullptr) return nullptr;
      if (Opens(*entry, opening, at, size)) return entry;
    }
  }
  // Makes `entry`, whose name opens the record of `size` bytes at `at` (as FindRecord takes it), known by such
  // records. An entry is known by the bytes of the first record it was met in.
  void KnowRecord(ZemSdaiRollEntityEntry& entry, const std::uint8_t* at, std::size_t size) {
    if (entry.byRecord || size < 8) return;
    if ((recordCount_ + 1) * 2 > byRecord_.size()) GrowRecords();
    entry.opening = OpeningAt(at, size);
    entry.byRecord = true;
    PlaceRecord(&entry);
    ++recordCount_;
  }
  // Adds the entry of a name that Find does not know: its bytes are copied, unless they are `lasting` (they stay
  // where they are while the table lives).
  ZemSdaiRollEntityEntry& Add(std::string_view name, bool lasting) {
    if ((entries_.size() + 1) * 2 > table_.size()) Grow();
    if (!lasting) name = *names_.emplace_back(std::make_unique<std::string>(name));
    entries_.emplace_back().name = name;
    Place(static_cast<std::int32_t>(entries_.size() - 1));
    return entries_.back();
  }
  std::size_t Count() const { return entries_.size(); }
  const ZemSdaiRollEntityEntry& At(std::size_t index) const { return entries_[index]; }
  // Forgets where the instances of each entity were made, so that the table serves the restoration of another
  // model: the entities, their plans and the records they are known by stay.
  void ForgetExtents() {
    for (ZemSdaiRollEntityEntry& entry : entries_) {
      entry.lastCount = entry.extent != nullptr ? static_cast<std::size_t>(entry.extent->getInstances().Count()) : 0;
      entry.extent = nullptr;
    }
  }
  // The bytes of storage held, about.
  std::size_t StorageBytes() const {
    std::size_t bytes = entries_.size() * sizeof(ZemSdaiRollEntityEntry) + table_.capacity() * sizeof(std::int32_t) +
                        byRecord_.capacity() * sizeof(ZemSdaiRollEntityEntry*);
    for (const std::unique_ptr<std::string>& name : names_) bytes += sizeof(std::string) + name->capacity();
    return bytes;
  }

 private:
  // Names are compared and hashed in words, without calls: two words that overlap cover a name of 4 to 16 bytes,
  // three bytes one of 1 to 3, and a longer name takes one word after the other.
  static std::uint64_t Word(const void* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  static std::uint32_t HalfWord(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  // The first and the last bytes of `name` as two words; together they hold every byte of a name up to 16 bytes.
  static std::pair<std::uint64_t, std::uint64_t> Ends(std::string_view name) {
    const char* at = name.data();
    const std::size_t size = name.size();
    if (size >= 8) return {Word(at), Word(at + size - 8)};
    if (size >= 4) return {HalfWord(at), HalfWord(at + size - 4)};
    if (size == 0) return {0, 0};
    return {static_cast<unsigned char>(at[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(at[size / 2])) << 8),
            static_cast<unsigned char>(at[size - 1])};
  }
  static bool SameBytes(std::string_view first, std::string_view second) {
    if (first.size() != second.size()) return false;
    if (Ends(first) != Ends(second)) return false;
    for (std::size_t at = 8; at + 8 < first.size(); at += 8) {
      if (Word(first.data() + at) != Word(second.data() + at)) return false;
    }
    return true;
  }
  static std::size_t Hash(std::string_view name) {
    const auto [first, last] = Ends(name);
    // The high half of a product depends on every bit of both words; names of one schema share their first bytes.
    const std::uint64_t mixed = (first ^ std::rotl(last, 29) ^ name.size()) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 40);
  }
  void Place(std::int32_t index) {
    std::size_t place = Hash(entries_[static_cast<std::size_t>(index)].name) & mask_;
    while (table_[place] >= 0) place = (place + 1) & mask_;
    table_[place] = index;
  }
  void Grow() {
    table_.assign(table_.empty() ? 64 : table_.size() * 2, -1);
    mask_ = table_.size() - 1;
    for (std::size_t index = 0; index < entries_.size(); ++index) Place(static_cast<std::int32_t>(index));
  }

  using Opening = std::array<std::uint64_t, 5>;
  static constexpr std::size_t kLastWord = 4;
  static constexpr std::size_t kWholeOpening = 40;  // the bytes that the words of an opening hold whole
  // The words of the opening of `size` bytes (at least 8) at `at`, as ZemSdaiRollEntityEntry::opening holds them.
  static Opening OpeningAt(const std::uint8_t* at, std::size_t size) {
    const std::size_t last = size - 8;
    return {Word(at), Word(at + std::min<std::size_t>(8, last)), Word(at + std::min<std::size_t>(16, last)),
            Word(at + std::min<std::size_t>(24, last)), Word(at + last)};
  }
  // Whether the record opening of `size` bytes at `at`, whose words are `opening`, is the one `entry` is known by.
  // The first word holds the length, so when it agrees the sizes do, and so do the places of the words.
  static bool Opens(const ZemSdaiRollEntityEntry& entry, const Opening& opening, const std::uint8_t* at,
                    std::size_t size) {
    const std::uint64_t differ = (entry.opening[0] ^ opening[0]) | (entry.opening[1] ^ opening[1]) |
                                 (entry.opening[2] ^ opening[2]) | (entry.opening[3] ^ opening[3]) |
                                 (entry.opening[4] ^ opening[4]);
    if (differ != 0) return false;
    if (size <= kWholeOpening) return true;
    // Record byte k is byte k - 5 of the name; the words hold the first 32 bytes and the last 8.
    const char* name = entry.name.data();
    std::size_t offset = 32;
    while (offset + 8 < size && Word(at + offset) == Word(name + (offset - 5))) offset += 8;
    return offset + 8 >= size;
  }
  // Records of one schema open with the same few bytes (the tag, lengths of a few values, a common prefix), and
  // the last word holds the end of the name.
  static std::size_t RecordPlace(std::uint64_t head, std::uint64_t tail) {
    return static_cast<std::size_t>(((tail ^ std::rotl(head, 23)) * 0x9E3779B97F4A7C15ull) >> 40);
  }
  void PlaceRecord(ZemSdaiRollEntityEntry* entry) {
    std::size_t place = RecordPlace(entry->opening[0], entry->opening[kLastWord]) & recordMask_;
    while (byRecord_[place] != nullptr) place = (place + 1) & recordMask_;
    byRecord_[place] = entry;
  }
  void GrowRecords() {
    std::vector<ZemSdaiRollEntityEntry*> held;
    held.swap(byRecord_);
    byRecord_.assign(held.size() * 2, nullptr);
    recordMask_ = byRecord_.size() - 1;
    for (ZemSdaiRollEntityEntry* entry : held) {
      if (entry != nullptr) PlaceRecord(entry);
    }
  }

  std::deque<ZemSdaiRollEntityEntry> entries_;  // entries stay where they are as more come
  std::vector<std::unique_ptr<std::string>> names_;  // the bytes of the names that were not lasting
  std::vector<std::int32_t> table_;  // an index into entries_, or -1
  std::size_t mask_ = 0;
  // The entries known by their records, open addressing at most half full; never empty, so that FindRecord asks
  // nothing more.
  std::vector<ZemSdaiRollEntityEntry*> byRecord_ = std::vector<ZemSdaiRollEntityEntry*>(64, nullptr);
  std::size_t recordMask_ = 63;
  std::size_t recordCount_ = 0;
};

// What the runtime's check answered for values of one shape held by a select of one type. The shape of a value is
// its code and, for an instance, its entity, for an enumeration value (whose position lies within its type) its
// enumeration type; a select held inside adds its select type to the shape of the value it holds. The answer
// depends on nothing else, and a large select (a measure or a property value of many choices, and the selects among
// them) takes a walk through all of them. Direct-mapped: a collision only asks again.
class ZemSdaiRollSelectAdmits {
 public:
  struct Shape {
    const void* type = nullptr;   // the select type
    const void* inner = nullptr;  // the type of a select held inside, or null
    const void* of = nullptr;     // the entity or enumeration type of the value
    int code = 0;                 // the value's code

    friend bool operator==(const Shape&, const Shape&) = default;
  };
  // 1 admitted, 0 refused, -1 not known.
  int Find(const Shape& shape) const {
    const Entry& entry = entries_[Place(shape)];
    return entry.shape == shape ? entry.admitted : -1;
  }
  void Keep(const Shape& shape, bool admitted) { entries_[Place(shape)] = {shape, admitted ? 1 : 0}; }

 private:
  struct Entry {
    Shape shape;
    int admitted = -1;
  };
  // A model's records name some tens of entities. The tables of a restoration are cleared as it starts: small ones
  // leave the first-level data cache to the records and the model being made.
  static constexpr std::size_t kEntries = 128;
  static std::size_t Place(const Shape& shape) {
    const auto mixed = (reinterpret_cast<std::uintptr_t>(shape.type) ^ (reinterpret_cast<std::uintptr_t>(shape.inner) * 7) ^
                        (reinterpret_cast<std::uintptr_t>(shape.of) * 31) ^ static_cast<std::uintptr_t>(shape.code)) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 56) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

// The defined types that select values name, by the exact bytes of the name, with the named type of the schema
// (null: none) and the type behind it. A model's select values name a handful of types again and again (the value
// and measure selects, a few enumerations and measures); the table is direct-mapped on the name's length and a few
// of its bytes, and a collision only asks the schema again, so it stays this size whatever the bytes name.
class ZemSdaiRollTypeNames {
 public:
  struct Known {
    std::string_view name;
    bool filled = false;
    const SdaiNamedType* named = nullptr;
    const SdaiAbstractType* finalType = nullptr;
  };
  const Known* Find(std::string_view name) const {
    const Known& known = table_[Place(name)];
    return known.filled && known.name == name ? &known : nullptr;
  }
  // The bytes of `name` are copied, unless they are `lasting` (they stay where they are while the table lives).
  const Known& Keep(std::string_view name, bool lasting, const SdaiNamedType* named, const SdaiAbstractType* finalType) {
    Known& known = table_[Place(name)];
    known.name = lasting ? name : std::string_view(*names_.emplace_back(std::make_unique<std::string>(name)));
    known.filled = true;
    known.named = named;
    known.finalType = finalType;
    return known;
  }

 private:
  static constexpr unsigned kEntryBits = 6;  // small: see ZemSdaiRollSelectAdmits::kEntries
  static constexpr std::size_t kEntries = std::size_t{1} << kEntryBits;
  // Names of one schema share their first bytes: a name of 8 bytes or more by its first and last words, a shorter
  // one byte by byte.
  static std::size_t Place(std::string_view name) {
    const std::size_t size = name.size();
    std::uint64_t mixed = size;
    if (size >= 8) {
      std::uint64_t first;
      std::uint64_t last;
      std::memcpy(&first, name.data(), sizeof first);
      std::memcpy(&last, name.data() + size - 8, sizeof last);
      mixed ^= first ^ std::rotl(last, 29);
    } else {
      for (std::size_t at = 0; at < size; ++at) mixed = (mixed << 8) | static_cast<unsigned char>(name[at]);
    }
    return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> (64 - kEntryBits));
  }
  std::array<Known, kEntries> table_{};
  std::vector<std::unique_ptr<std::string>> names_;  // the bytes of the names that were not lasting

 public:
  // The names whose bytes the table holds a copy of.
  std::size_t CopiedNames() const { return names_.size(); }
  // The bytes of storage held beyond the table itself, about.
  std::size_t StorageBytes() const {
    std::size_t bytes = names_.capacity() * sizeof(names_[0]);
    for (const std::unique_ptr<std::string>& name : names_) bytes += sizeof(std::string) + name->capacity();
    return bytes;
  }
};


// The most nested selects in an opening that is kept.
inline constexpr int kMostOpeningLevels = 4;

// What reading one opening made (ZemSdaiRollSelectOpenings).
struct ZemSdaiRollKnownOpening {
  const SdaiSelectType* type = nullptr;  // the select read into; null: the entry is empty
  std::string bytes;                     // the opening
  std::int32_t reading = 0;              // the roll area's format version and byte order it was read with
  std::uint8_t last = 0;                 // the marker of the last name: kTypedValue or kEnumeration
  std::uint8_t levels = 0;               // the nested selects, outermost first
  std::uint16_t holder = 0;              // a typed value: the innermost select's slot `spare`
  std::uint16_t admitted = 0;            // bit t - 23: a value of tag t after the opening was admitted
  std::int32_t enumerators = 0;          // an enumeration value: the highest position
  const SdaiEnumerationType* enumeration = nullptr;
  std::array<const SdaiSelectType*, kMostOpeningLevels + 1> chain{};  // the select read into, then those nested
};

// Select values read before, by the bytes that open them: the markers and type names of the nested selects and of
// the defined type or enumeration type that holds the value, up to the value's own tag. A model's measure and
// property value selects open with the same two or three names thousands of times. What reading such an opening
// made, under one select type, is kept: the nested selects' types, the holder's number among the innermost select's
// choices (a typed value) or the enumeration type, and the tags of the values that the runtime's check admitted
// after it. The same bytes under the same select type make the same selects and get the same answer; only openings
// that were read and admitted are kept. Direct-mapped: a collision only reads the opening again.
class ZemSdaiRollSelectOpenings {
 public:
  static constexpr int kMostLevels = kMostOpeningLevels;
  using Known = ZemSdaiRollKnownOpening;
  // The entry of the opening of `size` bytes (at least 8) at `at` under `type`, read as `reading` tells (the format
  // version, and the byte order in the sign), or null.
  const Known* Find(const SdaiSelectType* type, const std::uint8_t* at, std::size_t size, std::int32_t reading) const {
    const Known& known = table_[Place(type, at, size)];
    if (known.type != type || known.bytes.size() != size || known.reading != reading) return nullptr;
    return Opens(known, at) ? &known : nullptr;
  }
  // One of the two entries found last under `type` whose opening's bytes lie at `at`, with at least one byte after
  // them before `left` bytes end: the bytes of an opening tell where it ends, so they are its opening there.
  const Known* Recent(const SdaiSelectType* type, const std::uint8_t* at, std::size_t left, std::int32_t reading) const {
    const std::array<const Known*, 2>& recent = recent_[RecentPlace(type)];
    for (const Known* known : recent) {
      if (known != nullptr && known->type == type && known->reading == reading && Lies(*known, at, left)) return known;
    }
    return nullptr;
  }
  void MakeRecent(const Known* known) {
    std::array<const Known*, 2>& recent = recent_[RecentPlace(known->type)];
    if (recent[0] == known) return;
    recent[1] = recent[0];
    recent[0] = known;
  }
  // The entity of the instance that a select of `type` held directly and the runtime's check admitted last (null:
  // none): the check depends on nothing else.
  const SdaiEntity* AdmittedEntity(const SdaiSelectType* type) const {
    const Admitted& admitted = admitted_[RecentPlace(type)];
    return admitted.type == type ? admitted.entity : nullptr;
  }
  void KeepAdmittedEntity(const SdaiSelectType* type, const SdaiEntity* entity) {
    admitted_[RecentPlace(type)] = {type, entity};
  }
  // The entry that an opening takes, emptied, with its bytes and type set.
  Known& Keep(const SdaiSelectType* type, const std::uint8_t* at, std::size_t size, std::int32_t reading) {
    Known& known = table_[Place(type, at, size)];
    std::string bytes = std::move(known.bytes);
    known = Known{};
    known.bytes = std::move(bytes);
    known.bytes.assign(reinterpret_cast<const char*>(at), size);
    known.type = type;
    known.reading = reading;
    return known;
  }

 private:
  static std::uint64_t Word(const void* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  static constexpr unsigned kEntryBits = 6;  // small: see ZemSdaiRollSelectAdmits::kEntries
  // The openings under one select differ in their last name, which the last word holds, or in their size.
  static std::size_t Place(const SdaiSelectType* type, const std::uint8_t* at, std::size_t size) {
    const std::uint64_t mixed =
        (Word(at) ^ std::rotl(Word(at + size - 8), 29) ^ (size << 48) ^ reinterpret_cast<std::uintptr_t>(type)) *
        0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> (64 - kEntryBits));
  }
  static bool Lies(const Known& known, const std::uint8_t* at, std::size_t left) {
    return known.bytes.size() < left && Opens(known, at);
  }
  // Whether the bytes at `at` are those of the opening of `known` (at least 8), compared a word at a time.
  static bool Opens(const Known& known, const std::uint8_t* at) {
    const std::size_t size = known.bytes.size();
    const char* kept = known.bytes.data();
    for (std::size_t offset = 0; offset + 8 < size; offset += 8) {
      if (Word(at + offset) != Word(kept + offset)) return false;
    }
    return Word(at + size - 8) == Word(kept + size - 8);
  }
  static std::size_t RecentPlace(const SdaiSelectType* type) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ull) >> 60);
  }
  std::array<Known, std::size_t{1} << kEntryBits> table_{};
  // By select type: the attributes of one select type mostly repeat an opening, or two in turn.
  std::array<std::array<const Known*, 2>, 16> recent_{};
  struct Admitted {
    const SdaiSelectType* type = nullptr;
    const SdaiEntity* entity = nullptr;
  };
  std::array<Admitted, 16> admitted_{};
};

// A restoration's state is of two kinds. What holds for every model of the schema read in the same byte order (the
// entity names table, the shapes, the select tables, the type names) lasts: the thread keeps the restoration that
// ended for its next one of such a model (ZemSdaiRollKept), so that it starts with what the last one learnt. What
// belongs to one model and one roll area (the entry index, the contents, the arena, the frames, the names met by
// this one) is forgotten by ForgetModel, which every member of that kind must be cleared by.
class ZemSdaiRollRestoration {
 public:
  // Clears what belongs to the model and the roll area restored, so that the state serves the restoration of
  // another model of the schema; what lasts stays.
  void ForgetModel() {
    entries = ZemSdaiRollEntryIndex();
    tableEnd = nullptr;
    contents = nullptr;
    plainCreation = false;
    recordBytes = {};
    lastPlain = nullptr;
    // A long chain of references made deep stacks: their storage is not kept beyond a few pages.
    instances.clear();
    if (instances.capacity() > kKeptFrames) std::vector<ZemSdaiRollInstanceFrame>().swap(instances);
    aggregates.clear();
    if (aggregates.capacity() > kKeptFrames) std::vector<ZemSdaiRollAggregateFrame>().swap(aggregates);
    if (entityByName != nullptr) entityByName->ForgetExtents();
    // A name that takes the place of another in the type names table is copied: restorations of damaged records
    // would grow the copies without end, so many of them start the table again.
    if (typeByName.CopiedNames() > kKeptTypeNameCopies) typeByName = ZemSdaiRollTypeNames();
    arena = nullptr;
    arenaRoom = nullptr;
    arenaNumber = 0;
    namesOf.reset();
    entityNamesMet = 0;
    typeNamesLookedUp.clear();
  }
  // Whether the record read now holds as many aggregates on the frames, one inside the other, as a value may nest:
  // those above the base of its instance's frame, all of them without one.
  bool AggregatesNestedFull() const {
    if (aggregates.empty()) return false;
    const std::size_t base = instances.empty() ? 0 : instances.back().aggregateBase;
    return aggregates.size() - base >= ZemSdaiRollFormat::kMaxAggregateNesting;
  }
  // The bytes of storage held, about, once ForgetModel has cleared it.
  std::size_t StorageBytes() const {
    return sizeof(*this) + (entityByName != nullptr ? entityByName->StorageBytes() : 0) + shapes.StorageBytes() +
           typeByName.StorageBytes() + instances.capacity() * sizeof(ZemSdaiRollInstanceFrame) +
           aggregates.capacity() * sizeof(ZemSdaiRollAggregateFrame);
  }

  ZemSdaiRollEntryIndex entries;
  // For the usual instance creation: the end of the table (entry k lies 16 k bytes before it), the contents that the
  // instances go to, and whether every instance is made the plain way: numbers in this host's order, the saved names
  // given, no callback.
  const std::uint8_t* tableEnd = nullptr;
  SdaiModelContents* contents = nullptr;
  bool plainCreation = false;
  // Taken as the walk of the table starts, for every record read (ZemSdaiRollArea::RecordBytes otherwise).
  ZemSdaiRollRecordBytes recordBytes{};
  // The entry of the instance that the plain creation made last (null: none yet).
  ZemSdaiRollEntityEntry* lastPlain = nullptr;
  std::vector<ZemSdaiRollInstanceFrame> instances;
  std::vector<ZemSdaiRollAggregateFrame> aggregates;
  // Every entity name met so far: a record of an entity met before takes neither the string decoder nor the
  // schema's lookup. The table of the thread's last restoration of a model of the same schema, when there is one
  // (ZemSdaiRollKept), with what it knew; made on first use otherwise.
  std::unique_ptr<ZemSdaiRollEntityNames> entityByName;
  // The arena of the destination model, where strings and binaries read go (null until the model has contents).
  ZemSdaiArena* arena = nullptr;
  // That arena's room and number, once an aggregate was made in it (ZemSdaiValueAggr::CreateWordsInRoom).
  ZemSdaiArenaRoom* arenaRoom = nullptr;
  std::uint16_t arenaNumber = 0;
  // The shapes of the aggregate types met; those of the thread's last restoration of a model of the same schema
  // when the entity names table is too (ZemSdaiRollKept).
  ZemSdaiRollShapes shapes;
  ZemSdaiRollSelectAdmits selectAdmits;
  ZemSdaiRollSelectOpenings selectOpenings;
  ZemSdaiRollTypeNames typeByName;
  // The plans whose names met by earlier restorations this one started with (the names' bytes are theirs), the
  // count of entity names it started with, and the type names it looked up in the schema.
  std::shared_ptr<ZemSdaiRollPlans> namesOf;
  std::size_t entityNamesMet = 0;
  std::vector<ZemSdaiRollPlans::MetName> typeNamesLookedUp;
  // The extents that the last restoration of the thread with this state made (lasts): the next one, of a model of
  // the same schema, mostly makes about as many.
  std::size_t extentsMade = 0;
  // The table entries of the roll area that the last restoration with this state read (lasts): the instance
  // counts of that model's extents are scaled by the next area's entries to the next, when it holds fewer.
  std::size_t entriesRead = 0;

 private:
  static constexpr std::size_t kKeptFrames = 256;
  static constexpr std::size_t kKeptTypeNameCopies = 256;
};

// Inline: every string, select and aggregate read asks; the arena is known once the model has contents.
inline ZemSdaiArena* ZemSdaiRollArea::Arena() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  if (restoration.arena == nullptr && model_ != nullptr && model_->Contents() != nullptr) {
    restoration.arena = model_->Contents()->Arena();
  }
  return restoration.arena;
}

// Records are read without frames by calls of RestoreRecord at most this many deep (an instance made by a reference
// of such a record, or pushed on the frames, is restored by a call of its own); a deeper one takes the frames, whose
// stack is on the heap, so that no chain of references in the input can exhaust the thread's stack.
inline constexpr int kDirectRecordDepth = 24;

// Restores `made`, an instance that a reference read by RestoreRecord made: by a call of RestoreRecord while the
// depth allows, on the frames beyond. False after a failure. Inline: most instances of a model whose records refer
// forward are restored this way, one call each.
[[gnu::always_inline]] inline bool ZemSdaiRollArea::RestoreMadeNow(const Created& made) {
  if (recordDepth_ < kDirectRecordDepth) [[likely]] {
    RestoreRecord(made);
  } else {
    RestoreOnFrames(made);
  }
  return failureFlag_ == 0;
}

inline ZemSdaiArenaRoom* ZemSdaiRollArea::ArenaRoom() {
  ZemSdaiRollRestoration& restoration = *restoration_;
  if (restoration.arenaRoom == nullptr) {
    ZemSdaiArena* arena = Arena();
    if (arena == nullptr) return nullptr;
    restoration.arenaRoom = &ZemSdaiArenaTable::RoomOf(arena);
    restoration.arenaNumber = ZemSdaiArenaTable::NumberOf(arena);
  }
  return restoration.arenaRoom;
}

// Inline: every instance restored takes a frame.
inline void ZemSdaiRollArea::PushInstance(const Created& created) {
  ZemSdaiRollRestoration& restoration = restoration_ != nullptr ? *restoration_ : Restoration();
  ZemSdaiRollInstanceFrame& frame = restoration.instances.emplace_back();
  frame.instance = created.instance;
  frame.plan = created.plan != nullptr ? created.plan : &PlanFor(created.instance->GetEntity());
  frame.resumePosition = created.resumePosition;
  frame.aggregateBase = restoration.aggregates.size();
  frame.fresh = true;
  ++nestingDepth_;
}

// The instance of the entry whose key is `token`: the one restored already, or one created now, which `created`
// then names. Null for the key 0, and on failure. Inline: every reference read asks, and mostly finds an instance
// restored before.
inline SdaiAppInstance* ZemSdaiRollArea::ResolveReference(std::uint32_t token, Created& created) {
  if (failureFlag_ != 0 || token == 0) return nullptr;
  const std::int32_t entry = restoration_ != nullptr ? restoration_->entries.Find(token) : 0;
  if (entry == 0 || instanceSlots_ == nullptr) {
    Fail(__LINE__, ZemSdaiRollMessage::kCorruptedInstanceId);
    return nullptr;
  }
  if (SdaiAppInstance* restored = instanceSlots_[static_cast<std::size_t>(entry - 1)]) return restored;
  return CreateFromEntry(entry, created);
}
