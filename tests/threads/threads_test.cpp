// Work on different models from different threads, and the session-wide operations that work needs (opening
// repositories, creating and deleting models, the combined entities that complex instances make in a schema, the
// schemas that binary model files carry), each on four threads started together. Under ThreadSanitizer these tests
// also show that the runtime's shared state is only touched under its lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SdaiModel.h"
#include "ZemExchangeFile.h"
#include "ZemExpressReader.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiError.h"
#include "ZemSdaiRollArea.h"
#include "ZemTestCompare.h"

namespace {

constexpr int kThreads = 4;

// Runs `work(thread)` on kThreads threads that start together.
template <typename Work>
void OnThreads(Work work) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&work, &start, thread] {
      start.arrive_and_wait();
      work(thread);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A schema of one root entity and kLeaves subtypes of it, each with an attribute of its own: every pair of leaves,
// and every triple of the first kTripleLeaves, makes a complex instance of its own combined entity.
constexpr int kLeaves = 12;
constexpr int kTripleLeaves = 8;

std::string LeafName(int leaf) { return "KIND_" + std::string(1, static_cast<char>('A' + leaf)); }

std::string SchemaText(const std::string& name) {
  std::string text = "SCHEMA " + name + ";\nENTITY part;\n  label : STRING;\nEND_ENTITY;\n";
  for (int leaf = 0; leaf < kLeaves; ++leaf) {
    text += "ENTITY " + LeafName(leaf) + "\n  SUBTYPE OF (part);\n  value_" + std::to_string(leaf) +
            " : INTEGER;\nEND_ENTITY;\n";
  }
  return text + "END_SCHEMA;\n";
}

// The leaf sets of the complex instances, in a fixed order.
std::vector<std::vector<int>> Combinations() {
  std::vector<std::vector<int>> combinations;
  for (int first = 0; first < kLeaves; ++first) {
    for (int second = first + 1; second < kLeaves; ++second) combinations.push_back({first, second});
  }
  for (int first = 0; first < kTripleLeaves; ++first) {
    for (int second = first + 1; second < kTripleLeaves; ++second) {
      for (int third = second + 1; third < kTripleLeaves; ++third) combinations.push_back({first, second, third});
    }
  }
  return combinations;
}

// The name of the entity that a complex instance of `leaves` is an instance of.
std::string CombinedName(const std::vector<int>& leaves) {
  std::string name;
  for (const int leaf : leaves) name += (name.empty() ? "" : "+") + LeafName(leaf);
  return name;
}

// An exchange text that holds one complex instance of every combination, #N for the N-th, and the values that tell
// them apart: label 'pN', value_L = N * 100 + L. Each thread lists the records in an order of its own (a rotation),
// so that the threads reach each combination at different times and some at once.
std::string ExchangeText(const std::string& schemaName, int thread) {
  const std::vector<std::vector<int>> combinations = Combinations();
  std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('t','',(''),(''),'','','');\n"
                     "FILE_SCHEMA(('" + schemaName + "'));\nENDSEC;\nDATA;\n";
  const std::size_t count = combinations.size();
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t at = (step + static_cast<std::size_t>(thread) * count / kThreads) % count;
    const int name = static_cast<int>(at) + 1;
    text += "#" + std::to_string(name) + "=(";
    for (const int leaf : combinations[at]) {
      text += LeafName(leaf) + "(" + std::to_string(name * 100 + leaf) + ")";
    }
    text += "PART('p" + std::to_string(name) + "'));\n";
  }
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Whether `model` holds exactly the instances of ExchangeText, each of its combined entity with its values.
::testing::AssertionResult HoldsTheCombinations(const SdaiModel& model) {
  const std::vector<std::vector<int>> combinations = Combinations();
  if (model.Contents() == nullptr || model.Contents()->InstanceTotal() != combinations.size()) {
    return ::testing::AssertionFailure() << "model " << model.Name().View() << " does not hold "
                                         << combinations.size() << " instances";
  }
  for (std::size_t at = 0; at < combinations.size(); ++at) {
    const unsigned name = static_cast<unsigned>(at) + 1;
    const SdaiAppInstance* instance = FindInstance(model, name);
    if (instance == nullptr) return ::testing::AssertionFailure() << "#" << name << " is missing";
    if (instance->GetEntity()->Name().View() != CombinedName(combinations[at])) {
      return ::testing::AssertionFailure() << "#" << name << " is a " << instance->GetEntity()->Name().View();
    }
    const std::string label(static_cast<const SdaiString&>(instance->GetAttr("label")).View());
    if (label != "p" + std::to_string(name)) {
      return ::testing::AssertionFailure() << "#" << name << " has label " << label;
    }
    for (const int leaf : combinations[at]) {
      const int value = instance->GetAttr("value_" + std::to_string(leaf));
      if (value != static_cast<int>(name) * 100 + leaf) {
        return ::testing::AssertionFailure() << "#" << name << " has value_" << leaf << " " << value;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class Threads : public testing::Test {
 protected:
  void SetUp() override { session_ = SdaiSession::OpenSession(); }
  void TearDown() override {
    for (auto& [repository, model] : made_) repository->DeleteModel(model);
  }

  // A new schema of SchemaText, named after the test and `round`.
  SdaiSchema* NewSchema(int round) {
    const std::string name =
        std::string("THREADS_") + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
        std::to_string(round);
    ZemExchangeReport report;
    SdaiSchema* schema = ZemReadExpressText(SchemaText(name), "threads.exp", report);
    EXPECT_NE(schema, nullptr) << report.ErrorText();
    return schema;
  }

  // The model of ExchangeText read into `repository`; null, with a failure, when it cannot be read.
  SdaiModel* Read(SdaiVolatileModelRepo* repository, const SdaiSchema& schema, int thread, const std::string& name) {
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(ExchangeText(std::string(schema.Name().View()), thread), "threads.stp",
                                           *repository, name, result);
    EXPECT_NE(model, nullptr) << name << ": " << result.report.ErrorText();
    EXPECT_TRUE(result.report.Ok()) << name << ": " << result.report.ErrorText();
    return Keep(repository, model);
  }

  SdaiModel* Keep(SdaiVolatileModelRepo* repository, SdaiModel* model) {
    if (model != nullptr) {
      std::lock_guard lock(madeMutex_);
      made_.emplace_back(repository, model);
    }
    return model;
  }

  SdaiSession* session_ = nullptr;
  std::mutex madeMutex_;
  std::vector<std::pair<SdaiVolatileModelRepo*, SdaiModel*>> made_;
};

// Each thread reads an exchange text of the same schema whose complex instances need combined entities that the
// schema lacks: the threads make them at the same time, each is made once, and every model reads whole.
TEST_F(Threads, ReadExchangeTextsOfOneSchemaWithComplexInstances) {
  for (int round = 0; round < 3; ++round) {
    SdaiSchema* schema = NewSchema(round);
    ASSERT_NE(schema, nullptr);
    const std::size_t declared = schema->Entities().size();
    SdaiVolatileModelRepo* repository = session_->OpenVolatileModelRepo("THREADS_EXCHANGE");
    std::vector<SdaiModel*> models(kThreads, nullptr);
    OnThreads([&](int thread) {
      models[static_cast<std::size_t>(thread)] =
          Read(repository, *schema, thread, "exchange-" + std::to_string(round) + "-" + std::to_string(thread));
      ZemSdaiClearRaiseLog();
    });
    for (const SdaiModel* model : models) {
      if (model != nullptr) {
        EXPECT_TRUE(HoldsTheCombinations(*model));
      }
    }
    std::set<std::string> names;
    for (const SdaiEntity* entity : schema->Entities()) names.emplace(entity->Name().View());
    EXPECT_EQ(names.size(), schema->Entities().size()) << "an entity name is held twice";
    EXPECT_EQ(schema->Entities().size(), declared + Combinations().size());
  }
}

// Repositories opened and models created and deleted from four threads: one repository per name, and every model
// that was not deleted is held once, in the repository it was made in.
TEST_F(Threads, OpenRepositoriesAndCreateModels) {
  SdaiSchema* schema = NewSchema(0);
  ASSERT_NE(schema, nullptr);
  const std::string schemaName(schema->Name().View());
  constexpr int kSteps = 200;
  std::vector<SdaiVolatileModelRepo*> shared(kThreads, nullptr);
  std::atomic<int> sameNameMade{0};
  OnThreads([&](int thread) {
    for (int step = 0; step < kSteps; ++step) {
      SdaiVolatileModelRepo* repository = session_->OpenVolatileModelRepo("THREADS_SHARED");
      if (step == 0) shared[static_cast<std::size_t>(thread)] = repository;
      EXPECT_EQ(repository, shared[static_cast<std::size_t>(thread)]);
      const std::string own = "THREADS_OWN_" + std::to_string((thread * kSteps + step) % 37);
      EXPECT_NE(session_->OpenVolatileModelRepo(own.c_str()), nullptr);
      const std::string name = "model-" + std::to_string(thread) + "-" + std::to_string(step);
      SdaiModel* model = repository->CreateModel(name.c_str(), schemaName.c_str());
      ASSERT_NE(model, nullptr) << name;
      EXPECT_EQ(repository->GetModel(name), model);
      if (step % 2 == 1) {
        EXPECT_EQ(repository->DeleteModel(model), 0);
      } else {
        Keep(repository, model);
      }
      // All four threads try one name: one model is made, the others are refused.
      const std::string contested = "contested-" + std::to_string(step);
      if (SdaiModel* made = repository->CreateModel(contested.c_str(), schemaName.c_str())) {
        ++sameNameMade;
        Keep(repository, made);
      }
    }
    ZemSdaiClearRaiseLog();
  });
  for (SdaiVolatileModelRepo* repository : shared) EXPECT_EQ(repository, shared.front());
  EXPECT_EQ(sameNameMade.load(), kSteps);

  std::vector<std::string> repositoryNames;
  for (SdaiRepo* repository : session_->Active_servers()->Members()) {
    repositoryNames.emplace_back(repository->Repo_name().View());
  }
  std::sort(repositoryNames.begin(), repositoryNames.end());
  EXPECT_EQ(std::adjacent_find(repositoryNames.begin(), repositoryNames.end()), repositoryNames.end())
      << "a repository is open twice";
  EXPECT_EQ(std::count_if(repositoryNames.begin(), repositoryNames.end(),
                          [](const std::string& name) { return name.starts_with("THREADS_OWN_"); }),
            37);

  SdaiVolatileModelRepo* repository = shared.front();
  EXPECT_EQ(repository->Models().size(), static_cast<std::size_t>(kThreads * kSteps / 2 + kSteps));
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int step = 0; step < kSteps; ++step) {
      const std::string name = "model-" + std::to_string(thread) + "-" + std::to_string(step);
      EXPECT_EQ(repository->GetModel(name) != nullptr, step % 2 == 0) << name;
    }
  }
}

// Every instance of `model`, registered in the order of their names, rolled into `area`; false after a failure.
bool Roll(SdaiModel* model, ZemSdaiRollArea& area) {
  std::vector<SdaiAppInstance*> instances;
  for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
    for (SdaiAppInstance* instance : extent->getInstances()) instances.push_back(instance);
  }
  std::sort(instances.begin(), instances.end(),
            [](const SdaiAppInstance* a, const SdaiAppInstance* b) { return a->InstanceName() < b->InstanceName(); });
  for (SdaiAppInstance* instance : instances) {
    if (area.PutInstance(instance) != 0) return false;
  }
  return area.SdaiToBytes(model) == 0;
}

// Each thread reads its own model, rolls it and restores it into a new one, and writes it with its schema into a
// binary model file in memory and reads that back: every model comes back deep-equal.
TEST_F(Threads, RollRestoreAndBinaryFilesOfDifferentModels) {
  SdaiSchema* schema = NewSchema(0);
  ASSERT_NE(schema, nullptr);
  const std::string schemaName(schema->Name().View());
  OnThreads([&](int thread) {
    SdaiVolatileModelRepo* repository =
        session_->OpenVolatileModelRepo(("THREADS_ROLL_" + std::to_string(thread)).c_str());
    SdaiModel* model = Read(repository, *schema, thread, "read");
    if (model == nullptr) return;

    ZemSdaiRollArea area;
    ASSERT_TRUE(Roll(model, area));
    ZemSdaiRollArea received(kZemSdaiReceivedBytes, area.Beginning(), static_cast<std::size_t>(area.Size()));
    SdaiModel* restored = Keep(repository, repository->CreateModel("restored", schemaName.c_str()));
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(received.BytesToSdai(restored, nullptr), 0);
    EXPECT_TRUE(ModelsEqual(*model, *restored));

    // The record names the model and its repository: the model goes before it is read back.
    std::stringstream file;
    {
      ZemSDMBinary writer(file);
      ASSERT_EQ(writer.Add(model), 0);
      ASSERT_EQ(writer.WriteWithSchema(), 0);
    }
    {
      std::lock_guard lock(madeMutex_);
      std::erase(made_, std::pair{repository, model});
    }
    ASSERT_EQ(repository->DeleteModel(model), 0);
    ZemSDMBinary reader(file);
    SdaiSetClassOfSdaiModelH* models = reader.Read();
    ASSERT_NE(models, nullptr);
    ASSERT_EQ(models->Members().size(), 1u);
    SdaiModel* back = Keep(repository, models->Members().front());
    delete models;
    EXPECT_EQ(back->Repo(), repository);
    EXPECT_TRUE(ModelsEqual(*restored, *back));
    EXPECT_TRUE(HoldsTheCombinations(*back));
    ZemSdaiClearRaiseLog();
  });
}

// Each thread reads, rolls and restores models of one schema three times over: the plans that reading, rolling and
// restoring keep in the schema's cache are made, found and lent on several threads at once (the first round also
// makes the schema's combined entities, each a change of the dictionary), and every model comes back deep-equal.
TEST_F(Threads, ReadRollAndRestoreOneSchemaAgainAndAgain) {
  SdaiSchema* schema = NewSchema(0);
  ASSERT_NE(schema, nullptr);
  const std::string schemaName(schema->Name().View());
  OnThreads([&](int thread) {
    SdaiVolatileModelRepo* repository =
        session_->OpenVolatileModelRepo(("THREADS_AGAIN_" + std::to_string(thread)).c_str());
    for (int round = 0; round < 3; ++round) {
      const std::string suffix = std::to_string(round);
      SdaiModel* model = Read(repository, *schema, (thread + round) % kThreads, "read-" + suffix);
      if (model == nullptr) return;
      ZemSdaiRollArea area;
      ASSERT_TRUE(Roll(model, area));
      ZemSdaiRollArea received(kZemSdaiReceivedBytes, area.Beginning(), static_cast<std::size_t>(area.Size()));
      SdaiModel* restored =
          Keep(repository, repository->CreateModel(("restored-" + suffix).c_str(), schemaName.c_str()));
      ASSERT_NE(restored, nullptr);
      ASSERT_EQ(received.BytesToSdai(restored, nullptr), 0);
      EXPECT_TRUE(HoldsTheCombinations(*restored));
    }
    ZemSdaiClearRaiseLog();
  });
}

// Four threads read binary model files whose schema record carries the same schema, which the dictionary lacks:
// each rebuilds it, one copy joins the dictionary, and every read restores its model against that one with nothing
// raised.
TEST_F(Threads, ReadBinaryFilesCarryingAnAbsentSchema) {
  SdaiSchema* schema = NewSchema(0);
  ASSERT_NE(schema, nullptr);
  const std::string schemaName(schema->Name().View());
  // One file per thread: a model and its repository are named by its record, and a repository holds one model of
  // a name.
  std::vector<std::string> files;
  for (int thread = 0; thread < kThreads; ++thread) {
    SdaiVolatileModelRepo* repository =
        session_->OpenVolatileModelRepo(("THREADS_ABSENT_" + std::to_string(thread)).c_str());
    ZemExchangeReadResult result;
    SdaiModel* model = ZemReadExchangeText(ExchangeText(schemaName, thread), "threads.stp", *repository, "model", result);
    ASSERT_NE(model, nullptr) << result.report.ErrorText();
    std::stringstream file;
    {
      ZemSDMBinary writer(file);
      ASSERT_EQ(writer.Add(model), 0);
      ASSERT_EQ(writer.WriteWithSchema(), 0);
    }
    files.push_back(file.str());
    ASSERT_EQ(repository->DeleteModel(model), 0);
  }
  {
    ZemSdaiDictionaryUnlock unlock;
    ASSERT_EQ(SdaiDictionaryRepo::TheOne()->Remove(schema), 0);
  }

  std::vector<SdaiModel*> models(kThreads, nullptr);
  std::vector<std::size_t> raised(kThreads, 0);
  OnThreads([&](int thread) {
    ZemSdaiClearRaiseLog();
    std::stringstream file(files[static_cast<std::size_t>(thread)]);
    ZemSDMBinary reader(file);
    SdaiSetClassOfSdaiModelH* read = reader.Read();
    raised[static_cast<std::size_t>(thread)] = ZemSdaiRaiseLog().size();
    ZemSdaiClearRaiseLog();
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Members().size(), 1u);
    models[static_cast<std::size_t>(thread)] = read->Members().front();
    delete read;
  });
  for (int thread = 0; thread < kThreads; ++thread) {
    SdaiModel* model = models[static_cast<std::size_t>(thread)];
    EXPECT_EQ(raised[static_cast<std::size_t>(thread)], 0u) << "thread " << thread;
    if (model == nullptr) continue;
    Keep(dynamic_cast<SdaiVolatileModelRepo*>(model->Repo()), model);
    EXPECT_EQ(model->Underlying_schema(), SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName));
    EXPECT_TRUE(HoldsTheCombinations(*model));
  }
}

}  // namespace
