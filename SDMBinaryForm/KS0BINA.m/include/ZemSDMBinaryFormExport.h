#pragma once
// Symbol visibility of the binary form library.
//
// The library is compiled with hidden visibility, so a symbol leaves the shared library only when its declaration
// carries ZEM_SDMBIN_EXPORT. The mark goes on each public member function of a class (constructors and destructor
// included) and on each free function of a public header; never on the class as a whole, which would export its
// private helpers too:
//
//   class ZemSdaiRollArea {
//    public:
//     ZEM_SDMBIN_EXPORT ZemSdaiRollArea();
//     ZEM_SDMBIN_EXPORT int SdaiToBytes(SdaiModel* model);
//    private:
//     int MoreMoreMore(int needed);  // unmarked: stays inside the library
//   };
//
// Members defined inline in the header need no mark: they compile into the caller. A class with virtual members
// that callers derive from or catch would need its type information exported too; no public class has any.
//
// The exported list is pinned in SDMBinaryForm/ZemSDMBinaryForm.exports (the test exports.ZemSDMBinaryForm
// compares it with the built library), so a change of the public surface is seen and made on purpose.

#define ZEM_SDMBIN_EXPORT __attribute__((visibility("default")))
