// The floor of a dry run: a C stdio loop printing, for each frame from
// f_frame to l_frame, the line pallix -n prints for a command that needs
// no quoting and names of the default width (3).
//
//   dryfloor command in_keyword out_keyword f_frame l_frame
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const long first = std::atol(argv[4]);
    const long last = std::atol(argv[5]);
    for (long f = first; f <= last; ++f) {
        std::printf("%s %s%03ld %s%03ld\n", argv[1], argv[2], f, argv[3], f);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
