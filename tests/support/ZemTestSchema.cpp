/*
 * Builds a test schema in the SDAI dictionary, or finds one already there, and turns it into a set
 * of typed handles. FixtureBuilder creates the entities, types and attributes through SDMDicoBuild
 * and gathers every failure in one flag; FixtureOf then works separately, looking everything up
 * again by name. Both therefore spell the same names, and a spelling changed on one side shows up
 * as a null handle. BuildFixtureSchema also uses that lookup to decide whether a schema already
 * registered under the wanted name really is the fixture.
 */
#include "ZemTestSchema.h"

#include <initializer_list>
#include <memory>

#include "ZemLists.h"

namespace {

// Builds the schema described in ZemTestSchema.h. Entities are made first (the selects name two of them), then
// the defined types, then the attributes, so the entity list and the defined-type list have the order of the
// header's description.
class FixtureBuilder {
 public:
  explicit FixtureBuilder(SdaiSchema* schema) : schema_(schema), build_(schema) {}

  // Each step runs even after an earlier one failed, because the helpers accept null inputs and
  // record the failure in ok_. The outcome is judged once, here: the short-circuit keeps
  // MakeSchemaReady from running on a half-built schema, and its result 0 counts as success.
  bool Build() {
    MakeEntities();
    MakeDefinedTypes();
    MakeAttributes();
    return ok_ && build_.MakeSchemaReady(schema_) == 0;
  }

 private:
  // A null supertype is legal and makes a root entity. If a supertype could not be created, its
  // null looks like a root here, but ok_ is already false by then, so Build still fails.
  SdaiEntity* Entity(const char* name, SdaiEntity* supertype) {
    SdaiEntity* entity = build_.CreateEntity(schema_, name, supertype);
    ok_ = ok_ && entity != nullptr;
    return entity;
  }
  // A null underlying type is always an error, unlike a null supertype in Entity. The usual cause
  // is using a member before the line that assigns it, so this check catches wrongly ordered
  // definitions in MakeDefinedTypes.
  SdaiDefinedType* Defined(const char* name, SdaiAbstractType* underlying) {
    SdaiDefinedType* defined = build_.CreateDefinedType(schema_, name);
    ok_ = ok_ && defined != nullptr && underlying != nullptr;
    if (defined != nullptr && underlying != nullptr) build_.SetUnderlyingType(defined, underlying);
    return defined;
  }
  void Attr(SdaiEntity* entity, const char* name, SdaiAbstractType* type, bool optional = false) {
    // ok_ comes first in the chain, so after the first failure no further attributes are created.
    // The type argument is evaluated before the call, however, so a Simple or List written inline
    // still runs.
    ok_ = ok_ && entity != nullptr && type != nullptr &&
          build_.CreateAttr(entity, name, type, optional ? 1 : 0) != nullptr;
  }
  // A width of -1 stands for a type without a stated width. Simple(String, 20) gives STRING(20),
  // and Simple(String, 8, true) gives STRING(8) FIXED. Each call creates a new type, which is why
  // the plain ones are made once and kept in members.
  SdaiSimpleType* Simple(int kind, int width = -1, bool fixed = false) {
    SdaiSimpleType* type = build_.CreateSimpleType(kind, width, fixed ? 1 : 0);
    ok_ = ok_ && type != nullptr;
    return type;
  }
  // The elements are appended in the order given, so colour holds red, green, blue in that order.
  SdaiEnumerationType* Enumeration(std::initializer_list<const char*> names) {
    ZemListValZemUnicodeString elements;
    for (const char* name : names) elements.Append(ZemUnicodeString(name));
    SdaiEnumerationType* type = build_.CreateEnumerationType(elements);
    ok_ = ok_ && type != nullptr;
    return type;
  }
  // Choices are named types, so entities and defined types can both be listed, as item_ref and
  // shade show. A null choice is skipped and marks the build as failed, while the remaining
  // choices are still added.
  SdaiSelectType* Select(std::initializer_list<SdaiNamedType*> choices) {
    SdaiSelectType* type = build_.CreateSelectType();
    ok_ = ok_ && type != nullptr;
    for (SdaiNamedType* choice : choices) {
      ok_ = ok_ && choice != nullptr;
      if (type != nullptr && choice != nullptr) build_.AddTypeToSelect(type, choice);
    }
    return type;
  }
  // The bounds are index bounds, not sizes: 1 and 3 give three positions, 2 and 6 give five. With
  // sparse set, single positions may stay unset, which EXPRESS writes as ARRAY OF OPTIONAL.
  SdaiAggrType* Array(SdaiAbstractType* element, int lower, int upper, bool unique, bool sparse) {
    SdaiAggrType* type = build_.CreateArrayType(element, lower, upper, unique ? 1 : 0, sparse ? 1 : 0);
    ok_ = ok_ && type != nullptr;
    return type;
  }
  // An upper bound of -1 is the EXPRESS "?". List(string_, 1, -1) is LIST [1:?] OF STRING, while
  // leaving both bounds out gives LIST OF without bounds.
  SdaiAggrType* List(SdaiAbstractType* element, int lower = -1, int upper = -1, bool unique = false) {
    return VarSize(element, 1, unique, lower, upper);
  }
  SdaiAggrType* Bag(SdaiAbstractType* element, int lower = -1, int upper = -1) {
    return VarSize(element, 0, false, lower, upper);
  }
  SdaiAggrType* Set(SdaiAbstractType* element, int lower = -1, int upper = -1) {
    return VarSize(element, 0, true, lower, upper);
  }
  // The pair (list, unique) selects the kind of aggregate: 1 makes a LIST, which may be unique or
  // not; 0 with unique false makes a BAG; 0 with unique true makes a SET. Arrays go through Array
  // instead, because they have index bounds and the sparse flag.
  SdaiAggrType* VarSize(SdaiAbstractType* element, int list, bool unique, int lower, int upper) {
    SdaiAggrType* type = build_.CreateVarSizeAggrType(element, list, unique ? 1 : 0, lower, upper);
    ok_ = ok_ && type != nullptr;
    return type;
  }

  // Supertypes come before their subtypes, since Entity needs the pointer of the supertype. No
  // attributes are added yet: their types do not exist at this point, and some of those types are
  // selects over the entities made here.
  void MakeEntities() {
    baseItem_ = Entity("base_item", nullptr);
    if (baseItem_ != nullptr) baseItem_->SetFlag(true);  // ABSTRACT
    namedItem_ = Entity("named_item", baseItem_);
    measuredItem_ = Entity("measured_item", baseItem_);
    part_ = Entity("part", namedItem_);
    // CreateEntity takes a single supertype, so the second one is added afterwards. From here on
    // part reaches base_item both through named_item and through measured_item.
    if (part_ != nullptr) part_->AddSuper(measuredItem_);
    node_ = Entity("node", namedItem_);
    valueHolder_ = Entity("value_holder", nullptr);
    selectHolder_ = Entity("select_holder", nullptr);
    aggregateHolder_ = Entity("aggregate_holder", nullptr);
  }

  // Each type is defined after the types it refers to: length_measure before positive_length, and
  // shade, item_ref and measure_value before any_item. Moving a line above one it depends on would
  // pass a null member and make Build fail.
  void MakeDefinedTypes() {
    string_ = Simple(SDMDicoBuild::String);
    integer_ = Simple(SDMDicoBuild::Integer);
    real_ = Simple(SDMDicoBuild::Real);
    boolean_ = Simple(SDMDicoBuild::Boolean);
    logical_ = Simple(SDMDicoBuild::Logical);
    binary_ = Simple(SDMDicoBuild::Binary);

    label_ = Defined("label", string_);
    // This needs its own simple type, because string_ has no width and is shared by label and
    // several attributes.
    shortCode_ = Defined("short_code", Simple(SDMDicoBuild::String, 8, true));
    lengthMeasure_ = Defined("length_measure", real_);
    positiveLength_ = Defined("positive_length", lengthMeasure_);
    countMeasure_ = Defined("count_measure", integer_);
    rawData_ = Defined("raw_data", binary_);
    flag_ = Defined("flag", boolean_);
    truth_ = Defined("truth", logical_);
    colour_ = Defined("colour", Enumeration({"red", "green", "blue"}));
    status_ = Defined("status", Enumeration({"draft", "released", "obsolete", "withdrawn"}));
    point3_ = Defined("point3", Array(real_, 1, 3, false, false));
    // length_measure and positive_length are both choices although the second is defined in terms
    // of the first. A value has to keep the type it was chosen under, since the underlying REAL
    // does not tell the two apart.
    measureValue_ = Defined("measure_value", Select({lengthMeasure_, positiveLength_, countMeasure_, label_,
                                                     shortCode_, rawData_, flag_, truth_}));
    shade_ = Defined("shade", Select({colour_, status_}));
    itemRef_ = Defined("item_ref", Select({node_, part_}));
    // Selects are nested here, and colour can be reached in two ways: directly, or through shade.
    // That makes any_item the case where more than one path leads to the same type.
    anyItem_ = Defined("any_item", Select({shade_, itemRef_, measureValue_, colour_}));
    shapeValue_ = Defined("shape_value", Select({point3_, lengthMeasure_}));
  }

  // Explicit attributes are created first and MakeDerivedAndInverse runs last, because it finds
  // the attributes it redeclares or inverts by name and fails if they do not exist yet.
  void MakeAttributes() {
    Attr(baseItem_, "id", label_);
    Attr(baseItem_, "note", string_, true);
    Attr(namedItem_, "name", Simple(SDMDicoBuild::String, 20));
    Attr(namedItem_, "code", shortCode_, true);
    Attr(measuredItem_, "weight", lengthMeasure_);
    Attr(measuredItem_, "quantity", countMeasure_, true);
    Attr(part_, "finish", colour_);
    Attr(part_, "state", status_, true);
    Attr(part_, "look", shade_, true);
    // The declared type is the abstract base_item, so an actual owner is always an instance of one
    // of its subtypes. The next two attributes refer to node itself, which allows chains and
    // cycles.
    Attr(node_, "owner", baseItem_);
    Attr(node_, "next", node_, true);
    Attr(node_, "parent", node_, true);
    Attr(node_, "payload", anyItem_, true);
    MakeValueHolder();
    MakeSelectHolder();
    MakeAggregateHolder();
    MakeDerivedAndInverse();
  }

  // Covers the simple kinds as required attributes and again as optional ones, then attributes
  // whose type is a defined type. The attribute length goes through two definitions before it
  // reaches REAL: positive_length, then length_measure.
  void MakeValueHolder() {
    SdaiEntity* e = valueHolder_;
    Attr(e, "text", string_);
    Attr(e, "short_text", Simple(SDMDicoBuild::String, 20));
    Attr(e, "fixed_text", Simple(SDMDicoBuild::String, 8, true));
    Attr(e, "data", binary_);
    Attr(e, "data32", Simple(SDMDicoBuild::Binary, 32));
    Attr(e, "whole", integer_);
    Attr(e, "measure", real_);
    Attr(e, "yes_no", boolean_);
    Attr(e, "three_state", logical_);
    Attr(e, "opt_text", string_, true);
    Attr(e, "opt_data", binary_, true);
    Attr(e, "opt_whole", integer_, true);
    Attr(e, "opt_measure", real_, true);
    Attr(e, "opt_yes_no", boolean_, true);
    Attr(e, "opt_three_state", logical_, true);
    Attr(e, "length", positiveLength_);
    Attr(e, "truth_value", truth_, true);
    Attr(e, "flag_value", flag_, true);
    Attr(e, "raw", rawData_, true);
    Attr(e, "colour_value", colour_);
    Attr(e, "state_value", status_, true);
  }

  // Uses each of the five defined selects once: three as required attributes, two as optional
  // ones.
  void MakeSelectHolder() {
    SdaiEntity* e = selectHolder_;
    Attr(e, "measure", measureValue_);
    Attr(e, "tint", shade_);
    Attr(e, "target", itemRef_);
    Attr(e, "anything", anyItem_, true);
    Attr(e, "shape", shapeValue_, true);
  }

  void MakeAggregateHolder() {
    SdaiEntity* e = aggregateHolder_;
    Attr(e, "matrix", List(List(integer_)));
    Attr(e, "members", Set(node_));
    Attr(e, "point", Array(real_, 1, 3, false, false));
    Attr(e, "choices", Bag(anyItem_));
    Attr(e, "names", List(string_, 1, -1));
    // Five positions with indexes 2 to 6, any of which may be unset. The lower bound that is
    // neither 0 nor 1 exposes code that confuses an index with an offset: index 2 is offset 0.
    Attr(e, "slots", Array(label_, 2, 6, false, true), true);
    Attr(e, "rows", Array(List(lengthMeasure_, 0, -1), 1, 2, false, false), true);
    Attr(e, "blobs", Bag(binary_, 0, 4), true);
    Attr(e, "palette", List(colour_, 0, 3, true), true);
    Attr(e, "tags", Set(Simple(SDMDicoBuild::String, 8), 1, 5), true);
    Attr(e, "states", List(logical_), true);
    // Three aggregate levels, each of another kind, so that code which handles only one level of
    // nesting fails here.
    Attr(e, "deep", List(Bag(Set(countMeasure_))), true);
    Attr(e, "owners", List(baseItem_), true);
    Attr(e, "targets", List(itemRef_, 0, -1), true);
  }

  void MakeDerivedAndInverse() {
    // Returns null and clears ok_ when the attribute is missing or not explicit. It must clear ok_
    // itself, because derived() accepts a null redeclared attribute as meaning that nothing is
    // redeclared. The static_cast relies on the IsExplicit test beside it.
    auto explicitAttr = [this](SdaiEntity* entity, const char* name) -> SdaiExplicitAttr* {
      SdaiAttr* attr = entity != nullptr ? entity->FindAttr(name) : nullptr;
      ok_ = ok_ && attr != nullptr && attr->IsExplicit();
      return attr != nullptr && attr->IsExplicit() ? static_cast<SdaiExplicitAttr*>(attr) : nullptr;
    };
    auto derived = [this](SdaiEntity* entity, const char* name, SdaiAbstractType* type, SdaiExplicitAttr* redeclared) {
      ok_ = ok_ && entity != nullptr && build_.CreateDerivedAttr(entity, name, type, redeclared) != nullptr;
    };
    // Here a null inverted attribute is an error, since an inverse cannot exist without the
    // attribute it mirrors.
    auto inverse = [this](SdaiEntity* entity, const char* name, SdaiEntity* domain, SdaiExplicitAttr* inverted,
                          bool aggregate, bool duplicates, int minimum, int maximum) {
      ok_ = ok_ && entity != nullptr && inverted != nullptr &&
            build_.CreateInverseAttr(entity, name, domain, inverted, aggregate ? 1 : 0, duplicates ? 1 : 0, minimum,
                                     maximum) != nullptr;
    };
    derived(measuredItem_, "density", real_, nullptr);
    // The lookup starts at measured_item, where the explicit quantity is declared. Afterwards the
    // name quantity belongs to two attributes, an explicit one on measured_item and a derived one
    // on part, and AttrOf has to keep them apart.
    derived(part_, "quantity", countMeasure_, explicitAttr(measuredItem_, "quantity"));
    derived(aggregateHolder_, "size", integer_, nullptr);
    // The three calls cover the three forms: a SET [1:?] without duplicates, where -1 again means
    // unbounded; a single reference, where neither bound is given; and a BAG [0:3], which allows
    // duplicates.
    inverse(baseItem_, "referrers", node_, explicitAttr(node_, "owner"), true, false, 1, -1);
    inverse(node_, "previous", node_, explicitAttr(node_, "next"), false, false, -1, -1);
    inverse(node_, "in_holders", aggregateHolder_, explicitAttr(aggregateHolder_, "members"), true, true, 0, 3);
  }

  // Not owned: the caller keeps the schema alive while building and disposes of it if Build fails.
  SdaiSchema* schema_;
  SDMDicoBuild build_;
  // Goes from true to false at the first failure and is never set back.
  bool ok_ = true;

  SdaiEntity* baseItem_ = nullptr;
  SdaiEntity* namedItem_ = nullptr;
  SdaiEntity* measuredItem_ = nullptr;
  SdaiEntity* part_ = nullptr;
  SdaiEntity* node_ = nullptr;
  SdaiEntity* valueHolder_ = nullptr;
  SdaiEntity* selectHolder_ = nullptr;
  SdaiEntity* aggregateHolder_ = nullptr;

  // The simple types without a width, shared by the types and attributes that need them. Variants
  // with a width are created where they are used.
  SdaiSimpleType* string_ = nullptr;
  SdaiSimpleType* integer_ = nullptr;
  SdaiSimpleType* real_ = nullptr;
  SdaiSimpleType* boolean_ = nullptr;
  SdaiSimpleType* logical_ = nullptr;
  SdaiSimpleType* binary_ = nullptr;

  SdaiDefinedType* label_ = nullptr;
  SdaiDefinedType* shortCode_ = nullptr;
  SdaiDefinedType* lengthMeasure_ = nullptr;
  SdaiDefinedType* positiveLength_ = nullptr;
  SdaiDefinedType* countMeasure_ = nullptr;
  SdaiDefinedType* rawData_ = nullptr;
  SdaiDefinedType* flag_ = nullptr;
  SdaiDefinedType* truth_ = nullptr;
  SdaiDefinedType* colour_ = nullptr;
  SdaiDefinedType* status_ = nullptr;
  SdaiDefinedType* point3_ = nullptr;
  SdaiDefinedType* measureValue_ = nullptr;
  SdaiDefinedType* shade_ = nullptr;
  SdaiDefinedType* itemRef_ = nullptr;
  SdaiDefinedType* anyItem_ = nullptr;
  SdaiDefinedType* shapeValue_ = nullptr;
};

// Finds an attribute that is declared by this very entity and has the kind T. A hit that belongs
// to another entity counts as missing, and so does one of another kind, for which dynamic_cast
// gives null. For part and "quantity" with T as SdaiDerivedAttr, only the redeclaration on part is
// accepted, not the explicit attribute of measured_item.
template <typename T>
T* AttrOf(SdaiEntity* entity, const char* name) {
  if (entity == nullptr) return nullptr;
  SdaiAttr* attr = entity->FindAttr(name);
  return attr != nullptr && attr->Entity() == entity ? dynamic_cast<T*>(attr) : nullptr;
}

// Null when the defined type is missing or ends in another kind of type, so a schema whose
// "colour" is not an enumeration fails Complete().
template <typename T>
T* FinalOf(SdaiDefinedType* defined) {
  return defined != nullptr ? dynamic_cast<T*>(defined->GetFinalType()) : nullptr;
}

}  // namespace

// The handles are not checked, so a fixture that is not Complete() can put null pointers into the
// list.
std::vector<SdaiEntity*> ZemFixture::ConcreteEntities() const {
  return {node.entity, part.entity, namedItem.entity, measuredItem.entity,
          valueHolder.entity, selectHolder.entity, aggregateHolder.entity};
}

// The list is kept by hand: a handle added to ZemFixture must be added here too, or its absence
// goes unnoticed and an unrelated schema could pass as the fixture.
bool ZemFixture::Complete() const {
  const void* handles[] = {
      schema, label, shortCode, lengthMeasure, positiveLength, countMeasure, rawData, flag, truth, colour, status,
      point3, measureValue, shade, itemRef, anyItem, shapeValue, colourType, statusType, measureValueType,
      shadeType, itemRefType, anyItemType, shapeValueType,
      baseItem.entity, baseItem.id, baseItem.note, baseItem.referrers,
      namedItem.entity, namedItem.name, namedItem.code,
      measuredItem.entity, measuredItem.weight, measuredItem.quantity, measuredItem.density,
      part.entity, part.finish, part.state, part.look, part.quantity,
      node.entity, node.owner, node.next, node.parent, node.payload, node.previous, node.inHolders,
      valueHolder.entity, valueHolder.text, valueHolder.shortText, valueHolder.fixedText, valueHolder.data,
      valueHolder.data32, valueHolder.whole, valueHolder.measure, valueHolder.yesNo, valueHolder.threeState,
      valueHolder.optText, valueHolder.optData, valueHolder.optWhole, valueHolder.optMeasure, valueHolder.optYesNo,
      valueHolder.optThreeState, valueHolder.length, valueHolder.truthValue, valueHolder.flagValue,
      valueHolder.raw, valueHolder.colourValue, valueHolder.stateValue,
      selectHolder.entity, selectHolder.measure, selectHolder.tint, selectHolder.target, selectHolder.anything,
      selectHolder.shape,
      aggregateHolder.entity, aggregateHolder.matrix, aggregateHolder.members, aggregateHolder.point,
      aggregateHolder.choices, aggregateHolder.names, aggregateHolder.slots, aggregateHolder.rows,
      aggregateHolder.blobs, aggregateHolder.palette, aggregateHolder.tags, aggregateHolder.states,
      aggregateHolder.deep, aggregateHolder.owners, aggregateHolder.targets, aggregateHolder.size};
  for (const void* handle : handles) {
    if (handle == nullptr) return false;
  }
  return true;
}

// A null schema gives a fixture with all handles null, which lets BuildFixture pass on a failed
// build without a check of its own.
ZemFixture FixtureOf(const SdaiSchema* schema) {
  ZemFixture f;
  if (schema == nullptr) return f;
  f.schema = const_cast<SdaiSchema*>(schema);
  auto defined = [schema](const char* name) { return schema->DefinedTypeDefinition(name); };
  f.label = defined("label");
  f.shortCode = defined("short_code");
  f.lengthMeasure = defined("length_measure");
  f.positiveLength = defined("positive_length");
  f.countMeasure = defined("count_measure");
  f.rawData = defined("raw_data");
  f.flag = defined("flag");
  f.truth = defined("truth");
  f.colour = defined("colour");
  f.status = defined("status");
  f.point3 = defined("point3");
  f.measureValue = defined("measure_value");
  f.shade = defined("shade");
  f.itemRef = defined("item_ref");
  f.anyItem = defined("any_item");
  f.shapeValue = defined("shape_value");
  // These lines depend on the handles assigned above; a defined type that was not found gives a
  // null here as well.
  f.colourType = FinalOf<SdaiEnumerationType>(f.colour);
  f.statusType = FinalOf<SdaiEnumerationType>(f.status);
  f.measureValueType = FinalOf<SdaiSelectType>(f.measureValue);
  f.shadeType = FinalOf<SdaiSelectType>(f.shade);
  f.itemRefType = FinalOf<SdaiSelectType>(f.itemRef);
  f.anyItemType = FinalOf<SdaiSelectType>(f.anyItem);
  f.shapeValueType = FinalOf<SdaiSelectType>(f.shapeValue);

  using E = SdaiExplicitAttr;
  using D = SdaiDerivedAttr;
  using I = SdaiInverseAttr;
  auto entity = [schema](const char* name) { return schema->EntityDefinition(name); };

  // The variable e is reused for each entity in turn. If an entity is missing, e is null and
  // AttrOf leaves all of its attributes null, so no lookup needs its own check.
  SdaiEntity* e = f.baseItem.entity = entity("base_item");
  f.baseItem.id = AttrOf<E>(e, "id");
  f.baseItem.note = AttrOf<E>(e, "note");
  f.baseItem.referrers = AttrOf<I>(e, "referrers");

  e = f.namedItem.entity = entity("named_item");
  f.namedItem.name = AttrOf<E>(e, "name");
  f.namedItem.code = AttrOf<E>(e, "code");

  e = f.measuredItem.entity = entity("measured_item");
  f.measuredItem.weight = AttrOf<E>(e, "weight");
  f.measuredItem.quantity = AttrOf<E>(e, "quantity");
  f.measuredItem.density = AttrOf<D>(e, "density");

  e = f.part.entity = entity("part");
  f.part.finish = AttrOf<E>(e, "finish");
  f.part.state = AttrOf<E>(e, "state");
  f.part.look = AttrOf<E>(e, "look");
  f.part.quantity = AttrOf<D>(e, "quantity");

  e = f.node.entity = entity("node");
  f.node.owner = AttrOf<E>(e, "owner");
  f.node.next = AttrOf<E>(e, "next");
  f.node.parent = AttrOf<E>(e, "parent");
  f.node.payload = AttrOf<E>(e, "payload");
  f.node.previous = AttrOf<I>(e, "previous");
  f.node.inHolders = AttrOf<I>(e, "in_holders");

  e = f.valueHolder.entity = entity("value_holder");
  auto& v = f.valueHolder;
  v.text = AttrOf<E>(e, "text");
  v.shortText = AttrOf<E>(e, "short_text");
  v.fixedText = AttrOf<E>(e, "fixed_text");
  v.data = AttrOf<E>(e, "data");
  v.data32 = AttrOf<E>(e, "data32");
  v.whole = AttrOf<E>(e, "whole");
  v.measure = AttrOf<E>(e, "measure");
  v.yesNo = AttrOf<E>(e, "yes_no");
  v.threeState = AttrOf<E>(e, "three_state");
  v.optText = AttrOf<E>(e, "opt_text");
  v.optData = AttrOf<E>(e, "opt_data");
  v.optWhole = AttrOf<E>(e, "opt_whole");
  v.optMeasure = AttrOf<E>(e, "opt_measure");
  v.optYesNo = AttrOf<E>(e, "opt_yes_no");
  v.optThreeState = AttrOf<E>(e, "opt_three_state");
  v.length = AttrOf<E>(e, "length");
  v.truthValue = AttrOf<E>(e, "truth_value");
  v.flagValue = AttrOf<E>(e, "flag_value");
  v.raw = AttrOf<E>(e, "raw");
  v.colourValue = AttrOf<E>(e, "colour_value");
  v.stateValue = AttrOf<E>(e, "state_value");

  e = f.selectHolder.entity = entity("select_holder");
  f.selectHolder.measure = AttrOf<E>(e, "measure");
  f.selectHolder.tint = AttrOf<E>(e, "tint");
  f.selectHolder.target = AttrOf<E>(e, "target");
  f.selectHolder.anything = AttrOf<E>(e, "anything");
  f.selectHolder.shape = AttrOf<E>(e, "shape");

  e = f.aggregateHolder.entity = entity("aggregate_holder");
  auto& a = f.aggregateHolder;
  a.matrix = AttrOf<E>(e, "matrix");
  a.members = AttrOf<E>(e, "members");
  a.point = AttrOf<E>(e, "point");
  a.choices = AttrOf<E>(e, "choices");
  a.names = AttrOf<E>(e, "names");
  a.slots = AttrOf<E>(e, "slots");
  a.rows = AttrOf<E>(e, "rows");
  a.blobs = AttrOf<E>(e, "blobs");
  a.palette = AttrOf<E>(e, "palette");
  a.tags = AttrOf<E>(e, "tags");
  a.states = AttrOf<E>(e, "states");
  a.deep = AttrOf<E>(e, "deep");
  a.owners = AttrOf<E>(e, "owners");
  a.targets = AttrOf<E>(e, "targets");
  a.size = AttrOf<D>(e, "size");
  return f;
}

SdaiSchema* BuildFixtureSchema(const char* name) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* existing = dictionary->GetSchemaDefinition(name != nullptr ? name : "")) {
    // A schema of that name may come from elsewhere, so it is accepted only when every handle
    // resolves. The test covers names and kinds, not bounds, widths or optionality.
    return FixtureOf(existing).Complete() ? existing : nullptr;
  }
  // Owned here until the dictionary accepts it, so every early return below deletes the unfinished
  // schema.
  std::unique_ptr<SdaiSchema> schema(SdaiSchema::Create(name));
  if (schema == nullptr) return nullptr;
  // The builder is a temporary and is gone at the end of this statement, before the dictionary is
  // touched.
  if (!FixtureBuilder(schema.get()).Build()) return nullptr;
  // Declared only after the build has succeeded, so a failed build never unlocks the dictionary.
  // Because it is destroyed before the older local schema, a refused schema is deleted after the
  // unlock has ended.
  ZemSdaiDictionaryUnlock unlock;
  if (dictionary->Add(schema.get()) != 0) return nullptr;
  // After a successful Add the dictionary holds the pointer, so ownership is given up here;
  // keeping it would delete a registered schema.
  return schema.release();
}

ZemFixture BuildFixture(const char* name) { return FixtureOf(BuildFixtureSchema(name)); }
