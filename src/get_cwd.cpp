// get_cwd, alone in its object: a static program that defines a get_cwd of
// its own links without this member (the library never calls it).
#include "internal.hpp"

char *get_cwd(void)
{
    char *current = varnel::new_path_buffer();
    if (current)
        varnel::current_directory(current);
    return current;
}
