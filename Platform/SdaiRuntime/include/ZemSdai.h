#pragma once
// The whole SDAI runtime.

#include "SdaiAggregates.h"
#include "SdaiDictionary.h"
#include "SdaiFwd.h"
#include "SdaiModel.h"
#include "SdaiValues.h"
#include "ZemSdaiError.h"
#include "ZemSdaiSaveSch.h"
