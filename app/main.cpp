// Program start and end.
#include "app/run.h"

int main(int argc, char** argv) { return quenlo::app::run(argc, argv, {}); }
