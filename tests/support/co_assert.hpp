// gtest's ASSERT_* return from the function, which a coroutine cannot: these end it with co_return.
#pragma once

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(c) \
  do {                    \
    EXPECT_TRUE(c);       \
    if (!(c)) co_return;  \
  } while (0)
#define CO_ASSERT_FALSE(c) CO_ASSERT_TRUE(!(c))
#define CO_ASSERT_EQ(a, b)        \
  do {                            \
    EXPECT_EQ(a, b);              \
    if (!((a) == (b))) co_return; \
  } while (0)
#define CO_ASSERT_GE(a, b)        \
  do {                            \
    EXPECT_GE(a, b);              \
    if (!((a) >= (b))) co_return; \
  } while (0)
