// get_path, alone in its object: a static program that defines a get_path
// of its own links without this member (the library never calls it).
#include "internal.hpp"

char *get_path(const char *path)
{
    if (!std::strchr(path, '/'))
        return nullptr;
    char *directory = varnel::new_path_buffer();
    if (directory)
        varnel::directory_part(path, directory);
    return directory;
}
