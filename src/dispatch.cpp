// Command building, dispatch and the parse loops.
#include "internal.hpp"
