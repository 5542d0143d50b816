#include "url/url.h"

#include <gtest/gtest.h>

TEST(Url, Placeholder) { SUCCEED(); }
