#pragma once
// The runtime's values: strings, binaries, Booleans, logicals, enumeration values, select values, the tagged value
// handle that carries any of them, and the 16-byte slot in which instances and aggregates store a value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "SdaiFwd.h"
#include "ZemUnicodeString.h"

// A string value: Unicode text held as UTF-8.
class SdaiString {
 public:
  SdaiString() = default;
  SdaiString(const char* text) : text_(text) {}  // NOLINT: texts convert freely
  explicit SdaiString(std::string_view utf8) : text_(utf8) {}
  SdaiString(const ZemUnicodeString& text) : text_(text) {}  // NOLINT
  SdaiString(ZemUnicodeString&& text) : text_(std::move(text)) {}  // NOLINT

  SdaiString& operator=(const ZemUnicodeString& text) {
    text_ = text;
    return *this;
  }

  const ZemUnicodeString& Unicode() const { return text_; }
  ZemUnicodeString& Unicode() { return text_; }
  const char* CastToCharPtr() const { return text_.CastToCharPtr(); }
  std::string_view View() const { return text_.View(); }
  int Length() const { return text_.GetLengthInByte(); }
  bool IsEmpty() const { return text_.IsEmpty(); }

  friend bool operator==(const SdaiString&, const SdaiString&) = default;
  friend auto operator<=>(const SdaiString&, const SdaiString&) = default;
  // The runtime's equality of a string with a text: byte for byte.
  bool operator==(const char* text) const { return text != nullptr && View() == std::string_view(text); }

 private:
  ZemUnicodeString text_;
};

// A binary value: a sequence of bytes.
class SdaiBinary {
 public:
  SdaiBinary() = default;
  explicit SdaiBinary(int length) : bytes_(length > 0 ? static_cast<std::size_t>(length) : 0) {}
  SdaiBinary(const std::uint8_t* bytes, int length)
      : bytes_(bytes, bytes + (length > 0 ? length : 0)) {}

  int length() const { return static_cast<int>(bytes_.size()); }
  // The byte at 0-based `index`; 0 outside the value.
  std::uint8_t getAtRaw(int index) const {
    return index >= 0 && index < length() ? bytes_[static_cast<std::size_t>(index)] : 0;
  }
  // Sets the byte at 0-based `index`; ignored outside the value.
  void putAtRaw(int index, std::uint8_t byte) {
    if (index >= 0 && index < length()) bytes_[static_cast<std::size_t>(index)] = byte;
  }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

  friend bool operator==(const SdaiBinary&, const SdaiBinary&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A logical value: false, true or unknown.
class SdaiLogical {
 public:
  enum Value : int { False = 0, True = 1, Unknown = 2 };
  constexpr SdaiLogical() = default;
  constexpr SdaiLogical(Value value) : value_(value) {}  // NOLINT
  constexpr explicit SdaiLogical(int value) : value_(value == 0 ? False : value == 1 ? True : Unknown) {}
  constexpr operator int() const { return value_; }  // NOLINT
  constexpr Value value() const { return value_; }
  friend constexpr bool operator==(SdaiLogical, SdaiLogical) = default;

 private:
  Value value_ = Unknown;
};

// A Boolean value.
class SdaiBoolean {
 public:
  constexpr SdaiBoolean() = default;
  constexpr SdaiBoolean(bool value) : value_(value) {}  // NOLINT
  constexpr operator int() const { return value_ ? 1 : 0; }  // NOLINT
  constexpr bool value() const { return value_; }
  friend constexpr bool operator==(SdaiBoolean, SdaiBoolean) = default;
  // A Boolean equals the logicals true and false of the same truth; it never equals unknown.
  constexpr bool operator==(SdaiLogical logical) const {
    return logical.value() == (value_ ? SdaiLogical::True : SdaiLogical::False);
  }

 private:
  bool value_ = false;
};

// An enumeration value: the enumeration type and the position of the enumerator in it, counted from 1
// (0 is no value).
class SdaiEnum {
 public:
  SdaiEnum() = default;
  explicit SdaiEnum(const SdaiEnumerationType* type, int position = 0) : type_(type), position_(position) {}

  void set(int position) { position_ = position; }
  // Sets the enumerator of that name (case-insensitive); false, and no change, when the type has none.
  bool set(std::string_view enumeratorName);
  operator int() const { return position_; }  // NOLINT
  const SdaiEnumerationType* Type() const { return type_; }
  // The enumerator's name, or empty when the position names none.
  std::string_view Name() const;

  friend bool operator==(const SdaiEnum&, const SdaiEnum&) = default;

 private:
  const SdaiEnumerationType* type_ = nullptr;
  int position_ = 0;
};

// A heap-held value with value semantics; lets the value handle carry a select, which carries a value handle.
template <typename T>
class ZemSdaiBox {
 public:
  explicit ZemSdaiBox(const T& value);
  ZemSdaiBox(const ZemSdaiBox& other);
  ZemSdaiBox(ZemSdaiBox&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ZemSdaiBox& operator=(const ZemSdaiBox& other);
  ZemSdaiBox& operator=(ZemSdaiBox&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~ZemSdaiBox();
  // False only for a box whose value was moved out; get() must not be called on it.
  explicit operator bool() const noexcept { return value_ != nullptr; }
  const T& get() const { return *value_; }
  T& get() { return *value_; }

 private:
  T* value_;
};

// A value handle: holds one value of any kind, or no value. Strings, binaries and selects are held by value; an
// entity instance and an aggregate by pointer (the handle does not own them).
class SdaiPrimitiveH {
 public:
  SdaiPrimitiveH() = default;
  SdaiPrimitiveH(int value) : value_(value) {}                             // NOLINT
  SdaiPrimitiveH(double value) : value_(value) {}                          // NOLINT
  SdaiPrimitiveH(const SdaiBoolean& value) : value_(value) {}              // NOLINT
  SdaiPrimitiveH(const SdaiLogical& value) : value_(value) {}              // NOLINT
  SdaiPrimitiveH(const SdaiString& value) : value_(value) {}               // NOLINT
  SdaiPrimitiveH(SdaiString&& value) : value_(std::move(value)) {}         // NOLINT
  SdaiPrimitiveH(const SdaiBinary& value) : value_(value) {}               // NOLINT
  SdaiPrimitiveH(SdaiBinary&& value) : value_(std::move(value)) {}         // NOLINT
  SdaiPrimitiveH(const SdaiEnum& value) : value_(value) {}                 // NOLINT
  SdaiPrimitiveH(const SdaiSelectH& value);                                // NOLINT
  SdaiPrimitiveH(SdaiAppInstance* value) : value_(value) {}                // NOLINT
  SdaiPrimitiveH(SdaiAggrInstance* value) : value_(value) {}               // NOLINT

  // The value type code of the held value; sdaiNO_VALUE when it holds nothing. The alternatives of `value_` are
  // declared in the order of their codes, so the code is the alternative's index.
  SdaiPrimitiveType UnderlyingTypeCode() const {
    return value_.index() == 0 ? sdaiNO_VALUE : static_cast<SdaiPrimitiveType>(value_.index());
  }
  bool IsNoValue() const { return value_.index() == 0; }
  void Clear() { value_ = std::monostate{}; }

  // Conversions. A conversion to a kind that the handle does not hold gives that kind's empty value
  // (0, 0.0, false, unknown, the empty string or binary, no enumerator, an empty select, null).
  // The empty values are static objects, so a reference obtained from a temporary handle never dangles; a reference
  // to a held string, binary, enumeration or select lives as long as the handle holds it.
  operator int() const { return HeldValueOr<int>(0); }                                   // NOLINT
  operator double() const { return HeldValueOr<double>(0.0); }                           // NOLINT
  operator const SdaiBoolean&() const { return HeldOr<SdaiBoolean>(kNoBoolean); }        // NOLINT
  operator const SdaiLogical&() const { return HeldOr<SdaiLogical>(kNoLogical); }        // NOLINT
  operator const SdaiString&() const;                                                    // NOLINT
  operator const SdaiBinary&() const;                                                    // NOLINT
  operator const SdaiEnum&() const { return HeldOr<SdaiEnum>(kNoEnum); }                 // NOLINT
  operator const SdaiSelectH&() const;                                                   // NOLINT
  operator SdaiAppInstance*() const { return HeldValueOr<SdaiAppInstance*>(nullptr); }   // NOLINT
  operator SdaiAggrInstance*() const { return HeldValueOr<SdaiAggrInstance*>(nullptr); } // NOLINT

  // Value equality: same kind and equal values (instances and aggregates by identity).
  friend bool operator==(const SdaiPrimitiveH& first, const SdaiPrimitiveH& second);

 private:
  static constexpr SdaiBoolean kNoBoolean{};
  static constexpr SdaiLogical kNoLogical{};
  static constexpr SdaiEnum kNoEnum{};

  // `empty` is one of the static empty values above.
  template <typename T>
  const T& HeldOr(const T& empty) const {
    const T* held = std::get_if<T>(&value_);
    return held != nullptr ? *held : empty;
  }
  template <typename T>
  T HeldValueOr(T empty) const {
    const T* held = std::get_if<T>(&value_);
    return held != nullptr ? *held : empty;
  }

  std::variant<std::monostate, int, double, SdaiBoolean, SdaiLogical, SdaiString, SdaiBinary, SdaiEnum,
               ZemSdaiBox<SdaiSelectH>, SdaiAppInstance*, SdaiAggrInstance*>
      value_;
};

// A select value: the select type, the value it holds (or no value) and the defined type that holds that value among
// the select's choices, given as the defined type itself or by its name (neither when unknown, as for plain values).
class SdaiSelectH {
 public:
  SdaiSelectH() = default;
  explicit SdaiSelectH(const SdaiSelectType* type) : type_(type) {}

  const SdaiPrimitiveH& getValue() const { return value_; }
  // The name of the defined type that holds the value: for an enumeration or a nested select, the defined type
  // whose final type is the value's type, unless a name was given explicitly.
  SdaiString UnderlyingTypeName() const;
  void nullify() {
    value_.Clear();
    typeName_ = SdaiString();
    holder_ = nullptr;
  }
  void set(const SdaiPrimitiveH& value) {
    value_ = value;
    typeName_ = SdaiString();
    holder_ = nullptr;
  }
  // Sets a value together with the name of the defined type that holds it (a typed select value).
  void set(const SdaiPrimitiveH& value, const SdaiString& definedTypeName) {
    value_ = value;
    typeName_ = definedTypeName;
    holder_ = nullptr;
  }
  // The same with the defined type itself, whose name is then the underlying type name.
  void set(const SdaiPrimitiveH& value, const SdaiDefinedType* holder) {
    value_ = value;
    typeName_ = SdaiString();
    holder_ = holder;
  }
  const SdaiSelectType* Type() const { return type_; }
  // The defined type given to set with the value, or null (the value was given with a name, or with none).
  const SdaiDefinedType* Holder() const { return holder_; }

  // Equal held values (see SdaiPrimitiveH) held by the same defined type: the underlying type names are compared
  // without regard to ASCII letter case. The select types themselves are not compared.
  friend bool operator==(const SdaiSelectH& first, const SdaiSelectH& second);

 private:
  friend class ZemSdaiSelectAccess;
  // UnderlyingTypeName without a copy; it lives as long as the select and the schema.
  std::string_view TypeNameView() const;

  const SdaiSelectType* type_ = nullptr;
  SdaiPrimitiveH value_;
  SdaiString typeName_;
  const SdaiDefinedType* holder_ = nullptr;
};

// Defined once, in the runtime.
extern template class ZemSdaiBox<SdaiSelectH>;

// Constants of the runtime.
class ZemSdaiStaticGlobalData {
 public:
  static const SdaiLogical& THEsdaiTRUE();
  static const SdaiLogical& THEsdaiFALSE();
  static const SdaiLogical& THEsdaiUNKNOWN();
  static const SdaiPrimitiveH& TheNO_VALUE();
};

// The storage of one value inside an instance or an aggregate, 16 bytes. `code` 0 is an unset value; otherwise it
// is the value type code. A string keeps its UTF-8 bytes, closed by a zero byte, in a block that `payload.pointer`
// points to, and its length in bytes in `aux`; a binary keeps its bytes in such a block and its length in `aux`. A
// string or binary of at most 12 bytes lies in the slot itself instead (ZemSdaiSlot::kInSlot): its bytes from the
// slot's first byte on, over `payload` and `aux`, without a closing zero, and its length in `spare`. A
// select is an owned ZemSdaiStoredSelect (below), an aggregate an owned aggregate that knows this slot as its owner (its
// pointer may be null: a set value without an aggregate); an instance is referenced; an enumeration keeps its type in
// `payload.pointer` and its position in `aux`; Booleans and logicals keep their value in `aux`. The blocks and
// objects of a slot of a model's instance (or of an aggregate they hold) mostly lie in the model's arena, which
// `flags` tells (ZemSdaiSlot::kInArena); every other one is on the heap.
struct SdaiValueSlot {
  union {
    std::int64_t integer;
    double real;
    void* pointer;
  } payload{};
  std::int32_t aux = 0;
  std::int8_t code = 0;
  std::uint8_t flags = 0;
  std::uint16_t spare = 0;

  bool IsSet() const { return code != 0; }
};
static_assert(sizeof(SdaiValueSlot) == 16, "a value slot is 16 bytes");

// The stored form of a select value, 24 bytes, in a block of its own that a slot of code 8 points to: the select
// type and the held value in a slot of its own. The defined type through which the value is held is told by the
// owning slot: its `spare` numbers it among the select type's choices (1 for the first; 0 when there is none, or
// when it is known only by a name that no defined type of the schema has: the block then goes on with that name's
// bytes and a closing zero, and the slot's `aux` is the name's length); a defined type that is no choice of the
// select type follows the record in its block as a pointer, which `spare` ZemSdaiSlot::kHolderAfter tells. The value
// slot keeps its value as any slot does, except that a nested select is again a stored select it owns, and an
// aggregate is only referenced (a select never owns one). SdaiSelectH is the same value as an object, made when a
// select is loaded from a slot.
struct ZemSdaiStoredSelect {
  const SdaiSelectType* type = nullptr;
  SdaiValueSlot value;
};
static_assert(sizeof(ZemSdaiStoredSelect) == 24, "a stored select is 24 bytes");

// Whether `value` is a value of `type` (taken through its defined types): a value of the type's kind; for an
// enumeration type one of its enumerators; for an entity an instance of it or of a subtype; for an aggregate type an
// aggregate of that type, or of the same kind with the same element kind; for a select type a value that one of its
// choices admits, or a select of that very type whose held value one of them admits. Aggregates check their members
// with it; a chain of selects that loops is cut after 64 levels.
bool ZemSdaiTypeAdmits(const SdaiAbstractType* type, const SdaiPrimitiveH& value);

// Operations on slots, shared by instances and aggregates. The operations that take an arena store what they make
// in it (null: on the heap); those without one store on the heap.
namespace ZemSdaiSlot {
// The flag of a slot whose block or object lies in a model's arena.
constexpr std::uint8_t kInArena = 1;
// The flag of a slot that holds the bytes of its string or binary itself, and the most it holds.
constexpr std::uint8_t kInSlot = 2;
constexpr int kInSlotBytes = 12;
static_assert(offsetof(SdaiValueSlot, code) == kInSlotBytes, "a slot holds a short string before its code");
// The codes whose payload is a heap object that the slot owns.
constexpr bool OwnsPayload(int code) {
  return code == sdaiSTRING || code == sdaiBINARY || code == sdaiSELECT || code == sdaiAGGR;
}
// Assign for every case that involves an owned payload, in the slot or in the value.
bool AssignOwned(SdaiValueSlot& slot, const SdaiPrimitiveH& value, ZemSdaiArena* arena = nullptr);

// Stores `value` in `slot`, releasing what the slot held. An aggregate value is adopted when it has no owner yet
// (the slot becomes its owner) or is already this slot's; an aggregate owned elsewhere is refused, and so is a
// collection (an aggregate without an aggregate type). A handle with no value unsets the slot. Returns false when
// refused (the slot is then unchanged). Storing a simple value over a simple value touches only the slot.
inline bool Assign(SdaiValueSlot& slot, const SdaiPrimitiveH& value, ZemSdaiArena* arena = nullptr) {
  if (!OwnsPayload(slot.code)) {
    switch (value.UnderlyingTypeCode()) {
      case sdaiNO_VALUE:
        slot.payload.integer = 0;
        slot.aux = 0;
        slot.code = 0;
        return true;
      case sdaiINTEGER:
        slot.payload.integer = value.operator int();
        slot.code = sdaiINTEGER;
        return true;
      case sdaiREAL:
        slot.payload.real = value.operator double();
        slot.code = sdaiREAL;
        return true;
      case sdaiBOOLEAN:
        slot.aux = value.operator const SdaiBoolean&().value() ? 1 : 0;
        slot.code = sdaiBOOLEAN;
        return true;
      case sdaiLOGICAL:
        slot.aux = value.operator const SdaiLogical&().value();
        slot.code = sdaiLOGICAL;
        return true;
      case sdaiENUMERATION: {
        const SdaiEnum& enumeration = value;
        slot.payload.pointer = const_cast<SdaiEnumerationType*>(enumeration.Type());
        slot.aux = static_cast<int>(enumeration);
        slot.code = sdaiENUMERATION;
        return true;
      }
      case sdaiINSTANCE:
        slot.payload.pointer = value.operator SdaiAppInstance*();
        slot.code = sdaiINSTANCE;
        return true;
      default:
        break;
    }
  }
  return AssignOwned(slot, value, arena);
}
// Stores a string (`text`, UTF-8) or a binary given by its bytes, as Assign would store that value.
void AssignText(SdaiValueSlot& slot, std::string_view text, ZemSdaiArena* arena = nullptr);
void AssignBytes(SdaiValueSlot& slot, const std::uint8_t* bytes, int length, ZemSdaiArena* arena = nullptr);
// The value held, as a handle (no value for an unset slot).
SdaiPrimitiveH Load(const SdaiValueSlot& slot);
// The text of a slot that holds a string, and the bytes of one that holds a binary, without a copy. They live as
// long as the slot holds the value where it lies.
inline const std::uint8_t* Bytes(const SdaiValueSlot& slot) {
  return (slot.flags & kInSlot) != 0 ? reinterpret_cast<const std::uint8_t*>(&slot)
                                     : static_cast<const std::uint8_t*>(slot.payload.pointer);
}
inline int ByteCount(const SdaiValueSlot& slot) { return (slot.flags & kInSlot) != 0 ? slot.spare : slot.aux; }
inline std::string_view Text(const SdaiValueSlot& slot) {
  return std::string_view(reinterpret_cast<const char*>(Bytes(slot)), static_cast<std::size_t>(ByteCount(slot)));
}
// Releases what the slot owns and unsets it. `arena`, when given, is the arena of the slot's model, which then
// counts the block left behind.
void Clear(SdaiValueSlot& slot, ZemSdaiArena* arena = nullptr);
// Makes `slot` hold a new empty aggregate of `type` that it owns, releasing what it held; returns the aggregate.
SdaiAggrInstance* CreateAggregate(SdaiValueSlot& slot, const SdaiAggrType* type, ZemSdaiArena* arena = nullptr);
// The same with room for `members` members (as ReserveMembers makes it), for a reader that knows their count
// before it makes the aggregate: a list or bag takes its member slots in the one block of the aggregate.
SdaiAggrInstance* CreateAggregate(SdaiValueSlot& slot, const SdaiAggrType* type, ZemSdaiArena* arena,
                                  std::size_t members);
// Makes `slot` hold a new empty select of `type` that it owns, releasing what it held; returns the stored select,
// which a reader then fills where it lies: its value through SetSelectValue (or CreateSelect on its value slot for
// a nested select), its holder through SetSelectHolder. The caller keeps it a value that `type` admits (or clears
// the slot).
ZemSdaiStoredSelect* CreateSelect(SdaiValueSlot& slot, const SdaiSelectType* type, ZemSdaiArena* arena = nullptr);
// CreateSelect on `slot` with types[0] (what the slot held released first), then on the new select's value slot with
// types[1], and so on for `count` (at least 1) nested selects; returns the slot that holds the innermost one.
SdaiValueSlot& CreateSelects(SdaiValueSlot& slot, const SdaiSelectType* const* types, int count,
                             ZemSdaiArena* arena = nullptr);
// The stored select of a slot of code 8.
inline ZemSdaiStoredSelect& StoredSelect(const SdaiValueSlot& slot) {
  return *static_cast<ZemSdaiStoredSelect*>(slot.payload.pointer);
}
// The `spare` of a slot of code 8 whose holding defined type follows the stored select in its block.
constexpr std::uint16_t kHolderAfter = 0xFFFF;
// The defined type that holds the value of the stored select of `slot`, or null (none, or only a name).
const SdaiDefinedType* SelectHolder(const SdaiValueSlot& slot);
// Sets the defined type that holds the value of the stored select of `slot` (null: none, and no name either); one
// that is no choice of the select type makes the select's block larger, as a name does.
void SetSelectHolder(SdaiValueSlot& slot, const SdaiDefinedType* holder, ZemSdaiArena* arena = nullptr);
// The name of the defined type that holds the value of the stored select of `slot`, as
// SdaiSelectH::UnderlyingTypeName tells it, without a copy.
std::string_view SelectTypeName(const SdaiValueSlot& slot);
// Sets the defined type that holds the value of the stored select of `slot`, given by `name`: `named`, when given,
// is the schema's type of that name as looked up (any letter case), else the select type's schema is asked. A
// defined type whose name is `name` byte for byte is kept as itself; any other name is kept as its bytes, in a
// larger block that replaces the select's (so a reader names the holder before it fills the value).
void SetSelectHolder(SdaiValueSlot& slot, std::string_view name, const SdaiNamedType* named,
                     ZemSdaiArena* arena = nullptr);
// Stores `value` as the value that the stored select `select` holds, releasing what it held: a select value is
// stored as a nested stored select, an aggregate is referenced.
void SetSelectValue(ZemSdaiStoredSelect& select, const SdaiPrimitiveH& value, ZemSdaiArena* arena = nullptr);
// The select value of a slot of code 8, as an object.
SdaiSelectH LoadSelect(const SdaiValueSlot& slot);
}  // namespace ZemSdaiSlot
