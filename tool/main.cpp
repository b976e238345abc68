/*
 * Prepares the process first, then returns run_tool's result as the exit status.
 */
#include "platform/process.hpp"
#include "tool/run_tool.hpp"

int main(int argc, char** argv) {
    genkwx::platform::prepare_process();
    return genkwx::run_tool(argc, argv);
}
