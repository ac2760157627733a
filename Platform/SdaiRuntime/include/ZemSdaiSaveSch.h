#pragma once
// The runtime's text form of a schema: a schema saver that turns a schema into lines of text (creation lines, which
// make the named things, then update lines, which fill them in), and a restore form that rebuilds the schema from
// such lines. Every line is at most 999 bytes; the form carries everything the binary schema dictionary stream
// carries, and derived attributes besides. Names are escaped, so no name can break a line; long records continue
// on lines that start with '&'. The line format is the runtime's own: lines go back only through
// ZemSdaiRestoreSaveForm.

#include <memory>

#include "SdaiDictionary.h"
#include "ZemLists.h"

class ZemSdaiSaveSch {
 public:
  ZemSdaiSaveSch();
  ~ZemSdaiSaveSch();
  // Fills the two line lists from `schema`; returns 0, or 1 (with a raise) when the schema cannot be written.
  int SaveSchema(const SdaiSchema& schema);
  const ZemListValZemUnicodeString& CreationLines() const { return *creation_; }
  const ZemListValZemUnicodeString& UpdateLines() const { return *update_; }

 private:
  std::unique_ptr<ZemListValZemUnicodeString> creation_;
  std::unique_ptr<ZemListValZemUnicodeString> update_;
};

class ZemSdaiRestoreSaveForm {
 public:
  ZemSdaiRestoreSaveForm();
  ~ZemSdaiRestoreSaveForm();
  // The form takes ownership of the lists.
  void SetCreationLines(ZemListValZemUnicodeString* lines);
  void SetUpdateLines(ZemListValZemUnicodeString* lines);
  // Rebuilds the schema from the lines and adds it to `dictionary` (which the caller has unlocked). Returns the
  // schema, or null (with a raise) when the lines are malformed or the dictionary holds a schema of that name; a
  // schema that fails is not left in the dictionary.
  SdaiSchema* RestoreSchema(SdaiDictionaryRepo& dictionary);

 private:
  std::unique_ptr<ZemListValZemUnicodeString> creation_;
  std::unique_ptr<ZemListValZemUnicodeString> update_;
};
