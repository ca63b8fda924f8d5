// placeholder, replaced by the suite
#include <gtest/gtest.h>
