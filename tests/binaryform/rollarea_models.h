#pragma once
// Rolling and restoring whole models in tests, and a block converted to the other byte order.

#include <cstdint>
#include <functional>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiRollArea.h"

using ZemTestBytes = std::vector<std::uint8_t>;

// Registers every instance of `model` in the order of their names, which restoration keeps (unlike the order of
// creation), and rolls it, with typed select values when asked. The bytes are empty when SdaiToBytes fails.
ZemTestBytes RollModel(SdaiModel* model, bool typedSelectValues = false);

// Restores `bytes` (a copy: restoration clears the key high halves of the table) into `model`; the result of
// BytesToSdai, or 1 when the bytes are refused.
int RestoreModel(const ZemTestBytes& bytes, SdaiModel* model, ZemSdaiRollArea::RestoreCallback callback = nullptr);

// The same roll area as a host of the other byte order writes it: every number of the header, the table and the
// data reversed, the byte-order flag changed, instance keys left as they are. The data is walked with the knowledge
// of `schema`, the schema of the rolled model.
ZemTestBytes OtherByteOrder(const ZemTestBytes& block, const SdaiSchema& schema);

// The same roll area with every instance key, in the table and in every reference, replaced by `rekey` of it (keys
// as stored, never reversed): as another writer, which keys instances otherwise, writes it.
ZemTestBytes Rekeyed(const ZemTestBytes& block, const SdaiSchema& schema,
                     const std::function<std::uint32_t(std::uint32_t)>& rekey);
