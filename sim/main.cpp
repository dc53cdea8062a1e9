// varnolix-sim: the simulated machine on its own, the same as `vx sim`.
#include "sim/cli.h"

int main(int argc, char** argv) { return sim::SimMain(argc, argv); }
