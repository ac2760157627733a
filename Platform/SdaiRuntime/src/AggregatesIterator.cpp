// The aggregate iterator and the set of strings.

#include <algorithm>
#include <string>

#include "SdaiAggregates.h"
#include "SdaiModel.h"

// ---- SdaiIterInstance

SdaiIterInstance::SdaiIterInstance(SdaiAggrInstance* aggregate, int /*mode*/) { Subject(aggregate); }

void SdaiIterInstance::Subject(SdaiAggrInstance* aggregate) {
  subject_ = aggregate;
  // Null for a collection that is not a value aggregate, which the methods below then handle by
  // its own class.
  valueSubject_ = dynamic_cast<ZemSdaiValueAggr*>(aggregate);
  // Before the first member: nothing is current until Next is called.
  index_ = -1;
}

bool SdaiIterInstance::Next() {
  // Counted anew at each step, so members appended during the walk are still reached. With 3
  // members the index goes 0, 1, 2, then rests at 3, the position where CreateNestedAggrInstance
  // appends to a list.
  const int count = subject_ != nullptr ? subject_->GetMemberCount(0) : 0;
  // Stops after the last member, however often it is called.
  index_ = std::min(std::max(index_, -1) + 1, count);
  return index_ < count;
}

bool SdaiIterInstance::TestCurrentMember() const {
  if (valueSubject_ != nullptr) return valueSubject_->TestByIndex(index_);
  return subject_ != nullptr && index_ >= 0 && index_ < subject_->GetMemberCount(0);
}

SdaiPrimitiveH SdaiIterInstance::GetCurrentValue() const {
  // GetByIndex checks the range itself and gives no value before the first or past the last
  // member.
  if (valueSubject_ != nullptr) return valueSubject_->GetByIndex(index_);
  if (!TestCurrentMember()) return SdaiPrimitiveH();
  // The collections whose members are values: strings and entity instances.
  if (const auto* strings = dynamic_cast<const SdaiSetClassOfSdaiString*>(subject_)) {
    // The index counts from 0, the set's positions from 1.
    return SdaiPrimitiveH((*strings)[index_ + 1]);
  }
  if (const auto* instances = dynamic_cast<const SdaiSetClassOfSdaiEntityInstanceH*>(subject_)) {
    return SdaiPrimitiveH((*instances)[index_ + 1]);
  }
  return SdaiPrimitiveH();
}

int SdaiIterInstance::PutCurrentValue(const SdaiPrimitiveH& value) {
  return valueSubject_ != nullptr ? valueSubject_->PutByIndex(index_, value) : 1;
}

// ---- SdaiSetClassOfSdaiString

SdaiSetClassOfSdaiString::SdaiSetClassOfSdaiString(int lower, int upper, int copyOnWrite)
    : lower_(lower), upper_(upper), copyOnWrite_(copyOnWrite) {}

int SdaiSetClassOfSdaiString::AddMember(const SdaiPrimitiveH& value, int /*context*/) {
  // Without this test another kind would convert to the empty string and be added as such.
  if (value.UnderlyingTypeCode() != sdaiSTRING) return 1;
  return Add(value);
}

int SdaiSetClassOfSdaiString::Add(const SdaiString& member) {
  // A negative upper bound means no limit. Tested before the lookup is touched, so a refused
  // member leaves no entry there.
  if (upper_ >= 0 && GetMemberCount() >= upper_) return 1;
  if (!lookup_.emplace(member.View()).second) return 1;
  members_.push_back(member);
  return 0;
}

bool SdaiSetClassOfSdaiString::IsMember(const SdaiString& member) const {
  return lookup_.contains(std::string(member.View()));
}

const SdaiString& SdaiSetClassOfSdaiString::operator[](int position) const {
  static const SdaiString noString;
  return position >= 1 && position <= GetMemberCount() ? members_[static_cast<std::size_t>(position - 1)] : noString;
}
