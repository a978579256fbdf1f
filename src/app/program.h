// The whole program behind main: read the command line, check it, run the
// batch. main (POSIX) and wmain (Windows) only hand the operands over, as
// UTF-8 on Windows.
#ifndef PALLIX_PROGRAM_H
#define PALLIX_PROGRAM_H

namespace pallix {

int run_program(int argc, char** argv);

}  // namespace pallix

#endif
