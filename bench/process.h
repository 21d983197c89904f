#pragma once
// The benchmarks' child processes.

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench
{

// In a child just forked: runs the command, the program's path first; exits with 127 when it cannot.
[[noreturn]] inline void execute(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::_Exit(127);
}

} // namespace bench
