#pragma once
// What a select's choices reach, through defined types and nested selects: the simple types, worked out once per
// select by the type check and remembered on the select, and the nested selects, remembered per thread. Both are
// stamped with the dictionary's count of changes (ZemSdaiDictionaryChanges: selects made, deleted or given choices,
// underlying types set among the rest), so that any such change makes every remembered answer stale.

#include <atomic>
#include <cstdint>

#include "SdaiDictionary.h"

class ZemSdaiSelectChoices {
 public:
  // The value type codes (bit c for code c) of the simple types that the choices reach, and the most levels of
  // nested selects, counting the select itself as level 1, that reaching one of them takes by the shortest way.
  struct Reach {
    std::uint32_t codes = 0;
    int deepest = 0;
  };

  // The fewest levels of nested selects, counting `select` itself as level 1, through which `nested` is reached as
  // a choice (0: never); remembered per thread for the last pairs asked.
  static int LevelOf(const SdaiSelectType& select, const SdaiSelectType& nested);

  static Reach Of(const SdaiSelectType& select) {
    const std::uint64_t known = select.simpleChoices_.load(std::memory_order_relaxed);
    if ((known >> kStampShift) == Stamp()) return Reach{static_cast<std::uint32_t>(known & 0xFFFF), Deepest(known)};
    return WorkOut(select);
  }

 private:
  // Remembered as: stamp (40 bits) | deepest (8 bits) | codes (16 bits). Stamp 0 is never a current one.
  static constexpr int kStampShift = 24;
  static std::uint64_t Stamp() {
    return ZemSdaiDictionaryChanges::Count() % ((std::uint64_t{1} << 40) - 1) + 1;
  }
  static int Deepest(std::uint64_t known) { return static_cast<int>((known >> 16) & 0xFF); }
  static Reach WorkOut(const SdaiSelectType& select);
  static int WorkOutLevel(const SdaiSelectType& select, const SdaiSelectType& nested);
};
