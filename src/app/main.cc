// pallix [options] command in_keyword out_keyword f_frame l_frame
#include "program.h"

int main(int argc, char** argv) { return pallix::run_program(argc, argv); }
