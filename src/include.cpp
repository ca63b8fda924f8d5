// Includes: the built-in Include and IncludePath options and their table.
#include "internal.hpp"

using namespace varnel;

namespace {

const char *include_option_handler(varnel_command *, void *)
{
    return nullptr;
}

// IncludePath DIR: relative Include names of the lines that follow resolve
// against DIR.  $VN_INCLUDEPATH, when set, wins over the file.
const char *include_path_option_handler(varnel_command *command, void *)
{
    if (std::getenv("VN_INCLUDEPATH") || !command->data.text)
        return nullptr;
    copy_truncated(command->parser->include_path, VARNEL_PATH_SIZE, command->data.text);
    return nullptr;
}

} // namespace

namespace varnel {

const varnel_option builtin_options[3] = {
    {"Include", VARNEL_TYPE_STRING, include_option_handler, nullptr, 0},
    {"IncludePath", VARNEL_TYPE_STRING, include_path_option_handler, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace varnel
