// Argument tokenizing: splitting argument text into arguments, and ${VAR}
// substitution.
#include "internal.hpp"
