#pragma once
// Seeded random models of the fixture schema (ZemTestSchema.h), and a model that lives for the length of a scope.
//
// A generated model is valid: every required explicit attribute is set (a redeclared one, which the instances of
// the redeclaring entity do not store, excepted), aggregates respect their bounds, arrays that are not sparse have
// every position set, sets and unique lists hold distinct members, and selects always hold a value. It holds
// references forward (to a later instance), backward, to the referring instance itself and in cycles through
// several instances, optional attributes left unset, null, empty and nested aggregates, selects holding plain
// values, enumerations, entity instances and nested selects, non-ASCII strings, and binaries of length 0 and more.
// The same seed and count give the same model, value for value, whatever model it is made in.

#include <cstdint>

#include "SdaiModel.h"

struct ZemRandomModelOptions {
  // Leave positions of sparse arrays (ARRAY OF OPTIONAL) unset now and then. The binary form has no mark for an
  // unset array position, so models meant for a round trip leave this off.
  bool sparseArrayHoles = false;
  // Give selects that hold plain values (integers, reals, strings, ...) the name of the defined type they belong
  // to. The binary form writes no type name for plain values, so models meant for a round trip leave this off.
  bool namedPlainSelectValues = false;
  // Set optional aggregate attributes now and then to a null aggregate (a set value without an aggregate).
  bool nullAggregates = true;
};
// Selects that hold aggregates (shape_value holding a point3) are never generated: the binary form refuses them.

// Fills the empty `model`, whose schema is a fixture schema, with `instanceCount` instances named 1 to
// instanceCount. The first instances are one of each concrete entity of the fixture (ZemFixture::ConcreteEntities,
// in that order), the rest of entities drawn at random. Returns false when the model is null, already has
// instances or is not of a fixture schema, or when the runtime refuses a value (the raise log says why).
bool FillRandomModel(SdaiModel* model, std::uint32_t seed, int instanceCount,
                     const ZemRandomModelOptions& options = {});

// A model of `schemaName` made in the volatile repository `repoName` (opened, with the session, when needed) under
// a name of its own, and deleted from it at the end of the scope. The session must not be closed meanwhile.
class ZemScopedModel {
 public:
  explicit ZemScopedModel(const char* schemaName = "ZEM_FIXTURE", const char* repoName = "ZEM_TEST_REPO");
  ~ZemScopedModel();
  ZemScopedModel(const ZemScopedModel&) = delete;
  ZemScopedModel& operator=(const ZemScopedModel&) = delete;

  // Null when the model could not be made (the raise log says why).
  SdaiModel* get() const { return model_; }
  SdaiModel* operator->() const { return model_; }
  SdaiModel& operator*() const { return *model_; }
  SdaiVolatileModelRepo* Repo() const { return repo_; }

 private:
  SdaiVolatileModelRepo* repo_ = nullptr;
  SdaiModel* model_ = nullptr;
};
