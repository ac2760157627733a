// The exchange-file writer: the header, then every instance in the order of its name, each record's attributes in
// exchange order read straight from the instance's slots. One dispatch over value kinds writes every value, in
// attributes, aggregates and selects alike. Aggregates and selects nest at most kMaxNesting deep.

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "ExchangeFiles.h"
#include "ExchangeMessages.h"
#include "ExchangePlan.h"
#include "ExchangeReportInternal.h"
#include "ExchangeText.h"
#include "ZemExchangeFile.h"

namespace {

using namespace ZemExchangeDetail;

// An attribute's own value stands at depth 0, and each aggregate level or select on the way down
// adds one. A value at depth 64 is still written; one at depth 65 ends the writing with an error,
// which bounds the recursion of Value, Aggregate and Select.
constexpr int kMaxNesting = 64;
// Room reserved for the text, per instance, before writing; the string grows past it when needed.
constexpr std::size_t kBytesPerInstance = 96;

// Builds the text of one model by appending to the caller's string. Run drives Header and then
// Instance, Instance calls Record for each record of the plan, and Record hands each slot to
// Value, which recurses through Aggregate and Select. A false result travels straight up and stops
// the writing. An object serves one Run: untypedValues_ is never reset, so a second Run would
// still be refused for the first one's values.
class Writer {
 public:
  Writer(const SdaiModel& model, const ZemExchangeHeader& header, std::string& text, ZemExchangeReport& report)
      : model_(model), header_(header), text_(text), report_(report),
        plan_(BorrowSchemaPlan(model.Underlying_schema())) {}

  bool Run() {
    text_.clear();
    if (plan_->Schema() == nullptr) return Fail(ExchangeMessage::kWriteNoSchema);
    // The instances lie grouped by extent, so they are gathered here and sorted as one list. A
    // model without contents skips this and still gives a complete text with an empty DATA
    // section.
    std::vector<const SdaiAppInstance*> instances;
    if (model_.TestContents()) {
      instances.reserve(model_.Contents()->InstanceTotal());
      for (const SdaiEntityExtents* extent : model_.Contents()->Extents()) {
        for (const SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
      }
    }
    std::sort(instances.begin(), instances.end(), [](const SdaiAppInstance* first, const SdaiAppInstance* second) {
      return first->InstanceName() < second->InstanceName();
    });
    // For 1000 instances this reserves 97,024 bytes: 96 for each and 1024 for the header and the
    // section lines.
    text_.reserve(instances.size() * kBytesPerInstance + 1024);
    if (!Header()) return false;
    text_ += "DATA;\n";
    for (const SdaiAppInstance* instance : instances) {
      if (!Instance(*instance)) return false;
    }
    text_ += "ENDSEC;\nEND-ISO-10303-21;\n";
    // The text is complete at this point even when untyped values were met, but each of them
    // stands in it as $, so the result is false.
    return untypedValues_ == 0;
  }

 private:
  // Returns false in every case, so that a caller can end with "return Fail(...)" or "x ||
  // Fail(...)". While the header is written current_ is still 0, so header errors carry no
  // instance name.
  bool Fail(std::string_view message) {
    AddError(report_, kWriterModule, __LINE__,
             {std::string(model_.Name().View()), 0, 0, current_, std::string(message)});
    return false;
  }
  // A select value whose defined type cannot be told is reported with its attribute, and the writing goes on (the
  // value written as $), so that the report names every such value; the text is refused at the end all the same.
  void Untyped() {
    // Unlike Fail this returns nothing, and the caller goes on. The $ keeps the value's place
    // between the commas, and the count makes Run return false at the end.
    ++untypedValues_;
    std::string message(ExchangeMessage::kWriteUntyped);
    if (attribute_ != nullptr) {
      message += ": ";
      message += currentKeyword_;
      message += '.';
      message += attribute_->Name().View();
    }
    AddError(report_, kWriterModule, __LINE__, {std::string(model_.Name().View()), 0, 0, current_, message});
    text_.push_back('$');
  }

  // AppendString adds nothing when it fails, but what was written before the string stays in
  // text_.
  bool String(std::string_view value) { return AppendString(value, text_) || Fail(ExchangeMessage::kWriteNotUtf8); }
  bool StringList(const std::vector<std::string>& values) {
    text_.push_back('(');
    for (std::size_t at = 0; at < values.size(); ++at) {
      if (at > 0) text_.push_back(',');
      if (!String(values[at])) return false;
    }
    text_.push_back(')');
    return true;
  }

  // One header entity: its keyword and its parameters, each a string or a list of strings.
  struct HeaderParameter {
    // Exactly one of the two pointers is set. HeaderEntity takes the string when `text` is set and
    // otherwise dereferences `list` without a test.
    const std::string* text = nullptr;
    const std::vector<std::string>* list = nullptr;
  };
  bool HeaderEntity(std::string_view keyword, std::initializer_list<HeaderParameter> parameters) {
    text_ += keyword;
    text_.push_back('(');
    bool first = true;
    for (const HeaderParameter& parameter : parameters) {
      if (!first) text_.push_back(',');
      first = false;
      if (!(parameter.text != nullptr ? String(*parameter.text) : StringList(*parameter.list))) return false;
    }
    text_ += ");\n";
    return true;
  }

  bool Header() {
    // A local copy, because the FILE_SCHEMA parameter keeps a pointer to it until HeaderEntity
    // returns. Without identifiers in the header, the model's own schema name becomes the one
    // entry of the list.
    const std::vector<std::string> schemas =
        header_.schemaIdentifiers.empty() ? std::vector<std::string>{std::string(model_.SchemaName().View())}
                                          : header_.schemaIdentifiers;
    text_ += "ISO-10303-21;\nHEADER;\n";
    const bool written =
        HeaderEntity("FILE_DESCRIPTION", {{nullptr, &header_.description}, {&header_.implementationLevel, nullptr}}) &&
        HeaderEntity("FILE_NAME", {{&header_.name, nullptr},
                                   {&header_.timeStamp, nullptr},
                                   {nullptr, &header_.author},
                                   {nullptr, &header_.organization},
                                   {&header_.preprocessorVersion, nullptr},
                                   {&header_.originatingSystem, nullptr},
                                   {&header_.authorization, nullptr}}) &&
        HeaderEntity("FILE_SCHEMA", {{nullptr, &schemas}});
    text_ += "ENDSEC;\n";
    return written;
  }

  // A simple instance comes out as #12=A(...); and a complex one as #12=(A(...)B(...)); with its
  // partial records side by side and no comma between them.
  bool Instance(const SdaiAppInstance& instance) {
    // Set before anything is written, since Fail and Untyped report this name.
    current_ = instance.InstanceName();
    text_.push_back('#');
    AppendInteger(current_, text_);
    text_.push_back('=');
    const EntityPlan& plan = plan_->Plan(instance.GetEntity());
    if (!plan.complex) {
      if (!Record(plan.simple, instance)) return false;
    } else {
      text_.push_back('(');
      for (const RecordPlan& record : plan.partials) {
        if (!Record(record, instance)) return false;
      }
      text_.push_back(')');
    }
    text_ += ";\n";
    return true;
  }

  // The plan's order decides the order in the text, and attribute.slot says where each value lies,
  // so `at` must not be used to index the slots. A derived attribute gives * without its slot
  // being read: three attributes, the second derived and the third unset, give A(1,*,$).
  bool Record(const RecordPlan& record, const SdaiAppInstance& instance) {
    text_ += record.keyword;
    text_.push_back('(');
    const SdaiValueSlot* slots = instance.Slots();
    for (std::size_t at = 0; at < record.attributes.size(); ++at) {
      if (at > 0) text_.push_back(',');
      const AttributePlan& attribute = record.attributes[at];
      // Both are set before Value runs, because Untyped, however deep in the value, names the
      // attribute from them.
      attribute_ = attribute.attribute;
      currentKeyword_ = record.keyword;
      if (attribute.derived) {
        text_.push_back('*');
      } else if (!Value(slots[attribute.slot], 0)) {
        return false;
      }
    }
    text_.push_back(')');
    return true;
  }

  // The value a slot holds (of an instance, an aggregate or a select).
  bool Value(const SdaiValueSlot& slot, int depth) {
    if (depth > kMaxNesting) return Fail(ExchangeMessage::kWriteTooDeep);
    switch (slot.code) {
      case sdaiINTEGER:
        AppendInteger(static_cast<int>(slot.payload.integer), text_);
        return true;
      case sdaiREAL:
        return AppendReal(slot.payload.real, text_) || Fail(ExchangeMessage::kNotFinite);
      case sdaiBOOLEAN:
        text_ += slot.aux != 0 ? ".T." : ".F.";
        return true;
      case sdaiLOGICAL: {
        const SdaiLogical::Value logical = SdaiLogical(static_cast<int>(slot.aux)).value();
        // Whatever is neither true nor false is written as unknown.
        text_ += logical == SdaiLogical::True ? ".T." : logical == SdaiLogical::False ? ".F." : ".U.";
        return true;
      }
      case sdaiSTRING:
        return String(ZemSdaiSlot::Text(slot));
      case sdaiBINARY:
        AppendBinary(SdaiBinary(ZemSdaiSlot::Bytes(slot), ZemSdaiSlot::ByteCount(slot)), text_);
        return true;
      case sdaiENUMERATION: {
        const SdaiEnum enumeration(static_cast<const SdaiEnumerationType*>(slot.payload.pointer), slot.aux);
        const std::string_view name = enumeration.Name();
        // An enumeration value for which no item name is found ends the writing, as nothing could
        // stand between the points.
        if (name.empty()) return Fail(ExchangeMessage::kWriteNoValue);
        text_.push_back('.');
        AppendKeyword(name, text_);
        text_.push_back('.');
        return true;
      }
      case sdaiSELECT:
        return Select(slot, depth);
      case sdaiINSTANCE: {
        const auto* instance = static_cast<const SdaiAppInstance*>(slot.payload.pointer);
        if (instance == nullptr) {
          text_.push_back('$');
          return true;
        }
        // A reference is only the name of the instance, so it may point forward or back in the
        // file, and the instance's attributes are not visited. Cycles between instances therefore
        // cause no recursion.
        text_.push_back('#');
        AppendInteger(instance->InstanceName(), text_);
        return true;
      }
      case sdaiAGGR:
        return Aggregate(static_cast<const SdaiAggrInstance*>(slot.payload.pointer), depth);
      // An unset slot has code 0 and comes here, as does a code without a case above.
      default:
        text_.push_back('$');
        return true;
    }
  }

  // A null pointer is a set value without an aggregate and gives (), where an unset slot gives $.
  // An aggregate that is not a value aggregate is refused.
  bool Aggregate(const SdaiAggrInstance* aggregate, int depth) {
    text_.push_back('(');
    if (const auto* members = dynamic_cast<const ZemSdaiValueAggr*>(aggregate)) {
      const ZemSdaiMembers slots = members->Members();
      for (std::size_t at = 0; at < slots.size(); ++at) {
        if (at > 0) text_.push_back(',');
        // The member is a temporary slot made by operator[], which lives until this call returns,
        // so nothing below may keep a reference to it. An unset array position keeps its place:
        // (1,$,3).
        if (!Value(slots[at], depth + 1)) return false;
      }
    } else if (aggregate != nullptr) {
      return Fail(ExchangeMessage::kWriteNoValue);
    }
    text_.push_back(')');
    return true;
  }

  // The value at the end of the chain of nested selects, written as a reference or as a typed parameter. `outer`
  // is a slot that holds a select.
  bool Select(const SdaiValueSlot& outer, int depth) {
    const SdaiValueSlot* select = &outer;
    // Follows the chain in a loop and counts each step as a level of nesting. Afterwards `select`
    // is the innermost select, and only its type name is written; the outer selects leave no trace
    // in the text.
    while (ZemSdaiSlot::StoredSelect(*select).value.code == sdaiSELECT) {
      if (++depth > kMaxNesting) return Fail(ExchangeMessage::kWriteTooDeep);
      select = &ZemSdaiSlot::StoredSelect(*select).value;
    }
    const ZemSdaiStoredSelect& stored = ZemSdaiSlot::StoredSelect(*select);
    const SdaiValueSlot& held = stored.value;
    switch (held.code) {
      case 0:  // holds nothing
      case sdaiINSTANCE:
        // A reference needs no type name and is written plainly, #12, and an empty select becomes
        // $.
        return Value(held, depth + 1);
      case sdaiAGGR:
        return Fail(ExchangeMessage::kWriteSelectAggregate);
      default:
        break;
    }
    std::string_view typeName = ZemSdaiSlot::SelectTypeName(*select);
    // The type name stored with the value comes first; only without one is it sought among the
    // select's choices. A real 2.5 then comes out as the type's keyword followed by (2.5).
    if (typeName.empty() && !OnlyChoiceOfKind(stored, typeName)) {
      Untyped();
      // True although the value could not be written, so that later untyped values are reported in
      // the same run.
      return true;
    }
    AppendKeyword(typeName, text_);
    text_.push_back('(');
    if (!Value(held, depth + 1)) return false;
    text_.push_back(')');
    return true;
  }

  // A plain value given without its defined type is written with the select's one choice of that kind, when there
  // is exactly one; otherwise its type cannot be told.
  static bool OnlyChoiceOfKind(const ZemSdaiStoredSelect& select, std::string_view& typeName) {
    // With the choices length (REAL) and label (STRING), a held real gives length. With a second
    // REAL type among them the answer is false.
    if (select.type == nullptr) return false;
    const SdaiNamedType* found = nullptr;
    for (const SdaiNamedType* choice : select.type->Selections()) {
      const SdaiAbstractType* final = FinalType(choice);
      // Only a defined type that ends in a simple type counts, so entities, nested selects,
      // enumerations and aggregates are passed over. The codes must be equal: an integer does not
      // match a REAL choice.
      if (choice->Kind() != ZemSdaiTypeKind::Defined || final == nullptr || final->Kind() != ZemSdaiTypeKind::Simple ||
          final->ValueTypeCode() != select.value.code) {
        continue;
      }
      if (found != nullptr) return false;
      found = choice;
    }
    if (found == nullptr) return false;
    typeName = found->Name().View();
    return true;
  }

  const SdaiModel& model_;
  const ZemExchangeHeader& header_;
  std::string& text_;
  ZemExchangeReport& report_;
  LentSchemaPlan plan_;
  unsigned current_ = 0;
  // The attribute being written, and the keyword of its record.
  const SdaiExplicitAttr* attribute_ = nullptr;
  std::string_view currentKeyword_;
  // The number of values that Untyped wrote as $; any at all makes Run return false.
  std::size_t untypedValues_ = 0;
};

}  // namespace

// Replaces what `text` held. After a false result it may hold an incomplete text, or a whole one
// with $ for untyped values, and must not be used as a file.
bool ZemWriteExchangeText(const SdaiModel& model, const ZemExchangeHeader& header, std::string& text,
                          ZemExchangeReport& report) {
  return Writer(model, header, text, report).Run();
}

// The whole text is built in memory first, so a model that cannot be written leaves the file at
// `path` untouched. An error in writing the file is reported under the path, where the writer's
// own errors carry the model's name.
bool ZemWriteExchangeFile(const SdaiModel& model, const ZemExchangeHeader& header, const std::string& path,
                          ZemExchangeReport& report) {
  std::string text;
  if (!ZemWriteExchangeText(model, header, text, report)) return false;
  const std::string problem = WriteWholeFile(path, text);
  if (!problem.empty()) {
    AddError(report, kWriterModule, __LINE__,
             {path, 0, 0, 0, std::string(ExchangeMessage::kCannotWrite) + ": " + problem});
    return false;
  }
  return true;
}
