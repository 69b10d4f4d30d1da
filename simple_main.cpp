/*
 * Passes the command line to run_application and returns its exit code.
 */
#include "src/entry/simple_main.h"

int main(int argc, char** argv) { return run_application(argc, argv); }
