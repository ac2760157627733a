#pragma once
// The tests' one way into the roll area's private codecs and state, and helpers that build blocks by hand.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ZemSdaiError.h"
#include "ZemSdaiRollArea.h"
#include "ZemSdaiRollCodecs.h"
#include "ZemSdaiRollFormat.h"
#include "ZemSdaiRollPlan.h"

class ZemSdaiRollAreaTestPeer {
 public:
  template <typename T>
  static void Write(ZemSdaiRollArea& area, const T& value) {
    area << value;
  }
  template <typename T>
  static void Read(ZemSdaiRollArea& area, T& value) {
    area >> value;
  }

  static const ZemSdaiRollHeader& Header(const ZemSdaiRollArea& area) { return *area.header_; }
  static int Failure(const ZemSdaiRollArea& area) { return area.failureFlag_; }
  static int ReadPosition(const ZemSdaiRollArea& area) { return area.readPosition_; }
  static void SetReadPosition(ZemSdaiRollArea& area, int position) { area.readPosition_ = position; }
  static int Sealed(const ZemSdaiRollArea& area) { return area.sealed_; }
  static const std::uint8_t* Block(const ZemSdaiRollArea& area) { return area.buffer_; }
  // The bytes written so far, from the first after the header to the data end.
  static std::vector<std::uint8_t> Data(const ZemSdaiRollArea& area) {
    const std::uint8_t* block = area.buffer_;
    return std::vector<std::uint8_t>(block + ZemSdaiRollFormat::kHeaderSize, block + area.header_->dataEnd);
  }

  static void SetModel(ZemSdaiRollArea& area, SdaiModel* model) { area.model_ = model; }
  // The plans the roll area found its entities' plans in last.
  static const ZemSdaiRollPlans* Plans(const ZemSdaiRollArea& area) { return area.plans_.get(); }
  static void AttrToBytes(ZemSdaiRollArea& area, const ZemSdaiRollPlan& plan, SdaiAppInstance* instance) {
    area.AttrToBytes(plan, instance);
  }
  static void GetAttrList(ZemSdaiRollArea& area, SdaiEntity* entity, ZemListPtrSdaiAttr* list) {
    area.GetAttrList(entity, list);
  }

  static int MoreMoreMore(ZemSdaiRollArea& area, int needed) { return area.MoreMoreMore(needed); }
  static void Tass(ZemSdaiRollArea& area) { area.Tass(); }
  static void I_Broke_It(ZemSdaiRollArea& area) { area.I_Broke_It(); }
  static int RollCheck(ZemSdaiRollArea& area) { return area.RollCheck(); }
  static void Invert(int& value) { ZemSdaiRollArea::invert(value); }
  static void Invert(double& value) { ZemSdaiRollArea::invert(value); }
  static int HostByteOrder() { return ZemSdaiRollArea::HostByteOrder(); }

  // Writes a table entry by hand at the table mark, as registration does, so that tests of the block's mechanics
  // need no model.
  static void PushEntry(ZemSdaiRollArea& area, std::int32_t key, std::int32_t name) {
    std::uint8_t* entry = area.buffer_ + area.header_->tableMark;
    ZemSdaiRollFormat::StoreNumber(entry + ZemSdaiRollFormat::kEntryKeyAt, key);
    ZemSdaiRollFormat::StoreNumber(entry + ZemSdaiRollFormat::kEntryRecordAt, 0);
    ZemSdaiRollFormat::StoreNumber(entry + ZemSdaiRollFormat::kEntryKeyHighAt, 0);
    ZemSdaiRollFormat::StoreNumber(entry + ZemSdaiRollFormat::kEntryNameAt, name);
    area.header_->tableMark -= ZemSdaiRollFormat::kEntrySize;
  }
};

using Peer = ZemSdaiRollAreaTestPeer;

// The header words of a block, in the order they are stored after the magic.
struct ZemTestHeader {
  std::int32_t byteOrder = 1;
  std::int32_t formatVersion = 3;
  std::int32_t areaSize = 0;
  std::int32_t savedInstanceCount = 0;
  std::int32_t dataEnd = 0;
  std::int32_t tableMark = 0;
  std::int32_t reserved = 0;
  std::int32_t invalid = 0;
};

// Appends `value` in big-endian order (`bigEndian`) or little-endian order.
inline void AppendWord(std::vector<std::uint8_t>& bytes, std::int32_t value, bool bigEndian) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

inline std::vector<std::uint8_t> HeaderBytes(const ZemTestHeader& header, bool bigEndian) {
  std::vector<std::uint8_t> bytes = {'S', 'D', 'A', 'I'};
  for (std::int32_t word : {header.byteOrder, header.formatVersion, header.areaSize, header.savedInstanceCount,
                            header.dataEnd, header.tableMark, header.reserved, header.invalid}) {
    AppendWord(bytes, word, bigEndian);
  }
  return bytes;
}

// A block of exactly the size its header gives, as a host of the given byte order writes it: the header, `data`
// and an empty instance table, which lies at the end of the data (its mark 16 bytes below the end of the area).
// The byte-order flag says which order wrote it: 0 for big-endian, 1 for little-endian.
inline std::vector<std::uint8_t> BlockWithData(const std::vector<std::uint8_t>& data, bool bigEndian,
                                               std::int32_t formatVersion = 3) {
  ZemTestHeader header;
  header.byteOrder = bigEndian ? 0 : 1;
  header.formatVersion = formatVersion;
  header.areaSize = static_cast<std::int32_t>(ZemSdaiRollFormat::kHeaderSize + data.size());
  header.dataEnd = header.areaSize;
  header.tableMark = header.areaSize - ZemSdaiRollFormat::kEntrySize;
  std::vector<std::uint8_t> block = HeaderBytes(header, bigEndian);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// One raise as the tests compare it: module, error id and the whole message.
struct ZemTestRaise {
  std::string module;
  int id = 0;
  std::string message;
  friend bool operator==(const ZemTestRaise&, const ZemTestRaise&) = default;
  friend void PrintTo(const ZemTestRaise& raise, std::ostream* out) {
    *out << "{" << raise.module << ", " << raise.id << ", \"" << raise.message << "\"}";
  }
};

inline constexpr const char* kRollModule = "SDMBinaryForm/KS0ROLL.m/src/ZemSdaiRollArea";

// A raise of the roll area.
inline ZemTestRaise RollRaise(int id, std::string message) { return ZemTestRaise{kRollModule, id, std::move(message)}; }

// The raises recorded on this thread since the last call, oldest first; the log is cleared.
inline std::vector<ZemTestRaise> TakeRaises() {
  std::vector<ZemTestRaise> raises;
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) raises.push_back({raise.module, raise.id, raise.message});
  ZemSdaiClearRaiseLog();
  return raises;
}
