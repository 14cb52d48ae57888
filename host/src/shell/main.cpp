/*
 * Passes the command line to run_host and returns its exit code.
 */
#include "shell/run_host.h"

int main(int argc, char** argv) { return zemko::shell::run_host(argc, argv); }
