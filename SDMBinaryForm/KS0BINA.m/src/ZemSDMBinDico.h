#pragma once
// The schema dictionary stream: a compact binary description of one SDAI schema (entities, supertypes, explicit and
// inverse attributes, defined types and their underlying types) from which a reader that lacks the schema rebuilds
// it in the runtime's dictionary. The byte layout is in ZemSDMBinDicoFormat.h. Internal to the library.
//
// Results: 0 success, 1 the stream failed, 2 a schema that cannot be written or a stream that cannot be restored.
// Messages go to the standard error stream, except the corrupted-stream and unknown-type messages, which are raised
// (error id 38) with the module path of this class.

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SdaiDictionary.h"

class ZemSDMBinDico {
 public:
  ZemSDMBinDico();
  ~ZemSDMBinDico();
  ZemSDMBinDico(const ZemSDMBinDico&) = delete;
  ZemSDMBinDico& operator=(const ZemSDMBinDico&) = delete;

  // Writes the stream of `schema`. Nothing is written when the schema cannot be read back as it is (a supertype,
  // select member, named type or inverse domain outside the schema, an inverted attribute that is not an own
  // explicit attribute of its domain, an unwritable name or inverse bound, too deep an aggregate chain): result 2.
  int Save(SdaiSchema* schema, std::ostream& out);
  // Writes one type encoding; a type of unknown kind is raised and nothing is written for it.
  void SaveType(std::ostream& out, SdaiAbstractType* type);
  static void WriteIndex(std::ostream& out, unsigned value);
  // The combined index of an entity or defined type of the lists held (0 when absent), and back.
  int IndexOf(const SdaiNamedType* type) const;
  SdaiNamedType* TypeAt(int index) const;

  // Rebuilds the schema named `schemaName` from `in`, with the entity and defined-type counts of the schema
  // record. The schema is built apart and joins the dictionary only once complete and ready, and only when the
  // dictionary holds no schema of that name yet; a failed restore leaves the dictionary as it was.
  int Restore(std::istream& in, const SdaiString& schemaName, int entityCount, int typeCount);
  // Reads one type encoding and builds it for the schema whose lists are held; null when it cannot.
  SdaiAbstractType* RestoreType(std::istream& in);
  static unsigned ReadIndex(std::istream& in);
  // Passes over one stream with the parsing of Restore and its messages, building nothing, and leaves `in` just
  // after it. It checks what the bytes say by themselves: each part complete and in its order; the type tags and
  // index forms; names (not empty where one is needed, UTF-8, at most 199 bytes); every index within the counts,
  // and an entity's where the place needs an entity; each entity's count of flag bits; inverse positions among the
  // domain's explicit attributes, and cardinality codes; the round limit of the open-ended lists and the bound on
  // nested aggregate types. It does not check what only building the schema finds: a name the schema uses twice,
  // two attributes of one name in an entity, a type or attribute the builder refuses, a supertype cycle, a defined
  // type defined through a loop, or any other reason the schema cannot be made ready or join the dictionary. So
  // Restore refuses every stream that Skip refuses (perhaps sooner, then with 2), and stops where Skip stops on
  // every stream it accepts; but Skip's 0 tells only where the stream ends, never that Restore would rebuild its
  // schema. Needed to step over a dictionary-form schema record, whose length is recorded nowhere.
  static int Skip(std::istream& in, int entityCount, int typeCount);

  // Takes the entity list and the defined-type list of `schema` (null: none), as Save and Restore do.
  void TakeLists(SdaiSchema* schema);

 private:
  const std::vector<SdaiEntity*>* entities_ = nullptr;
  const std::vector<SdaiDefinedType*>* definedTypes_ = nullptr;
  SdaiSchema* schema_ = nullptr;
  // Defined type -> position in its list: an open-addressing table of twice the list's size at least, rebuilt when
  // the list has grown since. Writing looks up every named type it meets here.
  int DefinedPosition(const SdaiNamedType* type) const;
  mutable std::vector<std::pair<const SdaiNamedType*, int>> definedSlots_;
  mutable std::size_t definedIndexed_ = 0;
  // Owns the types that RestoreType builds while no schema is held.
  std::unique_ptr<SDMDicoBuild> looseBuild_;
};
