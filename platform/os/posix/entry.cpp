// The program's entry point on a POSIX system.

#include "platform/shared/process.h"

int main(int argc, char** argv) { return layer::RunProcess({argc, argv}); }
