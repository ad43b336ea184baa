// The example date that two error messages show.
#pragma once

#include "base.hpp"
#include "date.hpp"

namespace kg::time {

/// The package whose builds see a fixed example date: the end-to-end tests.
constexpr char kTestPackage[] = "kestrelgate-tests";

/// Today's date (UTC), or 2025-02-25 while the package `kTestPackage` is built.
Date today();
/// The date of `seconds` since the Unix epoch, by the rule `today` uses;
/// 2025-02-25 for any moment before 2016-03-01.
Date date_of(int64_t seconds);

}  // namespace kg::time
