#pragma once
// Deep comparison of models and values, for round-trip tests.
//
// Two models are equal when they hold the same instances by name number, each of the same entity (by name), and
// every explicit attribute of the entity's layout is set in both or in neither and holds equal values:
// - integers, Booleans and logicals by value, reals bit for bit, strings and binaries byte for byte;
// - enumerations by enumerator name;
// - selects by the value they hold and by the name of the defined type that holds it
//   (SdaiSelectH::UnderlyingTypeName(), which is empty for a plain value unless one was given);
// - entity instances by name number, each reference pointing into its own model;
// - aggregates by kind (ARRAY, LIST, BAG, SET) and member count, arrays position by position (set or not), lists
//   member by member in order, bags and sets as multisets, nested to any depth; a null aggregate equals only a
//   null aggregate.
// Names of entities, attributes, defined types and enumerators compare without regard to ASCII letter case, so
// the two models may be of two copies of a schema; attributes are matched by their entity's and their own name.
// A failure names the instance, the attribute (with the member path inside aggregates) and both values.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SdaiModel.h"
#include "ZemTestDescribe.h"

::testing::AssertionResult ModelsEqual(const SdaiModel& expected, const SdaiModel& actual);

// Two values compared by the rules above; instances compare by name number only.
::testing::AssertionResult ValuesEqual(const SdaiPrimitiveH& expected, const SdaiPrimitiveH& actual);

// Each extent of `model` in order, as its entity's name and the names of its instances in order.
std::vector<std::pair<std::string, std::vector<unsigned>>> ExtentLayout(const SdaiModel& model);

// The instance of `model` named `name` (the N of #N), or null.
SdaiAppInstance* FindInstance(const SdaiModel& model, unsigned name);
