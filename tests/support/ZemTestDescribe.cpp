/*
 * Turns SDAI values and type objects into short readable text. DescribeValue starts with an empty
 * string and hands it by reference to Describe, which switches on the type code, calls itself for
 * the content of a select and goes through DescribeAggregate for the members of an aggregate. The
 * length of that one shared string is the budget that ends both the loops and the recursion.
 * DescribeType works apart from this: it returns separate strings, has no length limit and
 * recurses through the element types of aggregates.
 */
#include "ZemTestDescribe.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SdaiAggregates.h"
#include "SdaiModel.h"

namespace {

// Counted in bytes over the whole output, not per value. It is a soft limit while text is being
// added; the end of Describe enforces it.
constexpr std::size_t kDescriptionLimit = 160;
void AppendReal(std::string& out, double value) {
  // The general conversion below would drop the payload of a NaN, so its 64 bits are written in
  // hex and two different NaNs stay distinguishable in a message.
  if (std::isnan(value)) {
    char hex[17];
    auto [end, error] = std::to_chars(hex, hex + sizeof hex, std::bit_cast<std::uint64_t>(value), 16);
    out += "NaN(0x";
    out.append(hex, end);
    out += ')';
    return;
  }
  // Without a precision, to_chars gives the shortest text that reads back as the same double, at
  // most 24 characters. It writes no terminator, hence the append up to end. A real 1.0 comes out
  // as 1, like the integer.
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

void AppendText(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  out += '\'';
}

// Declared ahead because Describe and DescribeAggregate call each other.
void Describe(std::string& out, const SdaiPrimitiveH& value);

void DescribeAggregate(std::string& out, const SdaiAggrInstance* aggregate) {
  if (aggregate == nullptr) {
    out += "null aggregate";
    return;
  }
  out += aggregate->GetAggrTypeName().View();
  out += '(';
  // An aggregate of another class still gets its type name, followed by empty parentheses.
  const auto* members = dynamic_cast<const ZemSdaiValueAggr*>(aggregate);
  const int count = aggregate->GetMemberCount(0);
  for (int index = 0; members != nullptr && index < count && out.size() < kDescriptionLimit; ++index) {
    if (index > 0) out += ", ";
    if (members->TestByIndex(index)) {
      Describe(out, members->GetByIndex(index));
    } else {
      out += '?';
    }
  }
  out += ')';
}

void Describe(std::string& out, const SdaiPrimitiveH& value) {
  // Stops nested selects and aggregates once the budget is spent. The closing bracket added by the
  // caller then pushes the text over the limit, so the cut is still marked with dots.
  if (out.size() >= kDescriptionLimit) return;
  switch (value.UnderlyingTypeCode()) {
    case sdaiNO_VALUE:
      out += "unset";
      break;
    case sdaiINTEGER:
      out += std::to_string(static_cast<int>(value));
      break;
    case sdaiREAL:
      AppendReal(out, static_cast<double>(value));
      break;
    case sdaiBOOLEAN:
      out += static_cast<const SdaiBoolean&>(value).value() ? ".T." : ".F.";
      break;
    case sdaiLOGICAL: {
      const SdaiLogical::Value logical = static_cast<const SdaiLogical&>(value).value();
      out += logical == SdaiLogical::True ? ".T." : logical == SdaiLogical::False ? ".F." : ".U.";
      break;
    }
    case sdaiSTRING:
      AppendText(out, static_cast<const SdaiString&>(value).View());
      break;
    case sdaiBINARY: {
      const SdaiBinary& binary = value;
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '"';
      for (int k = 0; k < binary.length() && out.size() < kDescriptionLimit; ++k) {
        // High half of the byte first: a byte of 10 is written as 0A.
        out += kHex[binary.getAtRaw(k) >> 4];
        out += kHex[binary.getAtRaw(k) & 15];
      }
      out += "\" (";
      out += std::to_string(binary.length());
      out += " bytes)";
      break;
    }
    case sdaiENUMERATION: {
      const SdaiEnum& enumeration = value;
      out += '.';
      if (enumeration.Name().empty()) {
        out += "position ";
        out += std::to_string(static_cast<int>(enumeration));
      } else {
        out += enumeration.Name();
      }
      out += '.';
      break;
    }
    case sdaiSELECT: {
      const SdaiSelectH& select = value;
      out += select.UnderlyingTypeName().View();
      out += '(';
      Describe(out, select.getValue());
      out += ')';
      break;
    }
    case sdaiINSTANCE: {
      const SdaiAppInstance* instance = value;
      if (instance == nullptr) {
        out += "null instance";
      } else {
        out += '#';
        out += std::to_string(instance->InstanceName());
      }
      break;
    }
    case sdaiAGGR:
      DescribeAggregate(out, static_cast<SdaiAggrInstance*>(value));
      break;
    default:
      out += "value of code ";
      out += std::to_string(static_cast<int>(value.UnderlyingTypeCode()));
      break;
  }
  // Runs at each nesting level. If a member was cut to 160 plus three dots, the bracket after it
  // makes 164, and the enclosing call cuts back to 160 and adds the dots once more, so they never
  // pile up.
  if (out.size() > kDescriptionLimit) {
    out.resize(kDescriptionLimit);
    out += "...";
  }
}

std::string Bound(const std::optional<int>& bound) { return bound ? std::to_string(*bound) : "?"; }

}  // namespace

std::string DescribeValue(const SdaiPrimitiveH& value) {
  std::string out;
  Describe(out, value);
  return out;
}

std::string DescribeType(const SdaiAbstractType* type) {
  if (type == nullptr) return "(no type)";
  switch (type->Kind()) {
    case ZemSdaiTypeKind::Simple: {
      std::string text;
      // -1 stands for no declared width, so a width of 0 would still be printed.
      int width = -1;
      bool fixed = false;
      if (const auto* string = dynamic_cast<const SdaiStringType*>(type)) {
        text = "STRING";
        width = string->TestWidth() ? string->Width() : -1;
        fixed = string->Fixed();
      } else if (const auto* binary = dynamic_cast<const SdaiBinaryType*>(type)) {
        text = "BINARY";
        width = binary->TestWidth() ? binary->Width() : -1;
        fixed = binary->Fixed();
      } else {
        constexpr const char* kNames[] = {"?", "INTEGER", "REAL", "BOOLEAN", "LOGICAL", "STRING", "BINARY"};
        const int code = static_cast<const SdaiSimpleType*>(type)->Code();
        text = code >= 1 && code <= 6 ? kNames[code] : kNames[0];
      }
      if (width >= 0) {
        text += '(';
        text += std::to_string(width);
        text += ')';
      }
      if (fixed) text += " FIXED";
      return text;
    }
    case ZemSdaiTypeKind::Entity:
    case ZemSdaiTypeKind::Defined:
      // Named types end the recursion: a defined type shows its name, not its underlying type.
      return std::string(static_cast<const SdaiNamedType*>(type)->Name().View());
    case ZemSdaiTypeKind::Enumeration: {
      const ZemListValZemUnicodeString& elements = static_cast<const SdaiEnumerationType*>(type)->Elements();
      std::string text = "ENUMERATION OF (";
      // These lists count from 1, unlike the vector of selections below.
      for (int position = 1; position <= elements.Size(); ++position) {
        if (position > 1) text += ", ";
        text += elements[position].View();
      }
      return text + ")";
    }
    case ZemSdaiTypeKind::Select: {
      std::string text = "SELECT (";
      const auto& selections = static_cast<const SdaiSelectType*>(type)->Selections();
      for (std::size_t k = 0; k < selections.size(); ++k) {
        if (k > 0) text += ", ";
        text += selections[k]->Name().View();
      }
      return text + ")";
    }
    case ZemSdaiTypeKind::Aggregate: {
      const auto* aggregate = static_cast<const SdaiAggrType*>(type);
      std::string text = aggregate->AggrTypeName();
      // With only an upper bound of 5 this gives [0:5]; an upper bound without a value prints as a
      // question mark.
      if (aggregate->TestLower() || aggregate->TestUpper()) {
        text += " [" + Bound(aggregate->TestLower() ? aggregate->Bounds().lower : 0) + ":" +
                Bound(aggregate->Bounds().upper) + "]";
      }
      text += " OF ";
      if (aggregate->Sparse()) text += "OPTIONAL ";
      // The members of a set are distinct by definition, so UNIQUE would add nothing there.
      if (aggregate->Unique() && aggregate->GetAggrKind() != SdaiAggrType::AggrKind::Set) text += "UNIQUE ";
      return text + DescribeType(aggregate->Element_type());
    }
  }
  return "(unknown type)";
}
