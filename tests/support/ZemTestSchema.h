#pragma once
// The fixture schema that the round-trip tests, the benchmarks and the demonstration share. It has every kind of
// attribute the binary form carries, in EXPRESS terms:
//
//   TYPE label = STRING;                       TYPE short_code = STRING(8) FIXED;
//   TYPE length_measure = REAL;                TYPE positive_length = length_measure;
//   TYPE count_measure = INTEGER;              TYPE raw_data = BINARY;
//   TYPE flag = BOOLEAN;                       TYPE truth = LOGICAL;
//   TYPE colour = ENUMERATION OF (red, green, blue);
//   TYPE status = ENUMERATION OF (draft, released, obsolete, withdrawn);
//   TYPE point3 = ARRAY [1:3] OF REAL;
//   TYPE measure_value = SELECT (length_measure, positive_length, count_measure, label, short_code, raw_data,
//                                flag, truth);
//   TYPE shade = SELECT (colour, status);
//   TYPE item_ref = SELECT (node, part);
//   TYPE any_item = SELECT (shade, item_ref, measure_value, colour);
//   TYPE shape_value = SELECT (point3, length_measure);   -- may hold an aggregate, which no roll carries
//
//   ENTITY base_item ABSTRACT SUPERTYPE;
//     id : label;  note : OPTIONAL STRING;
//   INVERSE referrers : SET [1:?] OF node FOR owner;
//   ENTITY named_item SUBTYPE OF (base_item);  name : STRING(20);  code : OPTIONAL short_code;
//   ENTITY measured_item SUBTYPE OF (base_item);
//     weight : length_measure;  quantity : OPTIONAL count_measure;
//   DERIVE density : REAL;
//   ENTITY part SUBTYPE OF (named_item, measured_item);        -- base_item reached along two paths
//     finish : colour;  state : OPTIONAL status;  look : OPTIONAL shade;
//   DERIVE SELF\measured_item.quantity : count_measure;      -- redeclared: part instances never set it
//   ENTITY node SUBTYPE OF (named_item);
//     owner : base_item;  next : OPTIONAL node;  parent : OPTIONAL node;  payload : OPTIONAL any_item;
//   INVERSE previous : node FOR next;  in_holders : BAG [0:3] OF aggregate_holder FOR members;
//   ENTITY value_holder;
//     text : STRING;  short_text : STRING(20);  fixed_text : STRING(8) FIXED;  data : BINARY;
//     data32 : BINARY(32);  whole : INTEGER;  measure : REAL;  yes_no : BOOLEAN;  three_state : LOGICAL;
//     opt_text : OPTIONAL STRING;  opt_data : OPTIONAL BINARY;  opt_whole : OPTIONAL INTEGER;
//     opt_measure : OPTIONAL REAL;  opt_yes_no : OPTIONAL BOOLEAN;  opt_three_state : OPTIONAL LOGICAL;
//     length : positive_length;  truth_value : OPTIONAL truth;  flag_value : OPTIONAL flag;
//     raw : OPTIONAL raw_data;  colour_value : colour;  state_value : OPTIONAL status;
//   ENTITY select_holder;
//     measure : measure_value;  tint : shade;  target : item_ref;  anything : OPTIONAL any_item;
//     shape : OPTIONAL shape_value;
//   ENTITY aggregate_holder;
//     matrix : LIST OF LIST OF INTEGER;  members : SET OF node;  point : ARRAY [1:3] OF REAL;
//     choices : BAG OF any_item;  names : LIST [1:?] OF STRING;
//     slots : OPTIONAL ARRAY [2:6] OF OPTIONAL label;
//     rows : OPTIONAL ARRAY [1:2] OF LIST [0:?] OF length_measure;
//     blobs : OPTIONAL BAG [0:4] OF BINARY;  palette : OPTIONAL LIST [0:3] OF UNIQUE colour;
//     tags : OPTIONAL SET [1:5] OF STRING(8);  states : OPTIONAL LIST OF LOGICAL;
//     deep : OPTIONAL LIST OF BAG OF SET OF count_measure;  owners : OPTIONAL LIST OF base_item;
//     targets : OPTIONAL LIST [0:?] OF item_ref;
//   DERIVE size : INTEGER;

#include <vector>

#include "SdaiDictionary.h"

// Handles to every named part of one fixture schema, so that tests name them without looking them up.
struct ZemFixture {
  SdaiSchema* schema = nullptr;

  SdaiDefinedType* label = nullptr;
  SdaiDefinedType* shortCode = nullptr;
  SdaiDefinedType* lengthMeasure = nullptr;
  SdaiDefinedType* positiveLength = nullptr;
  SdaiDefinedType* countMeasure = nullptr;
  SdaiDefinedType* rawData = nullptr;
  SdaiDefinedType* flag = nullptr;
  SdaiDefinedType* truth = nullptr;
  SdaiDefinedType* colour = nullptr;
  SdaiDefinedType* status = nullptr;
  SdaiDefinedType* point3 = nullptr;
  SdaiDefinedType* measureValue = nullptr;
  SdaiDefinedType* shade = nullptr;
  SdaiDefinedType* itemRef = nullptr;
  SdaiDefinedType* anyItem = nullptr;
  SdaiDefinedType* shapeValue = nullptr;

  // The types behind the defined enumerations and selects.
  SdaiEnumerationType* colourType = nullptr;
  SdaiEnumerationType* statusType = nullptr;
  SdaiSelectType* measureValueType = nullptr;
  SdaiSelectType* shadeType = nullptr;
  SdaiSelectType* itemRefType = nullptr;
  SdaiSelectType* anyItemType = nullptr;
  SdaiSelectType* shapeValueType = nullptr;

  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* id = nullptr;
    SdaiExplicitAttr* note = nullptr;
    SdaiInverseAttr* referrers = nullptr;
  } baseItem;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* name = nullptr;
    SdaiExplicitAttr* code = nullptr;
  } namedItem;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* weight = nullptr;
    SdaiExplicitAttr* quantity = nullptr;
    SdaiDerivedAttr* density = nullptr;
  } measuredItem;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* finish = nullptr;
    SdaiExplicitAttr* state = nullptr;
    SdaiExplicitAttr* look = nullptr;
    SdaiDerivedAttr* quantity = nullptr;  // redeclares measuredItem.quantity
  } part;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* owner = nullptr;
    SdaiExplicitAttr* next = nullptr;
    SdaiExplicitAttr* parent = nullptr;
    SdaiExplicitAttr* payload = nullptr;
    SdaiInverseAttr* previous = nullptr;
    SdaiInverseAttr* inHolders = nullptr;
  } node;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* text = nullptr;
    SdaiExplicitAttr* shortText = nullptr;
    SdaiExplicitAttr* fixedText = nullptr;
    SdaiExplicitAttr* data = nullptr;
    SdaiExplicitAttr* data32 = nullptr;
    SdaiExplicitAttr* whole = nullptr;
    SdaiExplicitAttr* measure = nullptr;
    SdaiExplicitAttr* yesNo = nullptr;
    SdaiExplicitAttr* threeState = nullptr;
    SdaiExplicitAttr* optText = nullptr;
    SdaiExplicitAttr* optData = nullptr;
    SdaiExplicitAttr* optWhole = nullptr;
    SdaiExplicitAttr* optMeasure = nullptr;
    SdaiExplicitAttr* optYesNo = nullptr;
    SdaiExplicitAttr* optThreeState = nullptr;
    SdaiExplicitAttr* length = nullptr;
    SdaiExplicitAttr* truthValue = nullptr;
    SdaiExplicitAttr* flagValue = nullptr;
    SdaiExplicitAttr* raw = nullptr;
    SdaiExplicitAttr* colourValue = nullptr;
    SdaiExplicitAttr* stateValue = nullptr;
  } valueHolder;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* measure = nullptr;
    SdaiExplicitAttr* tint = nullptr;
    SdaiExplicitAttr* target = nullptr;
    SdaiExplicitAttr* anything = nullptr;
    SdaiExplicitAttr* shape = nullptr;
  } selectHolder;
  struct {
    SdaiEntity* entity = nullptr;
    SdaiExplicitAttr* matrix = nullptr;
    SdaiExplicitAttr* members = nullptr;
    SdaiExplicitAttr* point = nullptr;
    SdaiExplicitAttr* choices = nullptr;
    SdaiExplicitAttr* names = nullptr;
    SdaiExplicitAttr* slots = nullptr;
    SdaiExplicitAttr* rows = nullptr;
    SdaiExplicitAttr* blobs = nullptr;
    SdaiExplicitAttr* palette = nullptr;
    SdaiExplicitAttr* tags = nullptr;
    SdaiExplicitAttr* states = nullptr;
    SdaiExplicitAttr* deep = nullptr;
    SdaiExplicitAttr* owners = nullptr;
    SdaiExplicitAttr* targets = nullptr;
    SdaiDerivedAttr* size = nullptr;
  } aggregateHolder;

  // The entities that may have instances (all but base_item), node first: every required reference of the schema
  // can point to a node, so a model whose first instance is a node can always be made valid.
  std::vector<SdaiEntity*> ConcreteEntities() const;
  // True when every handle was found.
  bool Complete() const;
};

inline constexpr const char* kZemFixtureSchemaName = "ZEM_FIXTURE";

// The fixture schema named `name`: the one in the dictionary, or else a new one built, made ready and added to the
// dictionary (which is unlocked for the addition only). Null when the dictionary holds a schema of that name that
// is not a fixture schema, or refuses the new one (the raise log says why).
SdaiSchema* BuildFixtureSchema(const char* name = kZemFixtureSchemaName);

// The handles of a fixture schema, found by name; handles that the schema lacks stay null (see Complete()).
ZemFixture FixtureOf(const SdaiSchema* schema);

// BuildFixtureSchema and FixtureOf in one.
ZemFixture BuildFixture(const char* name = kZemFixtureSchemaName);
