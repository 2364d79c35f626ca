/*
 * Hands the command line to run_app and returns its exit status.
 */
#include "host/app.hpp"

int main(int argc, char** argv) { return kartello::host::run_app(argc, argv); }
