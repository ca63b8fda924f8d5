// Line input: logical lines with backslash continuation, and here-documents.
#include "internal.hpp"
