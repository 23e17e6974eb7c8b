#include "tess/error.hpp"

#include <gtest/gtest.h>

namespace {

const tess::Error errEcho = tess::Error::Fixed("tesspipe: clipboard echo suppressed");

TEST(Error, FixedErrorsAreRecognisedByIdentityThroughWraps) {
  auto wrapped = tess::Error::Wrap("push", tess::Error::Wrap("inner", errEcho));
  EXPECT_EQ(wrapped.message(), "push: inner: tesspipe: clipboard echo suppressed");
  EXPECT_TRUE(wrapped.is(errEcho));
  // Same text, other identity: not the fixed error.
  EXPECT_FALSE(tess::Error("tesspipe: clipboard echo suppressed").is(errEcho));
  EXPECT_FALSE(tess::Error::Fixed("tesspipe: clipboard echo suppressed").is(errEcho));
  // A copy keeps the identity.
  tess::Error copy = errEcho;
  EXPECT_TRUE(copy.is(errEcho));
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> tess::Result<int> {
    if (v % 2) return tess::fail("odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
