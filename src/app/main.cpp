/*
 * Hands the arguments to `run`, so `main` itself never returns.
 */
#include "src/app/lib.h"

int main(int argc, char** argv) {
  tw::run(argc, argv);
}
