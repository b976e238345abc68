#include <gtest/gtest.h>

#include <genkwx/paths.hpp>
