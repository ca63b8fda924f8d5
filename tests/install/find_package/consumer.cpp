// Reads the configuration file named by its argument through the installed
// C++ interface and prints what it received.
#include <varnel.hpp>

#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    long port = 0;
    std::string name;
    auto config = varnel::parser::open(
        argv[1],
        {
            varnel::bind_long("Port", port, 1, 65535), // over operations of VARNEL_1.1
            {"Name", VARNEL_TYPE_STRING, [&](const varnel::command &line) { name = line.text(); }},
        });
    if (!config || !config->parse() || config->diagnostic_count(VARNEL_SEV_INFO) != 0)
        return 1;
    std::cout << "varnel " << VARNEL_VERSION_MAJOR << "." << VARNEL_VERSION_MINOR << "."
              << VARNEL_VERSION_PATCH << ": port " << port << ", name " << name << "\n";
    return 0;
}
