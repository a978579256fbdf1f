// Tables of cases for reading the command line into a batch.
#include <gtest/gtest.h>
