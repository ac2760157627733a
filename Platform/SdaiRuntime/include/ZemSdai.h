#pragma once
// The whole SDAI runtime. What may run on several threads at once: ZemSdaiThreads.h.

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiFwd.h"
#include "SdaiModel.h"
#include "SdaiValues.h"
#include "ZemSdaiError.h"
#include "ZemSdaiSaveSch.h"
#include "ZemSdaiThreads.h"
