// Aggregates of strings, enumerations and selects restored member by member straight into their member slots. A set
// passes over a member equal to one it holds already and over one that its element type does not admit, exactly as
// adding the member to it would; a list fails at the latter. The bytes are edited so that members repeat or stray,
// which no writer writes, and the restored model is compared with the model that exchange text of the members left
// reads into, whose sets are filled by AddMember.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZemSdaiExchange.h"
#include "ZemTestExchange.h"
#include "ZemTestCompare.h"
#include "rollarea_models.h"

namespace {

constexpr const char* kSchemaName = "ROLL_SETS";

constexpr const char* kSchemaText = R"(SCHEMA ROLL_SETS;
TYPE label = STRING; END_TYPE;
TYPE code = STRING; END_TYPE;
TYPE tone = ENUMERATION OF (red, green, blue); END_TYPE;
TYPE pick = SELECT (label, code, tone, item); END_TYPE;
ENTITY item; END_ENTITY;
ENTITY stray; END_ENTITY;
ENTITY holder;
  labels : OPTIONAL SET OF label;
  tones : OPTIONAL SET OF tone;
  picks : OPTIONAL SET OF pick;
  listed : OPTIONAL LIST OF pick;
  tone_list : OPTIONAL LIST OF tone;
END_ENTITY;
END_SCHEMA;
)";

// The instances: the holder, kItems items and a stray, named in the order of their keys (which are 1, 2, ... in the
// order of the names), the holder first (its references make the items as they are read) or last.
constexpr int kItems = 20;
struct Layout {
  int holder;
  int firstItem;
  int stray;
};
constexpr Layout kHolderFirst{1, 2, kItems + 2};
constexpr Layout kHolderLast{kItems + 2, 1, kItems + 1};
constexpr const char* kAttributes[] = {"labels", "tones", "picks", "listed", "tone_list"};

// `value` as the holder's attribute `attribute`, every other one unset.
std::string HolderRecord(int name, const std::string& attribute, const std::string& value) {
  std::string record = "#" + std::to_string(name) + "=HOLDER(";
  for (const char* each : kAttributes) {
    if (each != kAttributes[0]) record += ",";
    record += attribute == each ? value : "$";
  }
  return record + ");\n";
}

std::string Exchange(const Layout& layout, const std::string& attribute, const std::string& value) {
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('ROLL_SETS'));\nENDSEC;\nDATA;\n";
  if (layout.holder < layout.firstItem) text += HolderRecord(layout.holder, attribute, value);
  for (int item = 0; item < kItems; ++item) text += "#" + std::to_string(layout.firstItem + item) + "=ITEM();\n";
  text += "#" + std::to_string(layout.stray) + "=STRAY();\n";
  if (layout.holder > layout.firstItem) text += HolderRecord(layout.holder, attribute, value);
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string Joined(const std::vector<std::string>& members) {
  std::string joined = "(";
  for (const std::string& member : members) joined += (joined.size() > 1 ? "," : "") + member;
  return joined + ")";
}

std::vector<std::string> Labels(int count, bool typed) {
  std::vector<std::string> labels;
  for (int k = 0; k < count; ++k) {
    const std::string text = std::string("'lab-") + static_cast<char>('0' + k / 10) + static_cast<char>('0' + k % 10) + "'";
    labels.push_back(typed ? "LABEL(" + text + ")" : text);
  }
  return labels;
}

std::vector<std::string> Items(const Layout& layout) {
  std::vector<std::string> items;
  for (int k = 0; k < kItems; ++k) items.push_back("#" + std::to_string(layout.firstItem + k));
  return items;
}

std::vector<std::string> Without(std::vector<std::string> members, std::initializer_list<std::size_t> indexes) {
  std::vector<std::size_t> sorted(indexes);
  std::sort(sorted.rbegin(), sorted.rend());
  for (const std::size_t index : sorted) members.erase(members.begin() + static_cast<std::ptrdiff_t>(index));
  return members;
}

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// A reference (34) to the instance of key `key`, and an enumeration value (33) at `position`.
Bytes Reference(int key) { return {34, static_cast<std::uint8_t>(key), 0, 0, 0}; }
Bytes Enumerator(int position) { return {33, static_cast<std::uint8_t>(position), 0, 0, 0}; }
Bytes Then(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// One change of the rolled bytes: the one place where `before` lies, followed by `then`, takes `after`.
struct Edit {
  Bytes before;
  Bytes after;
  Bytes then = {};
};

struct Case {
  const char* name;
  const char* attribute;
  std::vector<std::string> written;   // the members in the exchange text rolled
  std::vector<Edit> edits;            // made to the rolled bytes
  std::vector<std::string> restored;  // the members the restored model holds; ignored when it fails
  bool fails = false;
};

std::vector<Case> Cases(const Layout& layout) {
  const std::vector<std::string> labels = Labels(20, false);
  const std::vector<std::string> items = Items(layout);
  std::vector<std::string> itemsAndLabels = items;
  for (const std::string& label : Labels(20, true)) itemsAndLabels.push_back(label);
  const auto item = [&](int k) { return items[static_cast<std::size_t>(k)]; };
  // A reference to item k.
  const auto to = [&](int k) { return Reference(layout.firstItem + k); };
  return {
      {"a string set keeps one of equal strings", "labels", Labels(3, false), {{Text("lab-01"), Text("lab-00")}},
       Without(Labels(3, false), {1})},
      // Sets of 16 members and more tell duplicates by a lookup, smaller ones by a scan.
      {"a large string set keeps one of equal strings, before and after its lookup is made", "labels", labels,
       {{Text("lab-10"), Text("lab-02")}, {Text("lab-19"), Text("lab-17")}}, Without(labels, {10, 19})},
      {"an enumeration set keeps one of equal enumerators", "tones", {".GREEN.", ".BLUE.", ".RED."},
       {{Enumerator(3), Enumerator(2), Enumerator(1)}}, {".GREEN.", ".RED."}},
      {"an enumeration set passes over a position outside the enumeration", "tones", {".GREEN.", ".BLUE."},
       {{Enumerator(3), Enumerator(9)}}, {".GREEN."}},
      {"an enumeration list fails at a position outside the enumeration", "tone_list", {".GREEN.", ".BLUE."},
       {{Enumerator(3), Enumerator(9)}}, {}, true},
      {"a select set keeps one of equal typed strings", "picks", {"LABEL('lab-00')", "LABEL('lab-01')", item(0)},
       {{Text("lab-01"), Text("lab-00")}}, {"LABEL('lab-00')", item(0)}},
      {"a select set keeps equal strings held through different types", "picks", {"LABEL('lab-00')", "CODE('lab-01')"},
       {{Text("lab-01"), Text("lab-00")}}, {"LABEL('lab-00')", "CODE('lab-00')"}},
      {"a select set keeps one of equal enumerators", "picks", {"TONE(.RED.)", item(0), "TONE(.BLUE.)"},
       {{Enumerator(3), Enumerator(1)}}, {"TONE(.RED.)", item(0)}},
      {"a select set keeps one of a referenced instance", "picks", {item(0), item(1), "LABEL('lab-00')"},
       {{Then(to(0), to(1)), Then(to(0), to(0))}}, {item(0), "LABEL('lab-00')"}},
      {"a large select set keeps one of a referenced instance and of a typed string", "picks", itemsAndLabels,
       {{Then(to(18), to(19)), Then(to(18), to(2))}, {Text("lab-18"), Text("lab-01")}},
       Without(itemsAndLabels, {19, 38})},
      {"a select set passes over an instance that the select does not admit", "picks", {item(0), item(1)},
       {{Then(to(0), to(1)), Then(to(0), Reference(layout.stray))}}, {item(0)}},
      {"a select list fails at an instance that the select does not admit", "listed", {item(0), item(1)},
       {{Then(to(0), to(1)), Then(to(0), Reference(layout.stray))}}, {}, true},
      {"a select list keeps every member, in order", "listed",
       {item(1), "LABEL('lab-00')", item(0), item(1), "TONE(.RED.)"},
       {}, {item(1), "LABEL('lab-00')", item(0), item(1), "TONE(.RED.)"}},
  };
}

void Apply(Bytes& bytes, const Edit& edit) {
  const Bytes whole = Then(edit.before, edit.then);
  const auto at = std::search(bytes.begin(), bytes.end(), whole.begin(), whole.end());
  ASSERT_NE(at, bytes.end());
  ASSERT_EQ(std::search(at + 1, bytes.end(), whole.begin(), whole.end()), bytes.end()) << "the bytes lie in one place";
  const Bytes replaced = Then(edit.after, edit.then);
  std::copy(replaced.begin(), replaced.end(), at);
}

class RollAreaSets : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(kSchemaName) != nullptr) return;
    ZemExchangeReport report;
    ASSERT_NE(ZemReadExpressText(kSchemaText, "roll_sets.exp", report), nullptr) << report.ErrorText();
  }
  void SetUp() override { repository_ = SdaiSession::OpenSession()->OpenVolatileModelRepo("ROLL_SETS_REPO"); }
  void TearDown() override {
    while (!repository_->Models().empty()) repository_->DeleteModel(repository_->Models().back());
  }
  SdaiModel* Read(const std::string& text, const char* name) { return ZemTestReadExchange(text, name, *repository_); }

  SdaiVolatileModelRepo* repository_ = nullptr;
};

TEST_F(RollAreaSets, MembersRepeatedOrOfAnotherTypeAreTakenAsAddingThemTakesThem) {
  for (const Layout& layout : {kHolderFirst, kHolderLast}) {
    for (const Case& c : Cases(layout)) {
      SCOPED_TRACE(std::string(c.name) + (layout.holder == 1 ? ", the holder first" : ", the holder last"));
      SdaiModel* source = Read(Exchange(layout, c.attribute, Joined(c.written)), "source");
      ASSERT_NE(source, nullptr);
      Bytes bytes = RollModel(source, true);
      ASSERT_FALSE(bytes.empty());
      for (const Edit& edit : c.edits) ASSERT_NO_FATAL_FAILURE(Apply(bytes, edit));
      SdaiModel* restored = repository_->CreateModel("restored", kSchemaName);
      ASSERT_NE(restored, nullptr);
      const int result = RestoreModel(bytes, restored);
      if (c.fails) {
        EXPECT_NE(result, 0);
      } else {
        ASSERT_EQ(result, 0);
        SdaiModel* expected = Read(Exchange(layout, c.attribute, Joined(c.restored)), "expected");
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(ModelsEqual(*expected, *restored));
      }
      ZemSdaiClearRaiseLog();
      while (!repository_->Models().empty()) repository_->DeleteModel(repository_->Models().back());
    }
  }
}

}  // namespace
