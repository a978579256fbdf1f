// Asking a program for what it prints, on Windows: the array engines whose
// tools pallix asks (Slurm, Grid Engine) run no Windows tasks, so it is
// not done here.
#include "query.h"

namespace pallix {

bool program_output(const std::vector<std::string>& words, int, std::string& output,
                    std::string& why) {
    output.clear();
    why = (words.empty() ? std::string("a program") : words[0]) + " is not asked on Windows";
    return false;
}

}  // namespace pallix
