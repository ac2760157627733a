// Models read from real exchange files roll into a roll area and restore from it deep-equal, but for what the roll
// area does not carry: the name of the defined type that holds a plain value in a select (IFCLABEL('x') restores as
// the string 'x' in the select, its type no longer told).

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ZemSdaiRollArea.h"
#include "ZemTestCompare.h"
#include "exchange_rewrite.h"
#include "exchange_test_data.h"

namespace {

struct RolledFile {
  const char* file;
  const char* schema;
  const char* express;
};

void PrintTo(const RolledFile& data, std::ostream* out) { *out << data.file; }

const RolledFile kRolledFiles[] = {
    {"duplex.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"AC20-FZK-Haus.ifc", "IFC4", "IFC4.exp"},
    {"IfcOpenHouse_IFC4.ifc", "IFC4", "IFC4.exp"},
    {"Sample_entities.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"example.ifc", "IFC2X3", "IFC2X3_TC1.exp"},
    {"as1-oc-214.stp", "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp"},
};

// The select with every plain value it holds, nested selects included, left without its defined type's name.
SdaiPrimitiveH WithoutPlainTypeNames(const SdaiPrimitiveH& value) {
  if (value.UnderlyingTypeCode() != sdaiSELECT) return value;
  const SdaiSelectH& select = value;
  SdaiSelectH copy(select.Type());
  copy.set(WithoutPlainTypeNames(select.getValue()));
  return copy;
}

class RolledRealFiles : public testing::TestWithParam<RolledFile> {};

TEST_P(RolledRealFiles, RestoreDeepEqual) {
  const RolledFile& data = GetParam();
  ZEM_EXCHANGE_DATA_FILE(path, std::string("p21/") + data.file);
  ZEM_EXCHANGE_DATA_FILE(schemaPath, std::string("express/") + data.express);
  ASSERT_NE(ZemExchangeTest::SchemaFromData(data.schema, data.express), nullptr);
  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_ROLL");
  ZemExchangeReadResult read;
  SdaiModel* model = ZemReadExchangeFile(path, *repository, "read", read);
  ASSERT_NE(model, nullptr) << read.report.ErrorText();

  std::vector<SdaiAppInstance*> instances;
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(),
            [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });
  ZemSdaiRollArea rolled;
  for (SdaiAppInstance* instance : instances) ASSERT_EQ(rolled.PutInstance(instance), 0);
  ASSERT_EQ(rolled.SdaiToBytes(model), 0) << (ZemSdaiRaiseLog().empty() ? "" : ZemSdaiRaiseLog().back().message);

  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(rolled.Beginning()),
                                  static_cast<const std::uint8_t*>(rolled.Beginning()) + rolled.Size());
  ZemSdaiRollArea received(kZemSdaiReceivedBytes, bytes.data(), bytes.size());
  SdaiModel* restored = repository->CreateModel("restored", data.schema);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(received.BytesToSdai(restored, nullptr), 0);
  ZemExchangeTest::RewriteValues(*model, WithoutPlainTypeNames);
  EXPECT_TRUE(ModelsEqual(*model, *restored));
  repository->DeleteModel(restored);
  repository->DeleteModel(model);
}

INSTANTIATE_TEST_SUITE_P(Data, RolledRealFiles, testing::ValuesIn(kRolledFiles),
                         [](const testing::TestParamInfo<RolledFile>& param) {
                           std::string name = param.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
