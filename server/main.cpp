/*
 * Hands the command line to QuiraxMain and returns its result as exit status.
 */
#include "server/server.h"

int main(int argc, char** argv) { return QuiraxMain(argc, argv); }
