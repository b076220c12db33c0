/*
 * Hands the command line unchanged to VestrilMain, whose result becomes main's own.
 */
#include "reader/reader.h"

int main(int argc, char** argv) { return VestrilMain(argc, argv); }
