// vx: run transfers, keep settings and machine profiles, list serial ports.
#include "frontend/cli.h"

int main(int argc, char** argv) { return vx::RunCli(argc, argv); }
