#pragma once
// Forward declarations of the runtime's classes, and the value type codes that every part of the runtime and of its
// callers dispatch on.

#include <cstdint>

class SdaiString;
class SdaiBinary;
class SdaiBoolean;
class SdaiLogical;
class SdaiEnum;
class SdaiSelectH;
class SdaiPrimitiveH;

class SdaiAbstractType;
class SdaiSimpleType;
class SdaiStringType;
class SdaiBinaryType;
class SdaiNamedType;
class SdaiEntity;
class SdaiDefinedType;
class SdaiEnumerationType;
class SdaiSelectType;
class SdaiAggrType;
class SdaiAttr;
class SdaiExplicitAttr;
class SdaiDerivedAttr;
class SdaiInverseAttr;
class SdaiSchema;
class SdaiDictionaryRepo;
class SDMDicoBuild;
class ZemListPtrSdaiAttr;

class SdaiAggrInstance;
class SdaiIterInstance;
class SdaiSetClassOfSdaiString;

class SdaiSession;
class SdaiRepo;
class SdaiVolatileModelRepo;
class SdaiModel;
class SdaiModelContents;
class SdaiEntityExtents;
class SdaiAppInstance;
class ZemSdaiMask;
class ZemSdaiArena;

// The application instance is also the runtime's own instance object and the generic entity instance.
using ZemSdaiAppInstance = SdaiAppInstance;
using SdaiEntityInstance = SdaiAppInstance;
// The schema is also the runtime's own schema object.
using ZemSdaiSchema = SdaiSchema;

// Value type codes. A value handle that holds nothing reports sdaiNO_VALUE.
enum SdaiPrimitiveType : int {
  sdaiNO_VALUE = -1,
  sdaiINTEGER = 1,
  sdaiREAL = 2,
  sdaiBOOLEAN = 3,
  sdaiLOGICAL = 4,
  sdaiSTRING = 5,
  sdaiBINARY = 6,
  sdaiENUMERATION = 7,
  sdaiSELECT = 8,
  sdaiINSTANCE = 9,
  sdaiAGGR = 10,
};

// True for the codes 1 to 10.
constexpr bool ZemSdaiIsValueTypeCode(int code) { return code >= sdaiINTEGER && code <= sdaiAGGR; }
