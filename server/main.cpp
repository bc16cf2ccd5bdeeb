/*
 * Hands the arguments over and returns the result as exit status.
 */
#include "server/program_entry.h"

int main(int argc, char** argv) { return program_entry(argc, argv); }
