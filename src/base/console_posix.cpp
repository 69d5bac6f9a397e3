/*
 * Copies argv into strings and redirects no stream, so Finish has nothing to hand on.
 */
#include "base/console.h"

namespace base {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

ConsoleOutput::ConsoleOutput() = default;

ConsoleOutput::~ConsoleOutput() = default;

void ConsoleOutput::Finish() {}

} // namespace base
