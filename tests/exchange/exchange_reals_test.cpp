// Reals read from exchange text: every form a real is written in reads to the double that a correctly rounded
// conversion gives (std::from_chars is one), bit for bit, whether the reader takes it by its short decimal path or
// by the general one: few and many digits, integers given for reals, signs, zeros, exponents, and the edges of the
// short path (2^53, 22 digits after the point, 19 significant digits).

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ZemSdai.h"
#include "ZemSdaiExchange.h"
#include "ZemTestCompare.h"

namespace {

constexpr const char* kRealsSchema = R"(
SCHEMA reals_check;
ENTITY samples;
  values : LIST [0:?] OF REAL;
END_ENTITY;
END_SCHEMA;
)";

// The bits of the double that a correctly rounded conversion gives for `text` (a leading + dropped).
std::uint64_t ExpectedBits(std::string text) {
  if (text.starts_with('+')) text.erase(0, 1);
  double value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(problem == std::errc() && end == text.data() + text.size()) << text;
  return std::bit_cast<std::uint64_t>(value);
}

// Digits of `count` digits, the first not zero unless `count` is 1.
std::string RandomDigits(std::mt19937_64& random, int count) {
  std::string digits;
  for (int at = 0; at < count; ++at) {
    const int low = at == 0 && count > 1 ? 1 : 0;
    digits.push_back(static_cast<char>('0' + std::uniform_int_distribution<int>(low, 9)(random)));
  }
  return digits;
}

std::vector<std::string> Samples() {
  std::vector<std::string> samples = {
      "0.", "-0.", "0", "1.", "-1.", "+2.5", "0.1", "0.2", "0.3", "-0.5971666666666635", "0.01745329251994328",
      "3.100000000000378", "100.000000", "0100.09", "1.5E-7", "1.5e+300", "2.E5", "-7.25E-3", "4.9406564584124654E-324",
      "1.7976931348623157E308", "9007199254740992.", "9007199254740993.", "9007199254740994.", "9007199254740995.",
      "0.9007199254740993", "900719925474099.3", "18014398509481985.", "1.0000000000000000000000001",
      "0.0000000000000000000001", "0.00000000000000000000001", "1234567.1234567890123456", "12345678901234567890.",
      "1234567890123456789.", "0.1234567890123456789", "0.00000000000000000000000000000000000001234",
      "123", "-9007199254740993", "00000000000000000000000000000000000000000001.5", "0.E+000", "-0.E-5",
      "0.0000E99999", "1.E22", "1.E23", "1.5E-21", "1.5E-22", "9007199254740992.E22", "9007199254740993.E0",
      "12.5E+0021", "3.E-0022", "7.E300", "7.E-300", "1.E-22", "1.E-23", "123.456E20", "123.456E-20",
      "9007199254740993.E-5", "9007199254740992.E-22", "2.5E+0000001", "0.0000000000000000000000001E10", "-4.E-000",
      "9.980039900002E-004",
  };
  std::mt19937_64 random(20261224);
  for (int round = 0; round < 6000; ++round) {
    const int count = std::uniform_int_distribution<int>(1, 24)(random);
    std::string digits = RandomDigits(random, count);
    const int point = std::uniform_int_distribution<int>(1, count)(random);
    std::string text = (round % 3 == 0 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
    if (round % 4 == 0) {
      text = (round % 8 == 0 ? "0." : "-0.") + std::string(static_cast<std::size_t>(round % 7), '0') + digits;
    }
    if (round % 11 == 0) text += "E" + std::to_string(std::uniform_int_distribution<int>(-30, 30)(random));
    samples.push_back(text);
  }
  return samples;
}

TEST(ExchangeReals, EveryRealReadsToTheCorrectlyRoundedDouble) {
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition("REALS_CHECK") == nullptr) {
    ZemExchangeReport report;
    ASSERT_NE(ZemReadExpressText(kRealsSchema, "reals.exp", report), nullptr) << report.ErrorText();
  }
  const std::vector<std::string> samples = Samples();
  // A record of a hundred values each, and the same values one by one as attributes would give them.
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('REALS_CHECK'));\nENDSEC;\nDATA;\n";
  constexpr std::size_t kPerRecord = 100;
  for (std::size_t first = 0; first < samples.size(); first += kPerRecord) {
    text += "#" + std::to_string(first / kPerRecord + 1) + "=SAMPLES((";
    for (std::size_t at = first; at < std::min(samples.size(), first + kPerRecord); ++at) {
      text += (at == first ? "" : ",") + samples[at];
    }
    text += "));\n";
  }
  text += "ENDSEC;\nEND-ISO-10303-21;\n";

  SdaiVolatileModelRepo* repository = SdaiSession::OpenSession()->OpenVolatileModelRepo("EXCHANGE_REALS");
  ZemExchangeReadResult result;
  SdaiModel* model = ZemReadExchangeText(text, "reals.stp", *repository, "reals", result);
  ASSERT_NE(model, nullptr) << result.report.ErrorText();
  EXPECT_TRUE(result.report.warnings.empty());
  const SdaiAttr* values = model->Underlying_schema()->EntityDefinition("samples")->FindAttr("values");
  for (std::size_t first = 0; first < samples.size(); first += kPerRecord) {
    const SdaiAppInstance* instance = FindInstance(*model, static_cast<unsigned>(first / kPerRecord + 1));
    ASSERT_NE(instance, nullptr);
    const SdaiPrimitiveH list = instance->FastGetAttr(values, 0);
    const auto* aggregate = dynamic_cast<const ZemSdaiValueAggr*>(static_cast<SdaiAggrInstance*>(list));
    ASSERT_NE(aggregate, nullptr);
    const std::size_t count = std::min(samples.size(), first + kPerRecord) - first;
    ASSERT_EQ(aggregate->Members().size(), count);
    for (std::size_t at = 0; at < count; ++at) {
      const SdaiValueSlot& member = aggregate->Members()[at];
      ASSERT_EQ(member.code, sdaiREAL) << samples[first + at];
      EXPECT_EQ(std::bit_cast<std::uint64_t>(member.payload.real), ExpectedBits(samples[first + at]))
          << samples[first + at];
    }
  }
  repository->DeleteModel(model);
}

}  // namespace
